// Phase 1 of Auto Config against scripted controllers: the stations found on
// the network, then those entered by hand, and the names that are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configurator/autoconfig/CStationDiscovery.h"
#include "configurator/autoconfig/PlainName.h"
#include "configurator/autoconfig/testsupport/CFakeControllerLan.h"
#include "configurator/autoconfig/testsupport/CMessageLog.h"
#include "configurator/database/RegistryOptions.h"
#include "configurator/database/ShownText.h"

using autoconfigtest::CFakeController;
using autoconfigtest::CFakeControllerLan;
using autoconfigtest::CMessageLog;
using autoconfigtest::ControllerRegisters;
using autoconfigtest::EFakeReply;
using configauto::CStationDiscovery;
using configauto::CStationInfo;
using configauto::CStationList;

namespace {

// The four fields of a CStationInfo that these tests compare. The defaulted == makes a whole
// vector comparable in one EXPECT_EQ, so a wrong order or an extra station fails as well as a
// wrong field.
struct CStation {
    std::string name;
    std::string address;
    int unitId;
    int mode;
    bool operator==(const CStation&) const = default;
};

std::ostream& operator<<(std::ostream& out, const CStation& s)
{
    return out << s.name << " " << s.address << " unit " << s.unitId << " mode " << s.mode;
}

// Keeps the order of the list, which the expected vectors depend on.
std::vector<CStation> Stations(const CStationList& list)
{
    std::vector<CStation> stations;
    for (const CStationInfo& s : list) stations.push_back({s.m_name, s.m_ipAddress, s.m_unitId, s.m_mode});
    return stations;
}

// A controller that only answers reads, as one known by its address alone.
CFakeController Manual(const char* address, const char* name)
{
    // Silent is the reply to the discovery; the reply to reads keeps its default, so the name can
    // still be read once the address is known.
    return {address, ControllerRegisters(name), EFakeReply::Silent};
}

// Takes the name as the message shows it, not as the controller sent it: a tab is passed as the
// four characters \x09, while a valid UTF-8 letter goes in unchanged.
std::string Refused(const std::string& name, const std::string& address)
{
    return "Device name '" + name + "' at IP address '" + address +
           "' is not valid for the server and will be ignored.";
}

// The first two arguments belong to the later station, the one dropped; the last is the address of
// the station that keeps the name.
std::string Repeated(const std::string& name, const std::string& address, const std::string& first)
{
    return "Device name '" + name + "' at IP address '" + address +
           "' is already the name of the device at IP address '" + first + "' and will be ignored.";
}

// Expected here for a manual address only. A discovered station whose name cannot be read stays in
// the list as *unknown*, with no message from this phase.
std::string Unread(const std::string& address)
{
    return "The name of the device at IP address '" + address +
           "' could not be read; it is left out of the configuration.";
}

// Sets "CorvelloManualIPs" for a scope.
class CManualAddresses {
public:
    // The options object outlives the test, so the former value is saved in the initializer,
    // before the body overwrites it.
    explicit CManualAddresses(const std::string& value)
        : m_former(configdb::GetConfiguratorOptions().m_CorvelloManualIPs)
    {
        configdb::GetConfiguratorOptions().m_CorvelloManualIPs = value;
    }
    // Runs also when a failed ASSERT leaves the test early, so the value does not reach the next
    // test.
    ~CManualAddresses() { configdb::GetConfiguratorOptions().m_CorvelloManualIPs = m_former; }

private:
    std::string m_former;
};

} // namespace

TEST(CStationDiscovery, DiscoveredThenManualStations)
{
    // Declared ahead of the table because the last case keeps only a pointer to its characters.
    const std::string kLongAddress(5000, '9');
    const struct {
        const char* what;
        std::vector<CFakeController> controllers;
        // Addresses separated by semicolons; the empty piece between two semicolons in the first
        // case is passed over without a message.
        const char* manual;
        std::vector<CStation> stations;
        std::vector<std::string> messages;
    } cases[] = {
        {"discovered in address order, then manual in option order",
         {{"127.0.0.5", ControllerRegisters("STATION05")},
          {"127.0.1.3", ControllerRegisters("STATION13")},
          Manual("127.0.2.8", "MANUAL28"),
          Manual("127.0.2.6", "MANUAL26")},
         // Already discovered and repeated: skipped; not answering and not
         // an address: said.
         "127.0.2.8;127.0.0.5;127.0.2.9;10.0.0.300;;127.0.2.6;127.0.2.8",
         {{"STATION13", "127.0.1.3", 1, 0},
          {"STATION05", "127.0.0.5", 1, 0},
          {"MANUAL28", "127.0.2.8", 1, 1},
          {"MANUAL26", "127.0.2.6", 1, 1}},
         {Unread("127.0.2.9"),
          "The manual device address '10.0.0.300' is not an IP address; it is left out of the configuration."}},
        {"names that cannot name a device",
         {{"127.0.0.5", ControllerRegisters("ST.A")},
          {"127.0.0.6", ControllerRegisters("ST\\B")},
          {"127.0.0.7", ControllerRegisters("ST,C")},
          {"127.0.0.8", ControllerRegisters("TAB\tX")},
          {"127.0.0.9", ControllerRegisters("GOOD")},
          {"127.0.0.10", ControllerRegisters("good")},
          {"127.0.0.11", ControllerRegisters("BAD\xFF\xC3")},
          {"127.0.0.12", ControllerRegisters("caf\xC3\xA9")},
          Manual("127.0.2.5", "MAN.1"),
          Manual("127.0.2.6", "Good")},
         "127.0.2.5;127.0.2.6",
         {{"GOOD", "127.0.0.9", 1, 0}},
         {Refused("ST.A", "127.0.0.5"), Refused("ST\\B", "127.0.0.6"), Refused("ST,C", "127.0.0.7"),
          Refused("TAB\\x09X", "127.0.0.8"), Repeated("good", "127.0.0.10", "127.0.0.9"),
          Refused("BAD\\xFF\\xC3", "127.0.0.11"), Refused("caf\xC3\xA9", "127.0.0.12"), Refused("MAN.1", "127.0.2.5"),
          Repeated("Good", "127.0.2.6", "127.0.0.9")}},
        // Every controller without a readable name stays listed by its
        // address; the command leaves each out by name.
        {"names that cannot be read",
         {{"127.0.0.5", ControllerRegisters("ST5"), EFakeReply::Normal, EFakeReply::Silent},
          {"127.0.0.6", ControllerRegisters("ST6"), EFakeReply::Normal, EFakeReply::Silent},
          {"127.0.0.7", ControllerRegisters("ST7")}},
         "",
         {{"*unknown*", "127.0.0.5", 1, 0}, {"*unknown*", "127.0.0.6", 1, 0}, {"ST7", "127.0.0.7", 1, 0}},
         {}},
        {"nothing answers", {Manual("127.0.2.5", "MANUAL25")}, "", {}, {}},
        // A mistyped address of any length is shown cut.
        {"a long mistyped address",
         {},
         kLongAddress.c_str(),
         {},
         {"The manual device address '" + configdb::ShownText(kLongAddress) +
          "' is not an IP address; it is left out of the configuration."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CFakeControllerLan lan(c.controllers);
        CManualAddresses manual(c.manual);
        CMessageLog log;
        CStationList list;
        // The settings come from this case's fake network, so lan has to outlive the discovery. A
        // null callback is allowed and means no progress is reported.
        CStationDiscovery discovery(lan.Settings(), nullptr);
        // Refused names, unanswered addresses and an empty network still count as success; they
        // show only in the list and the messages.
        EXPECT_TRUE(discovery.DiscoverStations(list));
        EXPECT_EQ(Stations(list), c.stations);
        EXPECT_EQ(log.texts, c.messages);
    }
}

TEST(CStationDiscovery, ProgressStepsAndFailure)
{
    CFakeControllerLan lan({Manual("127.0.2.8", "MANUAL28")});
    CManualAddresses manual("127.0.2.8");
    CMessageLog log;
    std::vector<std::string> steps;
    CStationList list;
    CStationDiscovery discovery(lan.Settings(), [&](const std::string& caption) { steps.push_back(caption); });
    ASSERT_TRUE(discovery.DiscoverStations(list));
    // The sockets are set up twice: first for the discovery, which this controller ignores, then
    // to read the name at the manual address.
    EXPECT_EQ(steps, (std::vector<std::string>{"Initializing sockets...", "Updating list of corvellos on the LAN...",
                                               "Removing sockets...", "Preparing list of devices...",
                                               "Adding manual devices...", "Initializing sockets...",
                                               "Getting names from IP Addresses...", "Removing sockets..."}));
    EXPECT_TRUE(log.texts.empty());

    auto settings = lan.Settings();
    settings.port = 0; // the discovery cannot send
    CStationDiscovery failing(settings, [&](const std::string& caption) { steps.push_back(caption); });
    // Both discoveries write to the same vector, so the steps of the good run are dropped before
    // the failing one starts.
    steps.clear();
    // Without this the station of the first run would still be listed, and the last check could
    // not show that a failure adds nothing.
    list.RemoveAll();
    EXPECT_FALSE(failing.DiscoverStations(list));
    // A failed discovery ends the phase at once: the manual address is still set, yet its step is
    // never reached.
    EXPECT_EQ(steps, (std::vector<std::string>{"Initializing sockets...", "Updating list of corvellos on the LAN..."}));
    EXPECT_EQ(log.texts, std::vector<std::string>{"Cannot update list of corvellos on the LAN."});
    EXPECT_TRUE(list.IsEmpty());
}

// The dot, backslash and comma are refused, as are control characters, 0x7F and bytes above it.
// Spaces and other punctuation pass, and so does an empty text, so the check does not tell whether
// a name is present.
TEST(IsPlainName, RefusesSeparatorsAndUnprintableBytes)
{
    const struct {
        const char* text;
        bool plain;
    } cases[] = {
        {"STATION01", true}, {"Line 3 *", true}, {"", true},      {"~!@#$%^&*()", true}, {"A.B", false},
        {"A\\B", false},     {"A,B", false},     {"A\tB", false}, {"A\x7F", false},      {"caf\xC3\xA9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(configauto::IsPlainName(c.text), c.plain);
    }
}
