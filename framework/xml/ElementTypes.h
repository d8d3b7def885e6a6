#pragma once
// The registry of element-type names. The XML layer gives every element the id registered for its
// name; data, style-element and render classes register theirs at start-up. Element-type ids are
// small integers of their own, apart from the class type codes of the data model and renderer.
//
// Filled before any worker thread starts and emptied after they have ended; lookups are safe from
// any thread in between.

#include <string_view>

namespace zenolo {

// Appends a record; an id or a name registered twice keeps both records, and lookups find the
// first.
void RegisterElementType(int id, std::wstring_view name);
// The name of the first record with that id, or nullptr. The text lives until ClearElementTypes.
const wchar_t *GetElementTypeName(int id);
// The id of the first record whose name equals the given one exactly (case counts); 0 for a null
// or empty name, an empty registry or no match.
int GetElementTypeId(std::wstring_view name);
int GetElementTypeId(const wchar_t *name);
void ClearElementTypes();

// The configuration's element types, registered by InitializeFramework.
void RegisterFrameworkElementTypes();

// Ids of the framework's own element types.
namespace etype {
constexpr int ButtonResource = 16;
constexpr int ButtonResourceList = 17;
constexpr int ImageResource = 18;
constexpr int ImageResourceList = 19;
constexpr int PaletteResource = 20;
constexpr int PaletteResourceList = 21;
constexpr int StringResource = 22;
constexpr int StringResourceList = 23;
constexpr int AudioResource = 24;
constexpr int AudioResourceList = 25;
constexpr int FileResource = 26;
constexpr int FileResourceList = 27;
constexpr int BuildResource = 28;
constexpr int BuildResourceList = 29;
constexpr int BuildRequirements = 30;
constexpr int BuildRequirementsList = 31;
constexpr int AppResource = 32;
constexpr int VideoResource = 33;
constexpr int VideoResourceList = 34;
constexpr int FileServerResource = 48;
constexpr int FtpServerResource = 49;
constexpr int HttpServerResource = 50;
constexpr int PrintServerResource = 51;
constexpr int ServerResourceList = 52;
constexpr int AppResourceList = 53;
constexpr int ClientResourceList = 54;
constexpr int ProductOption = 64;
constexpr int ProductTheme = 65;
constexpr int ProductCategory = 66;
constexpr int ProductTier = 67;
constexpr int ProductMatrix = 68;
constexpr int ShippingOption = 69;
constexpr int ShippingMatrix = 70;
constexpr int MusicOption = 71;
constexpr int MusicMatrix = 72;
constexpr int SystemInfo = 80;
constexpr int CustomerInfo = 81;
constexpr int ShippingInfo = 82;
constexpr int SalesInfo = 83;
} // namespace etype

} // namespace zenolo
