// The element-type registry.

#include "framework/xml/ElementTypes.h"

#include <gtest/gtest.h>

using namespace zenolo;

TEST(ElementTypes, FrameworkTypes)
{
    // Clearing first makes the lookup below see an empty registry, whatever earlier tests
    // registered.
    ClearElementTypes();
    EXPECT_EQ(GetElementTypeId(L"SystemInfo"), 0); // empty registry
    RegisterFrameworkElementTypes();

    EXPECT_EQ(GetElementTypeId(L"SystemInfo"), 80);
    EXPECT_EQ(GetElementTypeId(L"systeminfo"), 0); // names are compared with regard to case
    EXPECT_EQ(GetElementTypeId(L""), 0);
    EXPECT_EQ(GetElementTypeId(static_cast<const wchar_t *>(nullptr)), 0);
    EXPECT_EQ(GetElementTypeId(L"ButtonResource"), 16);
    EXPECT_EQ(GetElementTypeId(L"VideoResourceList"), 34);
    EXPECT_EQ(GetElementTypeId(L"SalesInfo"), 83);
    EXPECT_STREQ(GetElementTypeName(54), L"ClientResourceList");
    // Id 35 has no registered name, so looking up an id that lies between registered ones gives
    // null.
    EXPECT_EQ(GetElementTypeName(35), nullptr);
    ClearElementTypes();
    // Clearing removes the names along with the ids.
    EXPECT_EQ(GetElementTypeName(80), nullptr);
}

TEST(ElementTypes, FirstRegistrationWins)
{
    ClearElementTypes();
    // An id with the top bit set is stored and given back as the same bits in an int.
    RegisterElementType(0x80000000, L"Element");
    RegisterElementType(7, L"First");
    RegisterElementType(7, L"Second");
    // The name map and the id map each keep their first entry: Second still maps to 7, and First
    // stays with 7 after being offered again for 8.
    RegisterElementType(8, L"First");
    EXPECT_STREQ(GetElementTypeName(7), L"First");
    EXPECT_EQ(GetElementTypeId(L"First"), 7);
    EXPECT_EQ(GetElementTypeId(L"Second"), 7);
    EXPECT_EQ(GetElementTypeId(L"Element"), static_cast<int>(0x80000000));
    ClearElementTypes();
}
