/*
 * Registers tables of component categories and reads the resulting descriptions back from the
 * registry. A table ends at an entry with a null category, and each description is stored under
 * its locale in hexadecimal. The test writes an empty, a made-up and the real table in turn, so
 * the later steps build on the registry left by the earlier ones.
 */
#include <string>

#include "ServerToolkit/RuntimeLIB/core/public/ComponentCategories.h"
#include "ServerToolkit/RuntimeLIB/tests/support/RuntimeTestSupport.h"
#include "platform/opc/Opc.h"

namespace {

// The description registered for a category, or "<none>".
std::u16string Description(const char16_t* category)
{
    HKEY key = nullptr;
    const std::u16string path = std::u16string(u"Component Categories\\") + category;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<none>";
    // The size passed on leaves out the last character, so the text stays terminated even if the
    // stored value is not.
    char16_t text[300] = {};
    DWORD size = sizeof text - sizeof(char16_t);
    const LONG rc = RegQueryValueExW(key, u"409", nullptr, nullptr, reinterpret_cast<LPBYTE>(text), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? std::u16string(text) : u"<none>";
}

using ComponentCategoriesTest = rt::RuntimeTest;

TEST_F(ComponentCategoriesTest, RegistersTheTableWithDescriptionsCutTo127)
{
    // The null entry comes first, so the category behind it must not be registered.
    const CATEGORY_TABLE_ENTRY empty[] = {{nullptr, 0, nullptr}, {&CATID_OPCDAServer10, 0x409, u"never"}};
    EXPECT_EQ(RegisterComponentCategories(empty), S_OK);
    EXPECT_EQ(Description(u"{63D5F430-CFE4-11D1-B2C8-0060083BA1FB}"), u"<none>");

    const std::u16string longText(200, u'x');
    const CATEGORY_TABLE_ENTRY table[] = {{&CATID_OPCAEServer10, 0x409, longText.c_str()}, {nullptr, 0, nullptr}};
    EXPECT_EQ(RegisterComponentCategories(table), S_OK);
    EXPECT_EQ(Description(u"{58E13251-AC87-11D1-84D5-00608CB8A7E9}"), std::u16string(127, u'x'));

    // The real table includes the category that was just given the long text, so this also shows
    // that registering again replaces a description.
    EXPECT_EQ(RegisterComponentCategories(g_RuntimeCategories), S_OK);
    EXPECT_EQ(Description(u"{CC603642-66D7-48F1-B69A-B625E73652D7}"), u"OPC Data Access Servers Version 3.0");
    EXPECT_EQ(Description(u"{58E13251-AC87-11D1-84D5-00608CB8A7E9}"), u"OPC Alarm & Event Server Version 1.0");
}

} // namespace
