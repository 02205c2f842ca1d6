/*
 * Compares IsSystemLocaleInstalled with what the command locale -a prints, so the expected answers
 * come from the machine itself and not from a fixed list.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "platform/win/WinLocale.h"

namespace {

// The names `locale -a` lists, without their code set.
std::set<std::string> ListedLocales()
{
    std::set<std::string> names;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen("locale -a", "r"), pclose);
    if (!pipe) return names;
    char line[256];
    while (fgets(line, sizeof line, pipe.get())) {
        std::string name(line);
        // A line such as "de_DE.utf8" or "de_DE@euro" is cut to "de_DE", and the set merges the
        // duplicates; the newline ends names that have neither part.
        name = name.substr(0, name.find_first_of(".@\n"));
        names.insert(name);
    }
    return names;
}

} // namespace

TEST(IsSystemLocaleInstalled, AgreesWithTheSystemsList)
{
    const std::set<std::string> listed = ListedLocales();
    ASSERT_TRUE(listed.count("de_DE")) << "the de_DE.UTF-8 locale is missing: run scripts/install-deps";
    for (const char* name : {"de_DE", "en_US", "en_GB", "fr_FR", "de_AT", "ja_JP"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(IsSystemLocaleInstalled(name), listed.count(name) == 1);
    }
    for (const char* unknown : {"", "zz_ZZ", "de_DE/../x"}) EXPECT_FALSE(IsSystemLocaleInstalled(unknown)) << unknown;
}
