// Helpers of the XML tests: golden files (rewritten from the actual text
// when VELMORA_UPDATE_GOLDEN is set), a fixed clock and a user interface
// that cancels the progress at a chosen step.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "configurator/uiseam/IConfigUI.h"
#include "configurator/io/XmlStamp.h"

namespace configiotest {

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void ExpectGolden(const std::string& name, const std::string& actual)
{
    const std::string path = std::string(XML_GOLDEN_DIR) + "/" + name;
    if (std::getenv("VELMORA_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << actual;
    EXPECT_EQ(actual, ReadFile(path)) << "golden file " << path;
}

// 2024-03-05T07:08:09.
inline configio::CLocalClock FixedClock()
{
    return [] { return SYSTEMTIME{2024, 3, 2, 5, 7, 8, 9, 0}; };
}

// Forwards to the interface installed before it; Progress answers false
// from step cancelAt on and records the texts, the save dialogs record the
// names they offered.
class CCancellingUI final : public configuiseam::IConfigUI {
public:
    explicit CCancellingUI(size_t cancelAt) : m_cancelAt(cancelAt) { m_inner = configuiseam::SetConfigUI(this); }
    ~CCancellingUI() override { configuiseam::SetConfigUI(m_inner); }
    int MessageBox(const std::string& text, UINT type) override { return m_inner->MessageBox(text, type); }
    bool OpenFileDialog(std::string& path, const std::vector<configuiseam::CFileDialogFilter>& f) override
    {
        return m_inner->OpenFileDialog(path, f);
    }
    bool SaveFileDialog(std::string& path, const std::string& title, const std::string& ext,
                        const std::vector<configuiseam::CFileDialogFilter>& f) override
    {
        proposed.push_back(path);
        return m_inner->SaveFileDialog(path, title, ext, f);
    }
    bool ConfirmUpgrade(const std::string& question) override { return m_inner->ConfirmUpgrade(question); }
    void BeginWaitCursor() override { m_inner->BeginWaitCursor(); }
    void EndWaitCursor() override { m_inner->EndWaitCursor(); }
    bool Progress(size_t done, size_t total, const std::string& text) override
    {
        texts.push_back(text);
        lastTotal = total;
        return done < m_cancelAt;
    }
    std::vector<std::string> texts;
    std::vector<std::string> proposed; // the names the save dialogs offered
    size_t lastTotal = 0;

private:
    size_t m_cancelAt;
    configuiseam::IConfigUI* m_inner = nullptr;
};

} // namespace configiotest
