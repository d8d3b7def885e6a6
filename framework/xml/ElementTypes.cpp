/*
 * Keeps a process-wide list of id and name records behind a reader-writer lock. Registration
 * appends under an exclusive lock, and ClearElementTypes drops every record under the same lock.
 * Lookups scan under a shared lock and return the first match. Each name text lives in its own
 * heap record, so a pointer from GetElementTypeName stays valid through later appends but not past
 * a clear. RegisterFrameworkElementTypes feeds a fixed table through the ordinary append path.
 */
#include "framework/xml/ElementTypes.h"

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace zenolo {

namespace {

struct ElementTypeRecord
{
    int id;
    std::wstring name;
};

// Records are owned one by one so that a returned name stays put while others are appended.
struct Registry
{
    std::shared_mutex lock;
    std::vector<std::unique_ptr<ElementTypeRecord>> records;
};

// A function-local static is built on the first call, and the language initializes it only once
// even when several threads reach it first together.
Registry &registry()
{
    static Registry r;
    return r;
}

} // namespace

void RegisterElementType(int id, std::wstring_view name)
{
    Registry &r = registry();
    // A push_back that reallocates moves only the unique_ptrs, not the records. The exclusive lock
    // keeps concurrent scans off the vector while it reallocates.
    std::unique_lock lock(r.lock);
    r.records.push_back(
        std::make_unique<ElementTypeRecord>(ElementTypeRecord{id, std::wstring(name)}));
}

const wchar_t *GetElementTypeName(int id)
{
    Registry &r = registry();
    std::shared_lock lock(r.lock);
    // The scan runs in insertion order, so when an id was registered twice the earlier record
    // answers. The cost grows linearly with the number of records.
    for (const auto &record : r.records) {
        if (record->id == id)
            return record->name.c_str();
    }
    return nullptr;
}

int GetElementTypeId(std::wstring_view name)
{
    // An empty name returns before the lock is taken.
    if (name.empty())
        return 0;
    Registry &r = registry();
    std::shared_lock lock(r.lock);
    for (const auto &record : r.records) {
        if (record->name == name)
            return record->id;
    }
    return 0;
}

int GetElementTypeId(const wchar_t *name)
{
    // A null pointer maps to 0 like an empty name; otherwise the view runs up to the terminator.
    return name ? GetElementTypeId(std::wstring_view(name)) : 0;
}

void ClearElementTypes()
{
    Registry &r = registry();
    std::unique_lock lock(r.lock);
    r.records.clear();
}

void RegisterFrameworkElementTypes()
{
    // The order is the configuration's own; lookups by id find the first record.
    static constexpr struct
    {
        int id;
        const wchar_t *name;
    } kTypes[] = {
        {16, L"ButtonResource"},     {17, L"ButtonResourceList"},  {18, L"ImageResource"},
        {19, L"ImageResourceList"},  {20, L"PaletteResource"},     {21, L"PaletteResourceList"},
        {22, L"StringResource"},     {23, L"StringResourceList"},  {24, L"AudioResource"},
        {25, L"AudioResourceList"},  {33, L"VideoResource"},       {34, L"VideoResourceList"},
        {26, L"FileResource"},       {27, L"FileResourceList"},    {28, L"BuildResource"},
        {29, L"BuildResourceList"},  {30, L"BuildRequirements"},   {31, L"BuildRequirementsList"},
        {32, L"AppResource"},        {48, L"FileServerResource"},  {49, L"FtpServerResource"},
        {50, L"HttpServerResource"}, {51, L"PrintServerResource"}, {52, L"ServerResourceList"},
        {53, L"AppResourceList"},    {54, L"ClientResourceList"},  {64, L"ProductOption"},
        {65, L"ProductTheme"},       {66, L"ProductCategory"},     {67, L"ProductTier"},
        {68, L"ProductMatrix"},      {69, L"ShippingOption"},      {70, L"ShippingMatrix"},
        {71, L"MusicOption"},        {72, L"MusicMatrix"},         {80, L"SystemInfo"},
        {81, L"CustomerInfo"},       {82, L"ShippingInfo"},        {83, L"SalesInfo"},
    };
    // Each entry takes and releases the exclusive lock on its own. Calling this twice doubles
    // every record, yet lookups still return the first set.
    for (const auto &type : kTypes)
        RegisterElementType(type.id, type.name);
}

} // namespace zenolo
