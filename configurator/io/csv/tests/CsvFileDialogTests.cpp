/*
 * Checks the decisions behind the CSV import and export dialog without showing a window. A test
 * builds a presenter, true for import and false for export, and edits the options it holds.
 * CheckOnOK then accepts them or refuses them with a message box and a control to focus, while
 * Commit passes them on to the shared options and the registry. The fixture resets the shared
 * options around the tests and records the message boxes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "configurator/database/RegistryOptions.h"
#include "configurator/database/tests/RecordingUI.h"
#include "configurator/io/csv/CCsvFileDialogPresenter.h"
#include "configurator/io/csv/tests/CsvTestSupport.h"
#include "platform/testsupport/CTestStateDir.h"

using namespace configcsv;
using EFocus = CCsvFileDialogPresenter::EFocus;

namespace {

class CsvFileDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        configdb::SetRegistryCompanyKey("Veltrix");
        configdb::GetCsvOptions().ResetToDefaults();
        m_input = m_dir.File("input.csv");
        csvtest::WriteFile(m_input, "\"Item Location\",\"Name\"\r\n");
    }
    // The options outlive the fixture, so what a test commits is cleared here for tests that don't
    // go through this SetUp.
    void TearDown() override { configdb::GetCsvOptions().ResetToDefaults(); }

    // The stored options as the registry holds them.
    static std::unique_ptr<configdb::CCSVImportExportOpt> Stored()
    {
        // A fresh object that loads itself shows what was saved; GetCsvOptions would show the
        // values held in memory.
        auto stored = std::make_unique<configdb::CCSVImportExportOpt>();
        stored->Load();
        return stored;
    }
    std::vector<std::string> Boxes() const
    {
        std::vector<std::string> texts;
        for (const auto& box : m_ui.boxes) texts.push_back(box.text);
        return texts;
    }

    test::CTestStateDir m_state;
    configdbtest::CRecordingUI m_ui;
    test::CTempDir m_dir;
    std::string m_input;
};

} // namespace

TEST_F(CsvFileDialog, ChecksOfOK)
{
    // Both refusals of the error file start with this line and give the cause on the next one.
    const std::string errorText = "Can't create or open error log file:\n";
    // The error file is compared with the input as a file, not as text: the row that goes through
    // the "." folder spells the path differently and is still refused.
    const struct {
        const char* name;
        std::function<void(CCsvFileDialogPresenter::COptions&)> change;
        std::string message; // empty: accepted
        EFocus focus;
    } cases[] = {
        {"defaults", [](auto&) {}, "", EFocus::None},
        {"both import boxes cleared", [](auto& o) { o.insertNewItems = o.updateExistingItems = false; },
         "None of the checkboxes \"Add New Item\" and \"Update existing items\" is not checked. Please select at least "
         "one of them.",
         EFocus::None},
        {"update only", [](auto& o) { o.insertNewItems = false, o.updateExistingItems = true; }, "", EFocus::None},
        {"other without delimiter", [](auto& o) { o.delimiterType = 2; },
         "No delimiter specified. Please specify the delimiter character and try again.", EFocus::Delimiter},
        {"other with delimiter", [](auto& o) { o.delimiterType = 2, o.delimiter = ";"; }, "", EFocus::None},
        {"error file in a missing folder",
         [this](auto& o) { o.insertInvalidRecords = true, o.errorFileName = m_dir.File("missing/errors.csv"); },
         errorText + "No such file or directory", EFocus::ErrorFile},
        {"error file is the input",
         [this](auto& o) { o.insertInvalidRecords = true, o.errorFileName = m_dir.File(".") + "/input.csv"; },
         errorText + "The error log file is the file being imported.", EFocus::ErrorFile},
        {"error file unchecked is not looked at",
         [this](auto& o) { o.errorFileName = m_dir.File("missing/errors.csv"); }, "", EFocus::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder lasts for the whole test, so boxes left by the former row would show up in
        // Boxes() again.
        m_ui.boxes.clear();
        CCsvFileDialogPresenter presenter(true);
        c.change(presenter.Options());
        // Starts at a value the accepted rows don't expect, so a check that forgets to set focus
        // to None fails here.
        EFocus focus = EFocus::ErrorFile;
        EXPECT_EQ(presenter.CheckOnOK(m_input, focus), c.message.empty());
        EXPECT_EQ(focus, c.focus);
        EXPECT_EQ(Boxes(), c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    }
}

// CheckOnOK accepts an error file that doesn't exist yet if it could be created, and must not
// leave one behind from trying.
TEST_F(CsvFileDialog, NewErrorFileIsAcceptedAndLeavesNoFile)
{
    CCsvFileDialogPresenter presenter(true);
    presenter.Options().insertInvalidRecords = true;
    presenter.Options().errorFileName = m_dir.File("errors.csv");
    EXPECT_TRUE(presenter.IsErrorFileEnabled());
    EFocus focus;
    EXPECT_TRUE(presenter.CheckOnOK(m_input, focus));
    EXPECT_FALSE(std::filesystem::exists(presenter.Options().errorFileName));
    // An existing one is accepted and kept.
    csvtest::WriteFile(presenter.Options().errorFileName, "old");
    // A check that opened the file with truncation would pass the test above but lose "old" here.
    EXPECT_TRUE(presenter.CheckOnOK(m_input, focus));
    EXPECT_EQ(csvtest::ReadFile(presenter.Options().errorFileName), "old");
}

TEST_F(CsvFileDialog, OptionsReachTheRegistryOnlyOnOK)
{
    { // Cancel: the presenter is dropped.
        CCsvFileDialogPresenter presenter(true);
        presenter.Options().delimiterType = 2;
        // One character is kept: ";;" becomes ";" here, and "|x" becomes "|" below.
        presenter.SetDelimiter(";;");
        EXPECT_EQ(presenter.Options().delimiter, ";");
    }
    // Type 1 is the value set by the reset, so neither the copy in memory nor the stored one has
    // seen the 2.
    EXPECT_EQ(configdb::GetCsvOptions().m_DelimiterType, 1);
    EXPECT_EQ(Stored()->m_DelimiterType, 1);

    CCsvFileDialogPresenter presenter(true);
    EXPECT_FALSE(presenter.IsDelimiterEnabled());
    presenter.Options().delimiterType = 2;
    presenter.SetDelimiter("|x");
    presenter.Options().updateExistingItems = true;
    EXPECT_TRUE(presenter.IsDelimiterEnabled());
    presenter.Commit();
    EXPECT_EQ(configdb::GetCsvOptions().m_Delimiter, "|");
    const auto stored = Stored();
    EXPECT_EQ(stored->m_DelimiterType, 2);
    EXPECT_EQ(stored->m_Delimiter, "|");
    EXPECT_EQ(stored->m_UpdateExistingItems, 1);
}

// The import settings made here would get an import presenter refused twice over: no box checked
// and an error file in a missing folder. An export ignores them but still needs a delimiter for
// type 2.
TEST_F(CsvFileDialog, ExportOffersOnlyTheDelimiterGroup)
{
    CCsvFileDialogPresenter presenter(false);
    EXPECT_FALSE(presenter.HasImportControls());
    presenter.Options().insertNewItems = presenter.Options().updateExistingItems = false;
    presenter.Options().insertInvalidRecords = true;
    presenter.Options().errorFileName = m_dir.File("missing/errors.csv");
    EXPECT_FALSE(presenter.IsErrorFileEnabled());
    EFocus focus;
    EXPECT_TRUE(presenter.CheckOnOK(m_dir.File("out.csv"), focus));
    presenter.Options().delimiterType = 2;
    EXPECT_FALSE(presenter.CheckOnOK(m_dir.File("out.csv"), focus));
    EXPECT_EQ(focus, EFocus::Delimiter);
}
