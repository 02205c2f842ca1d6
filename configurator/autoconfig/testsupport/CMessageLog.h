// Records the texts of the message boxes the configurator would show, for
// the life of the object; dialogs are cancelled, nothing else is shown.
// Installed and used on the test's thread.
#pragma once

#include <string>
#include <vector>

#include "configurator/uiseam/IConfigUI.h"

namespace autoconfigtest {

class CMessageLog final : public configuiseam::IConfigUI {
public:
    CMessageLog() : m_former(configuiseam::SetConfigUI(this)) {}
    ~CMessageLog() override { configuiseam::SetConfigUI(m_former); }
    CMessageLog(const CMessageLog&) = delete;
    CMessageLog& operator=(const CMessageLog&) = delete;

    int MessageBox(const std::string& text, UINT) override
    {
        texts.push_back(text);
        return configuiseam::IDOK;
    }
    bool OpenFileDialog(std::string&, const std::vector<configuiseam::CFileDialogFilter>&) override { return false; }
    bool SaveFileDialog(std::string&, const std::string&, const std::string&,
                        const std::vector<configuiseam::CFileDialogFilter>&) override
    {
        return false;
    }
    bool ConfirmUpgrade(const std::string&) override { return false; }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    bool Progress(size_t, size_t, const std::string&) override { return true; }

    std::vector<std::string> texts;

private:
    configuiseam::IConfigUI* m_former;
};

} // namespace autoconfigtest
