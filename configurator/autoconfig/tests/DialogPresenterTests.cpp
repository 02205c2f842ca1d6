// The Auto Config dialogs without their windows: the options dialog's file
// controls and browsing, and adding, removing and checking stations in
// "Select Devices" against scripted controllers on loopback addresses.
#include <gtest/gtest.h>

#include "configurator/autoconfig/CAutoConfigPresenter.h"
#include "configurator/autoconfig/CSelectDevicesPresenter.h"
#include "configurator/autoconfig/testsupport/CFakeControllerLan.h"
#include "configurator/database/tests/RecordingUI.h"

using namespace configauto;
using autoconfigtest::CFakeController;
using autoconfigtest::CFakeControllerLan;
using autoconfigtest::ControllerRegisters;
using autoconfigtest::EFakeReply;

namespace {

// A controller known by its address alone: it answers reads only.
CFakeController Reads(const char* address, const char* name)
{
    // The reply kind given here is the one for discovery; the one for reads is left at its
    // default, so the name can still be fetched.
    return {address, ControllerRegisters(name), EFakeReply::Silent};
}

// Stands in for the address prompt. The text is captured by value, so the returned function does
// not depend on the argument's lifetime; returning true means OK.
CSelectDevicesPresenter::AskAddress Typed(const std::string& text)
{
    return [text](std::string& address) {
        address = text;
        return true;
    };
}

} // namespace

TEST(AutoConfigPresenter, FileControlsFollowExportAndBrowsingKeepsTheChecks)
{
    // Not handed to the presenter, yet it answers the file dialogs, so it has to exist before
    // Browse is called.
    configdbtest::CRecordingUI ui;
    CAutoConfigPresenter presenter({"old.csv", false, false, true});
    EXPECT_FALSE(presenter.FileControlsEnabled()); // opens as stored
    // Data() gives access to the presenter's own values, so a change shows in FileControlsEnabled
    // at once.
    presenter.Data().autoExport = true;
    EXPECT_TRUE(presenter.FileControlsEnabled());
    presenter.Data().deleteFirst = true;
    presenter.Data().selectDevices = false;

    // No path is scripted yet, which the recording UI treats as a cancelled dialog; the file name
    // must stay.
    EXPECT_FALSE(presenter.Browse()); // cancelled
    EXPECT_EQ(presenter.Data().fileName, "old.csv");
    ui.paths = {"/tmp/new.csv"};
    EXPECT_TRUE(presenter.Browse());
    // Two titles, because the cancelled dialog was opened too.
    EXPECT_EQ(ui.dialogTitles, (std::vector<std::string>{"Select CSV file", "Select CSV file"}));
    EXPECT_EQ(presenter.Data().fileName, "/tmp/new.csv");
    EXPECT_TRUE(presenter.Data().autoExport);
    EXPECT_TRUE(presenter.Data().deleteFirst);
    EXPECT_FALSE(presenter.Data().selectDevices);
    presenter.Data().autoExport = false;
    EXPECT_FALSE(presenter.FileControlsEnabled());
}

// Starts with two discovered stations, of which ST2 is checked. The presenter works on the list
// and the checked addresses of the fixture itself, so tests can look at both after each action.
class SelectDevices : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_list.AddTail(CStationInfo("ST1", "127.0.0.5", 1, CStationInfo::kModeDiscovered));
        m_list.AddTail(CStationInfo("ST2", "127.0.1.3", 1, CStationInfo::kModeDiscovered));
    }
    // Empties the record as it reads it, so each call returns just the boxes shown since the one
    // before.
    std::vector<std::string> Boxes()
    {
        std::vector<std::string> texts;
        for (const auto& box : m_ui.boxes) texts.push_back(box.text);
        m_ui.boxes.clear();
        return texts;
    }
    // A checked row gets a "+" after its name, so one comparison covers names, order and marks.
    static std::vector<std::string> Names(const CSelectDevicesPresenter& presenter)
    {
        std::vector<std::string> names;
        for (const auto& row : presenter.Rows()) names.push_back(row.name + (row.checked ? "+" : ""));
        return names;
    }

    configdbtest::CRecordingUI m_ui;
    CFakeControllerLan m_lan{{Reads("127.0.0.5", "ST1"), Reads("127.0.0.7", "NEW.1"), Reads("127.0.0.8", "ST1")}};
    CStationList m_list;
    std::vector<std::string> m_checked{"127.0.1.3"};
};

// Shows the checks in their order: a listed address is refused first, then an address whose name
// cannot be obtained, then a name already in the list. A refused station changes neither the list
// nor the marks.
TEST_F(SelectDevices, AddingRefusesListedAddressesBadTextAndRepeatedNames)
{
    CSelectDevicesPresenter presenter(m_list, m_checked, m_lan.Settings());
    EXPECT_EQ(Names(presenter), (std::vector<std::string>{"ST1", "ST2+"}));
    EXPECT_EQ(presenter.Rows()[0].mode, "Discovered");
    EXPECT_EQ(presenter.Rows()[0].unitId, "1");

    // A cancelled prompt shows no box; the comparison after the next call would reveal one.
    presenter.Add([](std::string&) { return false; }); // cancelled
    presenter.Add(Typed("127.0.0.5"));
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Device with IP address '127.0.0.5' is already in the list."});
    EXPECT_EQ(m_lan.Connections(0), 0u); // before any network access
    presenter.Add(Typed("127.0.0"));
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Obtaining name from '127.0.0' failed."});
    // The address is new, so its name is read, and only that name gives the clash away.
    presenter.Add(Typed("127.0.0.8"));
    EXPECT_EQ(Boxes(),
              std::vector<std::string>{"Device 'ST1' is already in the list. The devices in configuration must "
                                       "have unique names. Rename the device and retry."});
    EXPECT_EQ(m_list.GetCount(), 2u);

    // A name with "." is taken here; the user's mark on ST1 survives.
    presenter.SetChecked(0, true);
    presenter.Add(Typed("127.0.0.7"));
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Names(presenter), (std::vector<std::string>{"ST1+", "ST2+", "NEW.1+"}));
    EXPECT_EQ(presenter.Rows()[2].mode, "Entered");
    // The addresses follow the order of the rows, not the order of marking: ST1 was checked after
    // ST2 but stands first. A station just added is checked without further action.
    EXPECT_EQ(m_checked, (std::vector<std::string>{"127.0.0.5", "127.0.1.3", "127.0.0.7"}));
}

// Removing with nothing selected does nothing and shows no box, while a discovered station is
// refused with a message. Taking out the third row must not disturb the marks the user changed on
// the first two.
TEST_F(SelectDevices, OnlyEnteredStationsAreRemovedAndMarksSurvive)
{
    m_list.AddTail(CStationInfo("HAND", "127.0.0.9", 1, CStationInfo::kModeManual));
    CSelectDevicesPresenter presenter(m_list, m_checked, m_lan.Settings());
    presenter.Remove(); // nothing selected
    presenter.Select(0);
    presenter.Remove();
    EXPECT_EQ(Boxes(), std::vector<std::string>{"The 'ST1' device was not entered manually and cannot be removed."});
    presenter.SetChecked(0, true);
    presenter.SetChecked(1, false);
    presenter.Select(2);
    presenter.Remove();
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Names(presenter), (std::vector<std::string>{"ST1+", "ST2"}));
    EXPECT_EQ(m_list.GetCount(), 2u);
    EXPECT_EQ(m_checked, std::vector<std::string>{"127.0.0.5"});
}

// The clash is judged among checked rows, so listing ST2 twice is allowed until both are marked.
// Ok returns false to keep the dialog open; after one mark is removed it returns true and the
// other address remains.
TEST_F(SelectDevices, OneNameCheckedTwiceKeepsTheDialogOpen)
{
    m_list.AddTail(CStationInfo("ST2", "127.0.0.9", 1, CStationInfo::kModeManual));
    CSelectDevicesPresenter presenter(m_list, m_checked, m_lan.Settings());
    presenter.SetChecked(2, true);
    EXPECT_FALSE(presenter.Ok());
    EXPECT_EQ(Boxes(), std::vector<std::string>{"The device named 'ST2' was selected multiple times for "
                                                "auto-configuration. Uncheck all devices with this name but one."});
    presenter.SetChecked(1, false);
    EXPECT_TRUE(presenter.Ok());
    EXPECT_EQ(m_checked, std::vector<std::string>{"127.0.0.9"});
}

// Controllers whose names could not be read are all "*unknown*": checking
// several is no repeated name, the command leaves each out by its address.
TEST_F(SelectDevices, UnreadNamesCheckedTogetherCloseTheDialog)
{
    m_list.AddTail(CStationInfo("*unknown*", "127.0.0.6", 1, CStationInfo::kModeDiscovered));
    m_list.AddTail(CStationInfo("*unknown*", "127.0.0.7", 1, CStationInfo::kModeDiscovered));
    CSelectDevicesPresenter presenter(m_list, m_checked, m_lan.Settings());
    presenter.SetChecked(2, true);
    presenter.SetChecked(3, true);
    EXPECT_TRUE(presenter.Ok());
    EXPECT_TRUE(Boxes().empty());
    // The mark on ST2 from the fixture is still there, followed by both nameless addresses; they
    // are told apart by address alone.
    EXPECT_EQ(m_checked, (std::vector<std::string>{"127.0.1.3", "127.0.0.6", "127.0.0.7"}));
}
