// A user interface for tests: records every message box and dialog and
// answers from a script (questions No, three-button questions Cancel and
// dialogs Cancel when the script is empty). Installed for the life of the object.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "configurator/database/COLEDBException.h"
#include "configurator/database/IConfigUI.h"

namespace configdbtest {

class CRecordingUI final : public configdb::IConfigUI {
public:
    struct CBox {
        std::string text;
        UINT type;
    };

    CRecordingUI() { m_former = configdb::SetConfigUI(this); }
    ~CRecordingUI() override { configdb::SetConfigUI(m_former); }

    int MessageBox(const std::string& text, UINT type) override
    {
        boxes.push_back({text, type});
        if (!answers.empty()) {
            int answer = answers.front();
            answers.pop_front();
            return answer;
        }
        if ((type & 0x0f) == configdb::MB_YESNOCANCEL) return configdb::IDCANCEL;
        return (type & 0x0f) == configdb::MB_YESNO ? configdb::IDNO : configdb::IDOK;
    }
    bool OpenFileDialog(std::string& path, const std::vector<configdb::CFileDialogFilter>&) override
    {
        return NextPath(path);
    }
    bool SaveFileDialog(std::string& path, const std::string& title, const std::string&,
                        const std::vector<configdb::CFileDialogFilter>&) override
    {
        dialogTitles.push_back(title);
        return NextPath(path);
    }
    bool ConfirmUpgrade(const std::string& question) override
    {
        upgradeQuestions.push_back(question);
        return confirmUpgrade;
    }
    void BeginWaitCursor() override { ++waitCursors; }
    void EndWaitCursor() override {}
    bool Progress(size_t, size_t, const std::string&) override { return true; }
    void ShowErrors(const std::string& message, const std::vector<db::CDbErrorRecord>& records) override
    {
        std::string text;
        configdb::COLEDBException::FormatErrorRecords(records, text);
        errorDialogs.push_back({message, records.size(), text});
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
    bool confirmUpgrade = false;
    int waitCursors = 0;

private:
    bool NextPath(std::string& path)
    {
        if (paths.empty()) return false;
        path = paths.front();
        paths.pop_front();
        return true;
    }
    configdb::IConfigUI* m_former = nullptr;
};

} // namespace configdbtest
