/*
 * Gives callers a user interface at all times: the one set with SetConfigUI, or else a silent one
 * that refuses questions and file dialogs. Error records are formatted into one message and pass
 * through the same MessageBox.
 */
#include "configurator/database/IConfigUI.h"

#include "configurator/database/COLEDBException.h"

namespace configdb {
namespace {

// Shows nothing; every question is answered No or Cancel.
class CSilentUI final : public IConfigUI {
public:
    int MessageBox(const std::string&, UINT type) override
    {
        // The low four bits hold the button set, so icon flags don't disturb the test: MB_YESNO |
        // MB_ICONSTOP is 0x14, masked 4, and gives IDNO.
        if ((type & 0x0f) == MB_YESNOCANCEL) return IDCANCEL;
        return (type & 0x0f) == MB_YESNO ? IDNO : IDOK;
    }
    bool OpenFileDialog(std::string&, const std::vector<CFileDialogFilter>&) override { return false; }
    bool SaveFileDialog(std::string&, const std::string&, const std::string&,
                        const std::vector<CFileDialogFilter>&) override { return false; }
    bool ConfirmUpgrade(const std::string&) override { return false; }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    bool Progress(size_t, size_t, const std::string&) override { return true; }
};

CSilentUI g_silentUI;
IConfigUI* g_ui = nullptr;

} // namespace

void IConfigUI::ShowErrors(const std::string& message, const std::vector<db::CDbErrorRecord>& records)
{
    std::string text = message;
    if (!records.empty()) {
        text += "\r\n";
        COLEDBException::FormatErrorRecords(records, text);
    }
    MessageBox(text, MB_OK | MB_ICONSTOP);
}

IConfigUI& GetConfigUI() { return g_ui ? *g_ui : g_silentUI; }

IConfigUI* SetConfigUI(IConfigUI* ui)
{
    // Returning the former pointer lets a caller put it back later.
    IConfigUI* former = g_ui;
    g_ui = ui;
    return former;
}

} // namespace configdb
