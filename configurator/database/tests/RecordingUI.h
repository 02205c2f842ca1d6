// A user interface for tests: records every message box and dialog and
// answers from a script (questions No, three-button questions Cancel and
// dialogs Cancel when the script is empty). Installed for the life of the object.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "configurator/database/COLEDBException.h"
#include "configurator/uiseam/IConfigUI.h"

namespace configdbtest {

// A progress dialog that records its parameters and lines; Cancel is
// pressed before the step numbered cancelAt (0: never).
class CRecordingProgress final : public configuiseam::IProgressDialog {
public:
    // Keeps the latest parameters for GetParams and also adds them to the shared log, which can
    // still be read when the dialog is gone.
    void SetParams(const configuiseam::PROGRESS_DLG_PARAMS& params) override
    {
        m_params = params;
        if (paramsLog) paramsLog->push_back(params);
    }
    const configuiseam::PROGRESS_DLG_PARAMS& GetParams() const override { return m_params; }
    void Step(LONG delta, const std::string& text) override
    {
        // The step at hand has the number lines.size() + 1. With cancelAt 3, two lines are
        // recorded and the third call throws before it changes position or lines. As lines then
        // stops growing, further calls throw too.
        if (cancelAt != 0 && lines.size() + 1 >= cancelAt) throw configdb::CUserException();
        position += delta;
        lines.push_back(text);
    }
    void Finish() override { finished = true; }

    std::vector<std::string> lines;
    LONG position = 0;
    size_t cancelAt = 0;
    bool finished = false;
    // Not owned: it points into the CRecordingUI that made the dialog, which must therefore
    // outlive it.
    std::vector<configuiseam::PROGRESS_DLG_PARAMS>* paramsLog = nullptr;

private:
    configuiseam::PROGRESS_DLG_PARAMS m_params;
};

class CRecordingUI final : public configuiseam::IConfigUI {
public:
    struct CBox {
        std::string text;
        UINT type;
    };

    // Puts itself in place of the current interface and remembers that one for the destructor.
    // Nested objects must therefore end in reverse order, or a former interface is put back too
    // early.
    CRecordingUI() { m_former = configuiseam::SetConfigUI(this); }
    ~CRecordingUI() override { configuiseam::SetConfigUI(m_former); }

    int MessageBox(const std::string& text, UINT type) override
    {
        boxes.push_back({text, type});
        // A scripted answer is returned as it is, without a check that the box offers that button.
        // Boxes with just an OK button use up an answer as well, so the script must count them.
        if (!answers.empty()) {
            int answer = answers.front();
            answers.pop_front();
            return answer;
        }
        // The low four bits of the type hold the set of buttons; icon and default button flags lie
        // above them and are masked off.
        if ((type & 0x0f) == configuiseam::MB_YESNOCANCEL) return configuiseam::IDCANCEL;
        return (type & 0x0f) == configuiseam::MB_YESNO ? configuiseam::IDNO : configuiseam::IDOK;
    }
    bool OpenFileDialog(std::string& path, const std::vector<configuiseam::CFileDialogFilter>&) override
    {
        return NextPath(path);
    }
    bool SaveFileDialog(std::string& path, const std::string& title, const std::string&,
                        const std::vector<configuiseam::CFileDialogFilter>&) override
    {
        dialogTitles.push_back(title);
        return NextPath(path);
    }
    bool ConfirmUpgrade(const std::string& question) override
    {
        // The reply comes from confirmUpgrade and takes nothing from the queue of message box
        // answers.
        upgradeQuestions.push_back(question);
        return confirmUpgrade;
    }
    void BeginWaitCursor() override { ++waitCursors; }
    // Nothing is recorded here, so waitCursors counts how often waiting began, not whether it is
    // still going on.
    void EndWaitCursor() override {}
    bool Progress(size_t, size_t, const std::string&) override { return true; }
    void ShowErrors(const std::string& message, const std::vector<db::CDbErrorRecord>& records) override
    {
        std::string text;
        configuiseam::FormatErrorRecords(records, text);
        // The count covers the whole list of records, while the text leaves out those without a
        // source. One record without a source gives a count of 1 and an empty text.
        errorDialogs.push_back({message, records.size(), text});
    }

    void ShowConnectionProperties(const configuiseam::CConnectionProperties& properties) override
    {
        connectionProperties.push_back(properties);
    }
    bool RunCompactRepair(configuiseam::CCompactRepairData& data) override
    {
        // Stored before the handler runs, so the log keeps what the caller passed in and not what
        // the handler changes in data.
        compactDialogs.push_back(data);
        return compactDialog ? compactDialog(data) : false;
    }
    bool RunMultiplyDialog(configuiseam::CMultiplyDialogData& data) override
    {
        // Logged ahead of the handler here too, for the same reason.
        multiplyDialogs.push_back(data);
        return multiplyDialog ? multiplyDialog(data) : false;
    }
    // A recording progress dialog, cancelled at step cancelProgressAt (0: never).
    std::unique_ptr<configuiseam::IProgressDialog> CreateProgressDialog() override
    {
        auto progress = std::make_unique<CRecordingProgress>();
        // Copied when the dialog is made, so a later change of cancelProgressAt affects the next
        // dialog and not this one.
        progress->cancelAt = cancelProgressAt;
        // The caller receives the ownership, so this pointer dangles once the caller frees the
        // dialog. Results needed after that have to come from progressParams.
        lastProgress = progress.get();
        progress->paramsLog = &progressParams;
        return progress;
    }

    struct CErrorDialog {
        std::string message;
        size_t records;
        std::string recordsText;
    };

    std::vector<CBox> boxes;
    std::vector<CErrorDialog> errorDialogs;
    std::deque<int> answers;       // message box answers, in order
    std::deque<std::string> paths; // file dialog choices; empty: cancel
    std::vector<std::string> dialogTitles;
    std::vector<std::string> upgradeQuestions;
    std::vector<configuiseam::CConnectionProperties> connectionProperties;
    bool confirmUpgrade = false;
    std::function<bool(configuiseam::CMultiplyDialogData&)> multiplyDialog; // none: Cancel
    std::vector<configuiseam::CMultiplyDialogData> multiplyDialogs;
    std::function<bool(configuiseam::CCompactRepairData&)> compactDialog; // none: Cancel
    std::vector<configuiseam::CCompactRepairData> compactDialogs;
    size_t cancelProgressAt = 0;
    CRecordingProgress* lastProgress = nullptr;                    // the last one made, while its owner keeps it
    std::vector<configuiseam::PROGRESS_DLG_PARAMS> progressParams; // of every progress dialog, in order
    int waitCursors = 0;

private:
    // Leaves path as it was when no choice is left. An empty string in the queue still counts as a
    // choice and gives true.
    bool NextPath(std::string& path)
    {
        if (paths.empty()) return false;
        path = paths.front();
        paths.pop_front();
        return true;
    }
    configuiseam::IConfigUI* m_former = nullptr;
};

} // namespace configdbtest
