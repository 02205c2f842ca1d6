// The user-interface language. Translations are message catalogs beside
// the program, named like it with "_", the three-letter language name and
// ".mo" (VelmoraConfigurator_DEU.mo); a catalog is read only from the
// program's folder by its exact name, and no code is ever loaded. A
// catalog serves only when its "ResourceVersion" entry equals the
// program's. English needs none. While a catalog is in force, the string
// table, the menus, the dialogs and the views take their texts from it
// (English text in, translation out). User-interface thread only.
#pragma once

#include <filesystem>
#include <string>

#include <wx/string.h>

#include "platform/win/WinTypes.h"

class wxWindow;

namespace configapp {

inline constexpr char kResourceVersion[] = "1";

// The program the catalogs are named after; tests set their own.
void SetProgramPath(const std::filesystem::path& program);
std::filesystem::path GetProgramPath();
// The catalog of the locale beside the program; empty for an unknown locale.
std::filesystem::path CatalogPath(LCID lcid);

// True when the catalog of the locale or of its primary language exists, or
// the locale is an English one.
bool IsLanguageAvailable(LCID lcid);
// Makes the requested language the one in force: English from the
// program's own texts, else the locale's catalog or that of its primary
// language. A catalog of another resource version is refused with 40301
// and its path, and English stays. True when the requested language is in
// force afterwards; current is the one in force.
bool SwitchResourceLanguage(LCID requested, LCID& current);
// The help file of the language in force: named like the module whose
// texts are in force (the program or its catalog), with the extension and
// in the folder of the help file before, or like the program when no such
// file exists. Nothing reads or opens it: no help files ship.
void SelectHelpFile(const std::filesystem::path& module);
// The program's own help file until a language selects another.
std::filesystem::path GetHelpFilePath();
// The catalog in force; empty while the texts are English.
std::filesystem::path CurrentCatalogPath();

// The translation of an English text; the text itself when there is none.
wxString TranslateText(const wxString& english);
// Translates the window's title and the labels of its controls.
void TranslateWindow(wxWindow& window);

} // namespace configapp
