// The item generators against a recording writer: how many items each
// station and loop kind gets, where, with which values, and the progress
// steps they take.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "configurator/autoconfig/CCorvelloConfiguratorDoc.h"
#include "configurator/autoconfig/CItemGenerators.h"
#include "configurator/database/COLEDBException.h"

using namespace configauto;

namespace {

// Records folders, rows and progress captions; folders are named by their
// path from the device "ST1", joined by "|".
class CRecordingGenerators final : public CItemGenerators {
public:
    // The loop fields stay at -1 for the device and for folders made by AddFolder, so a loop
    // folder of type 0 can be told from a plain folder.
    struct CFolder {
        std::string path;
        LONG loopType = -1;
        LONG loopNumber = -1;
    };
    // A row as the tests compare it: the parent as its path, the name already numbered, and the
    // texts copied into strings of its own.
    struct CRow {
        std::string folder;
        std::string name;
        LONG loopNumber;
        LONG location;
        LONG address;
        LONG type;
        LONG length;
        std::string description;
        std::string conversion;
        std::string alarm;
        std::string prefix;
    };

    // The device is in the list from the start. Tests rely on that: folders[1] is the first
    // generated folder, and folders.size() - 1 is how many were generated.
    CRecordingGenerators() { folders.push_back({"ST1"}); }
    Parent Device() { return &folders.front(); }

    Parent AddFolder(Parent parent, const std::string& name) override
    {
        // The whole name is compared, so refusing "Coils" leaves "Sequencer Loop I/O Coils" alone.
        // The refused folder is not recorded, and the null parent is what the generators have to
        // notice.
        if (name == refusedFolder) return nullptr;
        folders.push_back({static_cast<CFolder*>(parent)->path + "|" + name});
        return &folders.back();
    }
    Parent AddLoopFolder(Parent parent, const std::string& name, LONG loopType, LONG loopNumber) override
    {
        // Unlike a row's name, this one is recorded as it comes, so a "#" that AddLoop left in
        // would show in the path.
        folders.push_back({static_cast<CFolder*>(parent)->path + "|" + name, loopType, loopNumber});
        return &folders.back();
    }
    void AddGeneratorProgress(const char* caption, LONG number) override
    {
        // The check comes before the caption is stored: with cancelAt 100 the hundredth call
        // throws and 99 steps are on record. With 0 it can't hold, as the left side is at least 1.
        if (steps.size() + 1 == cancelAt) throw configdb::CUserException();
        steps.push_back(caption);
        numbers.push_back(number);
    }
    void BeginGenerator(Parent, LONG count) override
    {
        // Goes up here and down in EndGenerator, so 0 at the end means that as many generators
        // ended as began.
        ++open;
        reservations.push_back(count);
    }
    void EndGenerator() override { --open; }
    void AddGeneratedItem(Parent parent, const CGeneratedRow& row) override
    {
        // The low 16 bits of the address are kept: 70000 would be recorded as 4464 and 65536 as 0.
        // The name goes through the real ReplaceLoopNumber.
        rows.push_back({static_cast<CFolder*>(parent)->path, ReplaceLoopNumber(row.namePattern, row.loopNumber),
                        row.loopNumber, row.locationType, row.startingAddress & 0xFFFF, row.modbusType, row.dataLength,
                        std::string(row.description), std::string(row.conversion), std::string(row.alarm),
                        std::string(row.messagePrefix)});
    }

    size_t CountUnder(const std::string& path) const
    {
        // The separator is part of the prefix: without it "ST1|Loop 1" would also count the rows
        // of "ST1|Loop 12".
        return size_t(std::count_if(rows.begin(), rows.end(), [&](const CRow& r) {
            return r.folder == path || r.folder.starts_with(path + "|");
        }));
    }
    size_t CountIn(const std::string& path) const
    {
        return size_t(std::count_if(rows.begin(), rows.end(), [&](const CRow& r) { return r.folder == path; }));
    }
    const CRow* Find(const std::string& name) const
    {
        // The first match in the order of generation wins, whatever its folder. The pointer leads
        // into rows, so a later AddGeneratedItem may invalidate it.
        for (const CRow& r : rows)
            if (r.name == name) return &r;
        return nullptr;
    }
    std::vector<std::string> ChildFolders(const std::string& path) const
    {
        // Direct children only: a further separator after the parent's path marks a deeper level.
        // The names come in the order the folders were made, and the tests compare that order too.
        std::vector<std::string> names;
        for (const CFolder& f : folders)
            if (f.path.starts_with(path + "|") && f.path.find('|', path.size() + 1) == std::string::npos)
                names.push_back(f.path.substr(path.size() + 1));
        return names;
    }

    std::deque<CFolder> folders; // stable addresses: they are the parents
    std::vector<CRow> rows;
    std::vector<std::string> steps;
    std::vector<LONG> numbers;
    std::vector<LONG> reservations;
    int open = 0;
    std::string refusedFolder; // a folder of this name can't be stored
    size_t cancelAt = 0;       // the step the user cancels (0: none)
};

// A station without loops, as phases 2 and 3 make it.
void GenerateStation(CRecordingGenerators& g)
{
    g.AddLoopTypeItems(g.AddFolder(g.Device(), "AutoConfig"));
    g.AddStationData(g.Device());
}

} // namespace

TEST(ItemGenerators, StationWithoutLoopsHasItsItemsInTheirFolders)
{
    CRecordingGenerators g;
    g.AddLoopTypeItems(g.AddFolder(g.Device(), "AutoConfig"));
    EXPECT_EQ(g.steps.size(), 6u);
    g.steps.clear();
    g.AddStationData(g.Device());

    EXPECT_EQ(g.rows.size(), 13043u);
    // The four parts account for the whole: 107 + 51 + 9304 + 3581 = 13043. A row moved from one
    // part to another would show here although the total stays the same.
    EXPECT_EQ(g.CountIn("ST1"), 107u);
    EXPECT_EQ(g.CountIn("ST1|AutoConfig"), 51u);
    EXPECT_EQ(g.CountUnder("ST1|Configuration") + g.CountIn("ST1|Sequencer Loop I/O Coils"), 9304u);
    EXPECT_EQ(g.CountIn("ST1|Trend") + g.CountIn("ST1|Lonworks Discrete I/O") + g.CountUnder("ST1|Universal Bus I/O"),
              3581u);
    EXPECT_EQ(g.CountIn("ST1|Configuration|Sequencer"), 8000u);
    EXPECT_EQ(g.CountIn("ST1|Universal Bus I/O|Discrete I/O"), 1488u);
    EXPECT_EQ(g.steps.size(), 345u);
    EXPECT_EQ(g.open, 0);
    EXPECT_EQ(g.ChildFolders("ST1"),
              (std::vector<std::string>{"AutoConfig", "Configuration", "Sequencer Loop I/O Coils", "Trend",
                                        "Lonworks Discrete I/O", "Universal Bus I/O"}));
    EXPECT_EQ(
        g.ChildFolders("ST1|Configuration"),
        (std::vector<std::string>{"Sequencer", "Real Time Trip", "Sequencer Time & Analog", "Timer Function Blocks"}));

    // The AutoConfig folder in the order phase 2 reads it: type, tag, ..., STAG.
    std::vector<std::string> autoConfig;
    // Loop n has its type at index 2(n - 1) and its tag right after it, so L25TAG is at 49 and
    // STAG at 50. The two-digit numbers make this the sorted order as well; "L9T" would sort after
    // "L10T".
    for (const auto& r : g.rows)
        if (r.folder == "ST1|AutoConfig") autoConfig.push_back(r.name);
    ASSERT_EQ(autoConfig.size(), 51u);
    EXPECT_EQ(autoConfig[0], "L01T");
    EXPECT_EQ(autoConfig[1], "L01TAG");
    EXPECT_EQ(autoConfig[49], "L25TAG");
    EXPECT_EQ(autoConfig[50], "STAG");
    EXPECT_TRUE(std::is_sorted(autoConfig.begin(), autoConfig.end()));
    // The station's loop-type items are named through "#".
    EXPECT_EQ(g.Find("L10T")->address, 32);
    EXPECT_EQ(g.Find("L10T")->folder, "ST1|AutoConfig");
}

TEST(ItemGenerators, LoopTypesAddTheirSubfoldersItemsAndSteps)
{
    // The item counts cover the loop folder and its subfolders. Type 7, which is no loop kind, is
    // treated like LOOP_NONE: the loop folder is still made and one step is taken, but there are
    // no subfolders and no rows.
    const struct {
        LONG type;
        size_t items;
        std::vector<std::string> subfolders;
        size_t steps;
    } cases[] = {
        {LOOP_CONTROLLER,
         177,
         {"Dynamic Integer", "Variable Integer", "Static Integer", "Dynamic Real", "Variable Real", "Static Real",
          "String", "Coils", "PCOM Block Status"},
         10},
        {LOOP_SEQUENCER,
         183,
         {"Dynamic Integer", "Variable Integer", "Static Integer", "Dynamic Real", "Variable Real", "Static Real",
          "String", "Coils", "PCOM Block Status"},
         10},
        {LOOP_ANALOG_INDICATOR,
         130,
         {"Dynamic Integer", "Variable Integer", "Static Integer", "Dynamic Real", "Variable Real", "Static Real",
          "String", "Coils", "PCOM Block Status"},
         9},
        {LOOP_DISCRETE_INDICATOR, 88, {"Dynamic Integer", "String", "Coils", "PCOM Block Status"}, 4},
        {LOOP_PUSHBUTTON, 110, {"String", "Coils", "PCOM Block Status"}, 4},
        {LOOP_NONE, 0, {}, 1},
        {7, 0, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        CRecordingGenerators g;
        g.AddLoop(g.Device(), "Loop #", 12, c.type);
        // The device is taken off on the left and the loop folder added on the right: a controller
        // has 1 + 1 + 9 = 11 folders. A mismatch ends the test before folders[1] is read.
        ASSERT_EQ(g.folders.size() - 1, c.subfolders.size() + 1);
        EXPECT_EQ(g.folders[1].path, "ST1|Loop 12");
        EXPECT_EQ(g.folders[1].loopType, c.type);
        EXPECT_EQ(g.folders[1].loopNumber, 12);
        EXPECT_EQ(g.rows.size(), c.items);
        EXPECT_EQ(g.ChildFolders("ST1|Loop 12"), c.subfolders);
        EXPECT_EQ(g.steps.size(), c.steps);
        EXPECT_EQ(g.open, 0);
        EXPECT_EQ(g.CountIn("ST1|Loop 12|PCOM Block Status"), c.items ? 21u : 0u);
    }
    // Empty subfolders of the indicators.
    CRecordingGenerators analog;
    analog.AddLoop(analog.Device(), "AI", 3, LOOP_ANALOG_INDICATOR);
    EXPECT_EQ(analog.CountIn("ST1|AI|Static Integer"), 0u);
    CRecordingGenerators discrete;
    discrete.AddLoop(discrete.Device(), "DI", 3, LOOP_DISCRETE_INDICATOR);
    EXPECT_EQ(discrete.CountIn("ST1|DI|Dynamic Integer"), 0u);
}

TEST(ItemGenerators, SampleRowsHaveTheirAddressesAndValues)
{
    CRecordingGenerators station;
    GenerateStation(station);
    // Loops of every kind: controller 1, 7 and 25, sequencer 2, discrete
    // indicator 1, analog indicator 1, pushbutton 1, each in a station of
    // its own; a name is looked up in that order.
    const struct {
        LONG loop;
        LONG type;
    } loops[] = {{1, LOOP_CONTROLLER},         {7, LOOP_CONTROLLER},       {25, LOOP_CONTROLLER}, {2, LOOP_SEQUENCER},
                 {1, LOOP_DISCRETE_INDICATOR}, {1, LOOP_ANALOG_INDICATOR}, {1, LOOP_PUSHBUTTON}};
    std::vector<CRecordingGenerators> generated(std::size(loops));
    for (size_t i = 0; i < std::size(loops); ++i)
        generated[i].AddLoop(generated[i].Device(), "T#", loops[i].loop, loops[i].type);
    // The order matters for a name that several loop kinds might share, as four of the generators
    // use loop 1: the first one that has the name answers. The pointers stay good because no rows
    // are added after this.
    auto find = [&](const std::string& name) -> const CRecordingGenerators::CRow* {
        if (auto* r = station.Find(name)) return r;
        for (auto& g : generated)
            if (auto* r = g.Find(name)) return r;
        return nullptr;
    };

    // Addresses can be checked against each other: L01TAG is at 5451 and L25TAG at 7851, 24 loops
    // of 100 registers later. Location and address do not identify a row: L1G5Tag and L1P1ALI are
    // both at 451 in location 4, with different types and lengths.
    const struct {
        const char* name;
        LONG location;
        LONG address;
        LONG type;
        LONG length;
        const char* conversion;
    } samples[] = {
        {"L01T", 4, 23, 7, 1, ""},
        {"L01TAG", 4, 5451, 16, 12, ""},
        {"L25TAG", 4, 7851, 16, 12, ""},
        {"STAG", 4, 101, 16, 12, ""},
        {"L1PI", 4, 201, 7, 1, "Corvello9"},
        {"L1PCSW", 4, 210, 7, 1, ""},
        {"L7SS", 0, 586, 1, 1, ""},
        {"L25DGF", 4, 5441, 10, 1, ""},
        {"L25PB2C", 0, 1495, 1, 1, ""},
        {"L2S010G2O", 4, 1260, 7, 1, ""},
        {"L2S010AEP", 4, 4049, 10, 1, ""},
        {"L1G8F0T", 4, 2490, 16, 6, ""},
        {"L1G4F0T", 4, 5538, 16, 6, ""},
        {"L1G5Tag", 4, 451, 16, 6, ""},
        {"L1G1P1", 0, 296, 1, 1, ""},
        {"L1G8FS", 0, 327, 1, 1, ""},
        {"S100GAI", 4, 13189, 7, 1, ""},
        {"S250GFO", 4, 18000, 7, 1, ""},
        {"S250AEP", 4, 20999, 10, 1, ""},
        {"DYT01T", 4, 21001, 10, 1, ""},
        {"RTT03DA", 4, 19021, 7, 1, ""},
        {"A3EU", 4, 8406, 16, 6, ""},
        {"A3D1", 4, 8417, 7, 1, "Corvello9"},
        {"A3STC", 4, 8416, 7, 1, "Corvello10"},
        {"A5D170", 4, 8986, 7, 1, "Corvello9"},
        {"L1INIT_OK", 0, 9101, 1, 1, ""},
        {"L25ACTIVEPCOM", 0, 9900, 1, 1, ""},
        {"L1DAI", 0, 306, 1, 1, ""},
        {"L1DFO", 0, 343, 1, 1, ""},
        {"L1PB1", 0, 8701, 1, 1, ""},
        {"L1P1ALI", 4, 451, 7, 1, "Corvello9"},
        {"L1P4BPI", 4, 474, 7, 1, ""},
        {"SGAKI0", 0, 1976, 1, 1, ""},
        {"SGASOF", 0, 2023, 1, 1, ""},
        {"DOS6FF", 0, 3976, 1, 1, ""},
        {"UA31MT", 4, 7981, 7, 1, ""},
        {"UA31FDF", 0, 5488, 1, 1, ""},
        {"IPA1", 3, 70, 7, 1, ""},
        {"SEB", 0, 15, 1, 1, ""},
        {"L1RHI", 4, 1206, 3, 1, ""},
    };
    for (const auto& s : samples) {
        SCOPED_TRACE(s.name);
        const auto* row = find(s.name);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->location, s.location);
        EXPECT_EQ(row->address, s.address);
        EXPECT_EQ(row->type, s.type);
        EXPECT_EQ(row->length, s.length);
        EXPECT_EQ(row->conversion, s.conversion);
    }

    // Alarm coils and their prefixes; literal descriptions pass unchanged.
    const struct {
        const char* name;
        const char* prefix;
    } alarms[] = {{"L1A1", "#1"}, {"L1A4", "#4"}, {"L2A3", "#3"}, {"L1P1AA", "#1 A"}, {"L1P4BA", "#4 B"}};
    // The number in the prefix is the alarm's and not the loop's: L2A3 of loop 2 has "#3". Process
    // alarms add their letter, so L1P4BA has "#4 B".
    for (const auto& a : alarms) {
        SCOPED_TRACE(a.name);
        ASSERT_NE(find(a.name), nullptr);
        EXPECT_EQ(find(a.name)->alarm, "Corvello");
        EXPECT_EQ(find(a.name)->prefix, a.prefix);
    }
    EXPECT_EQ(find("L1N1")->alarm, "");
    EXPECT_EQ(find("L1N1")->prefix, "Corvello");
    EXPECT_EQ(find("L1PI")->description, "Process (%)");
    EXPECT_EQ(find("L1P1ALI")->description, "Process 1 Alarm A Limit (%)");
    EXPECT_EQ(find("A3STC")->description, "ATD03 % Sample Time Complete");
    EXPECT_EQ(find("L1IAT")->description, "Input 10 Tag");
    EXPECT_EQ(find("L1DAI")->description, "Discrete A Input 1-ON 0-OFF");
    EXPECT_EQ(find("DYT02T")->description, "Delay Timer 02 Time (min)");
    EXPECT_EQ(find("L2OST03RT")->description, "OST03 Remaining Time");
    EXPECT_EQ(find("L2HS")->description, "");
    EXPECT_EQ(find("RTT01Y")->description, "");
}

TEST(ItemGenerators, NamesAreUniqueInEachFolderAndFitTheirColumns)
{
    std::vector<CRecordingGenerators> all(2);
    GenerateStation(all[0]);
    // Each type gets a loop number of its own, 21 to 25, so the five loops can share one device:
    // their folders "Loop 21" to "Loop 25" stay apart.
    for (LONG type = LOOP_CONTROLLER; type <= LOOP_PUSHBUTTON; ++type)
        all[1].AddLoop(all[1].Device(), "Loop #", type + 20, type);
    for (const auto& g : all) {
        std::set<std::pair<std::string, std::string>> seen;
        for (const auto& r : g.rows) {
            std::string folded = r.name;
            // Names that differ only in case count as duplicates here: "L1G5Tag" and "L1G5TAG"
            // could not stand in one folder.
            std::transform(folded.begin(), folded.end(), folded.begin(), [](char c) { return char(std::toupper(c)); });
            EXPECT_TRUE(seen.insert({r.folder, folded}).second) << r.folder << " " << r.name;
            // The OEM document cuts names and descriptions at 50 characters, so a longer name
            // could lose the part that makes it unique.
            EXPECT_LE(r.name.size(), 50u) << r.name;
            EXPECT_LE(r.description.size(), 50u) << r.description;
            EXPECT_EQ(r.name.find('#'), std::string::npos) << r.name;
            EXPECT_GE(r.address, 1) << r.name;
        }
    }
}

TEST(ItemGenerators, AFolderThatCanNotBeStoredGetsNoRowsAndTheNextOneIsMade)
{
    CRecordingGenerators g;
    g.refusedFolder = "Configuration";
    g.AddStationData(g.Device());
    EXPECT_EQ(g.CountUnder("ST1|Configuration"), 0u);
    // The 51 loop-type rows are missing because only AddStationData runs. The other four numbers
    // are the 8536 rows of Configuration's subfolders. What remains is 4456: 107 under the device,
    // 768 sequencer coils and the 3581 of the last three folders.
    EXPECT_EQ(g.rows.size(), 13043u - 51 - 8000 - 21 - 500 - 15);
    EXPECT_EQ(g.CountIn("ST1|Trend"), 910u);

    CRecordingGenerators loop;
    loop.refusedFolder = "Coils";
    loop.AddLoop(loop.Device(), "FIC#", 1, LOOP_CONTROLLER);
    EXPECT_EQ(loop.rows.size(), 177u - 48);
    // PCOM Block Status comes after Coils in the folder order, so its 21 rows show that the loop
    // went on past the refused folder.
    EXPECT_EQ(loop.CountIn("ST1|FIC1|PCOM Block Status"), 21u);
}

TEST(ItemGenerators, ACancelEndsTheGeneratorItInterrupts)
{
    CRecordingGenerators g;
    g.cancelAt = 100; // inside the sequencer masks, at step 97 of 250
    EXPECT_THROW(g.AddStationData(g.Device()), configdb::CUserException);
    EXPECT_EQ(g.open, 0);
    // Three steps precede the masks, so the 99 completed steps are 3 + 96, and each mask step
    // brings 32 rows: 3072 in all. Step 97 has no rows because a step is reported before its rows
    // are added.
    EXPECT_EQ(g.CountIn("ST1|Configuration|Sequencer"), 96u * 32);
    EXPECT_EQ(g.CountIn("ST1|Trend"), 0u);
}

TEST(ItemGenerators, ReplaceLoopNumberAndPhaseWeights)
{
    EXPECT_EQ(ReplaceLoopNumber("L#SS", 7), "L7SS");
    EXPECT_EQ(ReplaceLoopNumber("STAG", 7), "STAG");
    EXPECT_EQ(ReplaceLoopNumber("#-#", 12), "12-12");

    CStationList list;
    CStationInfo station("ST1", "192.168.0.5", 1, 0);
    // The loop arrays are indexed by loop number, from 1. Six loops are set, but the generation
    // weight holds only five loop terms, 11 + 11 + 9 + 5 + 4 = 40: one of the types adds nothing.
    for (LONG type = 1; type <= 6; ++type) station.m_loopType[size_t(type)] = type;
    list.AddTail(station);
    list.AddTail(CStationInfo("ST2", "192.168.0.6", 1, 0));
    EXPECT_EQ(CCorvelloConfiguratorDoc::GetGenerationWeight(list), 346 + 11 + 11 + 9 + 5 + 4 + 346);
    EXPECT_EQ(CCorvelloConfiguratorDoc::GetImportWeight(list), 2 + 2 + 346 * 2 + 40);
    EXPECT_EQ(CCorvelloConfiguratorDoc::GetServerReadWeight(list, true), 8 * 2 + 9 + 1);
}
