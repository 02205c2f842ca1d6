// The configurator's user-interface seam implemented with windows: message
// boxes with the application's title, the file dialogs, the upgrade
// confirmation, the wait cursor, the progress dialog, the yes-to-all
// question and the errors dialog, all owned by the main window.
// User-interface thread only.
#pragma once

#include "configurator/uiseam/IConfigUI.h"

class wxString;
class wxWindow;

namespace configapp {

class CWxConfigUI : public configuiseam::IConfigUI {
public:
    // owner: the main window; null while there is none.
    void SetOwner(wxWindow* owner) { m_owner = owner; }

    int MessageBox(const std::string& text, UINT type) override;
    bool OpenFileDialog(std::string& path, const std::vector<configuiseam::CFileDialogFilter>& filters) override;
    bool SaveFileDialog(std::string& path, const std::string& title, const std::string& defaultExtension,
                        const std::vector<configuiseam::CFileDialogFilter>& filters) override;
    bool ConfirmUpgrade(const std::string& question) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    bool Progress(size_t done, size_t total, const std::string& text) override;
    void ShowErrors(const std::string& message, const std::vector<db::CDbErrorRecord>& records) override;
    std::unique_ptr<configuiseam::IProgressDialog> CreateProgressDialog() override;
    int AskYesToAll(const std::string& caption, const std::string& text) override;
    void ShowConnectionProperties(const configuiseam::CConnectionProperties& properties) override;
    bool RunCompactRepair(configuiseam::CCompactRepairData& data) override;
    bool RunMultiplyDialog(configuiseam::CMultiplyDialogData& data) override;

protected:
    // The toolkit's file chooser with that style: the path chosen, false
    // when cancelled.
    virtual bool ChooseFile(wxString& path, const wxString& title, const wxString& wildcard, long style);

private:
    wxWindow* m_owner = nullptr;
};

} // namespace configapp
