// Discovery against scripted controllers on loopback addresses: which
// answers are kept, their order and their names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configurator/autoconfig/ControllerList.h"
#include "configurator/autoconfig/ModbusTcpFrames.h"
#include "configurator/autoconfig/testsupport/CFakeControllerLan.h"

using autoconfigtest::CFakeController;
using autoconfigtest::CFakeControllerLan;
using autoconfigtest::ControllerRegisters;
using autoconfigtest::EFakeReply;
using configauto::CModbusTcpClient;
using configauto::ControllerList;

namespace {

// Runs controller discovery through a Modbus TCP client against scripted controllers and compares
// the resulting list with the expected one. Each test builds its controllers, makes a client from
// their settings, lets the list discover, and then walks the entries with GetNext. That walk uses
// up the list's cursor, so the entries are copied into comparable values that can also be printed
// when a test fails.
struct CFound {
    std::string address;
    int unitId;
    std::string name;
    // Lets EXPECT_EQ compare whole vectors, so order, count and contents are checked in one step.
    bool operator==(const CFound&) const = default;
};

// Found by gtest through the argument's namespace and used to print entries when a comparison
// fails.
std::ostream& operator<<(std::ostream& out, const CFound& found)
{
    return out << found.address << " unit " << found.unitId << " " << found.name;
}

// Reads from the cursor's present position up to the null that marks the end, so a second call on
// the same list would find nothing more.
std::vector<CFound> Entries(ControllerList& list)
{
    std::vector<CFound> found;
    while (const configauto::ControllerEntry* entry = list.GetNext())
        found.push_back({configauto::FormatIPv4(entry->address), entry->unitId, entry->name});
    return found;
}

} // namespace

TEST(DiscoverControllers, KeepsControllersInAddressOrder)
{
    CFakeControllerLan lan({
        {"127.0.0.5", ControllerRegisters("STATION05")},
        {"127.0.1.3", ControllerRegisters("STATION13")},
        {"127.0.2.3", ControllerRegisters("OTHER", 5)},
        {"127.0.3.3", ControllerRegisters("FAULTY"), EFakeReply::Exception},
        {"127.0.4.3", ControllerRegisters("SHORT"), EFakeReply::Short},
        {"127.0.0.9", ControllerRegisters("TWICE"), EFakeReply::Twice},
        {"127.0.0.7", ControllerRegisters("MUTE"), EFakeReply::Normal, EFakeReply::Silent},
    });
    CModbusTcpClient client(lan.Settings());
    ControllerList list;
    ASSERT_EQ(list.DiscoverControllers(client), ControllerList::kDiscovered);
    EXPECT_EQ(list.GetCount(), 4u);
    EXPECT_EQ(Entries(list), (std::vector<CFound>{
                                 {"127.0.1.3", 1, "STATION13"}, // the fourth octet decides first
                                 {"127.0.0.5", 1, "STATION05"},
                                 {"127.0.0.7", 1, "*unknown*"}, // its name read is refused
                                 {"127.0.0.9", 1, "TWICE"},     // one entry for two answers
                             }));
    // The walk has reached the end, and asking again still gives null instead of starting over.
    EXPECT_EQ(list.GetNext(), nullptr);
    EXPECT_EQ(lan.Connections(5), 1u); // the twice-answering controller is read once
}

// Silence is not an error: the result is the same as for a successful discovery, with a count of
// 0.
TEST(DiscoverControllers, NothingAnsweringGivesAnEmptyList)
{
    CFakeControllerLan lan({{"127.0.0.5", ControllerRegisters("SILENT"), EFakeReply::Silent}});
    CModbusTcpClient client(lan.Settings());
    ControllerList list;
    ASSERT_EQ(list.DiscoverControllers(client), ControllerList::kDiscovered);
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(list.GetNext(), nullptr);
}

TEST(DiscoverControllers, SendFailureIsReported)
{
    CFakeControllerLan lan({{"127.0.0.5", ControllerRegisters("STATION05")}});
    auto settings = lan.Settings();
    settings.port = 0; // no datagram can go to port 0
    CModbusTcpClient client(settings);
    ControllerList list;
    EXPECT_EQ(list.DiscoverControllers(client), ControllerList::kSendFailed);
    EXPECT_EQ(list.GetCount(), 0u);
}
