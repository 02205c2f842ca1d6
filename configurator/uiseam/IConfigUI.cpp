/*
 * Keeps the pointer to the installed user interface and supplies a silent object for when there is
 * none, so GetConfigUI always has something to return. The default ShowErrors and AskYesToAll end
 * in the virtual MessageBox, so an implementation that supplies only the pure methods still shows
 * both. FormatErrorRecords turns database error records into the lines that ShowErrors puts below
 * its message.
 */
#include "configurator/uiseam/IConfigUI.h"

#include "configurator/uiseam/ConfigStrings.h"
#include "platform/win/WinString.h"

namespace configuiseam {
namespace {

// Shows nothing; every question is answered No or Cancel.
class CSilentUI final : public IConfigUI {
public:
    int MessageBox(const std::string&, UINT type) override
    {
        // The low four bits hold the button set, so the icon bits are masked off first: MB_YESNO |
        // MB_ICONQUESTION is 0x24, which leaves 4 and answers IDNO.
        if ((type & 0x0f) == MB_YESNOCANCEL) return IDCANCEL;
        return (type & 0x0f) == MB_YESNO ? IDNO : IDOK;
    }
    bool OpenFileDialog(std::string&, const std::vector<CFileDialogFilter>&) override { return false; }
    bool SaveFileDialog(std::string&, const std::string&, const std::string&,
                        const std::vector<CFileDialogFilter>&) override
    {
        return false;
    }
    bool ConfirmUpgrade(const std::string&) override { return false; }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    bool Progress(size_t, size_t, const std::string&) override { return true; }
};

// Shows nothing and is never cancelled.
class CSilentProgress final : public IProgressDialog {
public:
    void SetParams(const PROGRESS_DLG_PARAMS& params) override { m_params = params; }
    const PROGRESS_DLG_PARAMS& GetParams() const override { return m_params; }
    void Step(LONG, const std::string&) override {}
    void Finish() override {}

private:
    PROGRESS_DLG_PARAMS m_params;
};

CSilentUI g_silentUI;
IConfigUI* g_ui = nullptr;

} // namespace

void IConfigUI::ShowErrors(const std::string& message, const std::vector<db::CDbErrorRecord>& records)
{
    std::string text = message;
    if (!records.empty()) {
        text += "\r\n";
        FormatErrorRecords(records, text);
    }
    MessageBox(text, MB_OK | MB_ICONSTOP);
}

int IConfigUI::AskYesToAll(const std::string&, const std::string& text)
{
    return MessageBox(text, MB_YESNO | MB_ICONQUESTION);
}

std::unique_ptr<IProgressDialog> IConfigUI::CreateProgressDialog()
{
    return std::make_unique<CSilentProgress>();
}

void FormatErrorRecords(const std::vector<db::CDbErrorRecord>& records, std::string& text)
{
    for (const auto& record : records) {
        // Skips the whole record, its description included.
        if (record.source.empty()) continue;
        text += "[" + win::Utf16ToUtf8(record.source) + "] " + win::Utf16ToUtf8(record.description) + "\r\n";
    }
}

IConfigUI& GetConfigUI()
{
    return g_ui ? *g_ui : g_silentUI;
}

// The former pointer may be null; passing it back later restores the earlier state, the silent one
// included.
IConfigUI* SetConfigUI(IConfigUI* ui)
{
    IConfigUI* former = g_ui;
    g_ui = ui;
    return former;
}

} // namespace configuiseam
