// A file dialog's wildcard from the configurator's filters:
// "Description (*.ext)|*.ext|...".
#pragma once

#include <vector>

#include <wx/string.h>

#include "configurator/uiseam/IConfigUI.h"

namespace configui {

inline wxString FileDialogWildcard(const std::vector<configuiseam::CFileDialogFilter>& filters)
{
    wxString wildcard;
    for (const auto& filter : filters) {
        if (!wildcard.empty()) wildcard += "|";
        const wxString pattern = "*." + wxString::FromUTF8(filter.extension);
        wildcard += wxString::FromUTF8(filter.description) + " (" + pattern + ")|" + pattern;
    }
    return wildcard;
}

} // namespace configui
