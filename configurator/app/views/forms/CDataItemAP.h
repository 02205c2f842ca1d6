// "Data Item - Additional Properties": the eight texts of a data item that
// its form does not show. The browse buttons choose a file through the
// configurator's file dialog; OK checks that no text exceeds 50 characters.
#pragma once

#include <wx/dialog.h>

#include "configurator/app/views/forms/CDataItemView.h"

namespace configapp {

class CDataItemAP : public wxDialog {
public:
    explicit CDataItemAP(wxWindow* parent);
    int ShowModal() override;

    CDataItemView::CAdditionalTexts m_texts;

private:
    void Exchange(bool save);
    void BrowseForFile(UINT editId, const std::vector<configuiseam::CFileDialogFilter>& filters);
};

} // namespace configapp
