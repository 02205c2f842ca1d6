/*
 * Probes for a locale by having newlocale build all its categories, first with ".UTF-8" appended,
 * then bare, freeing any success at once.
 */
#include "platform/win/WinLocale.h"

#include <locale.h>

bool IsSystemLocaleInstalled(const std::string& posixName)
{
    // An empty name would mean the environment's locale.
    if (posixName.empty()) return false;
    for (const std::string& name : {posixName + ".UTF-8", posixName}) {
        if (locale_t locale = newlocale(LC_ALL_MASK, name.c_str(), locale_t(nullptr))) {
            freelocale(locale);
            return true;
        }
    }
    return false;
}
