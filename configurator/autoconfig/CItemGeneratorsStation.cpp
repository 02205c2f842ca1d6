// The station-wide items: the station block, the loop tags, the sequencer
// configuration, the timers, trends and remote I/O.
#include <iterator>

#include "configurator/autoconfig/CItemGenerators.h"
#include "configurator/autoconfig/ItemGeneratorTables.h"

namespace configauto {

namespace {

// Writes the items that belong to the station as a whole. AddStationData drives the work: first
// the rows directly under the device, then a "Configuration" folder and four more folders, where
// each generator is listed beside the name of the folder it fills. Fixed rows come from tables,
// numbered ones from loops that compute address and name together. Row gets loop number 0
// throughout, except for the loop types and loop tags, which pass 1 to 25.
constexpr CRowDef kStationRegistersLow[] = {
    Item(1, "ST", "Station Type"),
    Item(2, "SE", "Station Error"),
    Item(3, "NCL", "No. of Control Loops (# of ODC)"),
    Item(4, "NSL", "No. of Seq. Loops (# of ODS"),
    Item(5, "RAM", "RAM Size (size in K bytes)"),
    Item(6, "CBT", "Controller Board Type"),
    Item(7, "CBSR", "Controller Board Software Rev.#"),
    Item(8, "EBT", "Exp. I/O Board Type"),
    Item(9, "EBSR", "Exp. I/O Board Software Rev.#"),
    Item(10, "RBT", "Remote I/O Board Type (A-1)"),
    Item(11, "RBSR", "Remote I/O (A-1) Software Rev.#"),
    Item(12, "NBT", "Network Board Type (B-1)"),
    Item(13, "NBSR", "Network (B-1) Software Rev.#"),
    Item(14, "OAT", "Option Board A Type (A-2)"),
    Item(15, "OASR", "Option A (A-2) Software Rev.#"),
    Item(16, "OBT", "Option Board B Type (B-2)"),
    Item(17, "OBSR", "Option B (B-2) Rev.#"),
    Item(18, "OFT", "Operator Faceplate Type"),
    Item(19, "DRN", "Corvello Database Rev. No."),
    Item(20, "CWT", "Computer Watchdog Timer (sec)"),
    Item(21, "KSR", "Kernal Software Rev.#"),
    Item(22, "CT", "Cycle Time (msec)"),
};

// After the 25 loop types at 23 to 47.
constexpr CRowDef kStationRegistersHigh[] = {
    Item(48, "MSLCP", "Modbus Seq. Loop Config. Pt"),
    Item(49, "SA", "Station Address"),
    Item(50, "RTS", "Front Port RTS"),
    Item(58, "MLTP", "Modbus Loop Trend Pointer (V1.3)"),
    Item(59, "NLTB", "Number of Loop Trend Blocks (V1.3)"),
    Item(60, "AASEL", "Active Ack'd Station Error Log (V1.3)"),
    Item(61, "STY", "Standard Time in Years"),
    Item(62, "STM", "Standard Time in Months"),
    Item(63, "STD", "Standard Time in Days"),
    Item(64, "STH", "Standard Time in Hours"),
    Item(65, "STMN", "Standard Time in Minutes"),
    Item(66, "STSC", "Standard Time in Seconds"),
    Item(67, "NAL", "No. of Analog Ind. Loops (ODA)"),
    Item(68, "NDL", "No. of Discrete Ind. Loops (ODD)"),
    Item(69, "NDP", "No. of Pushbutton Loops (ODP)"),
};

// These rows lie in the input register location, unlike registers 1 to 69, so they need a table of
// their own. An IP address, gateway or mask is spread over two rows, such as IPA1 and IPA2.
constexpr CRowDef kStationInputRegisters[] = {
    Item(70, "IPA1", "IP Address"),
    Item(71, "IPA2", "IP Address"),
    Item(72, "IPG1", "IP Gateway Address"),
    Item(73, "IPG2", "IP Gateway Address"),
    Item(74, "IPM1", "IP Mask"),
    Item(75, "IPM2", "IP Mask"),
    Item(76, "EBS", "Ethernet Board Speed"),
    Item(77, "EBD", "Ethernet Board Duplex"),
    Item(78, "PPR", "Peer to Peer Rate"),
};

// Lengths are in characters, two to a register, so the texts adjoin: 101 to 106, 107 to 116 and
// 117 to 120.
constexpr CRowDef kStationTexts[] = {
    Text(101, "STAG", 12, "Station Tag"),
    Text(107, "CFN", 20, "Configuration File Name"),
    Text(117, "SN", 8, "Station Serial No."),
};

constexpr CRowDef kStationCoils[] = {
    Item(1, "ASE", "1-Active Station Event"),           Item(2, "SEN", "1-Station Event Not Ackl'd"),
    Item(3, "FSB", "1-Flashing Station Bargraph"),      Item(4, "SDV", "1-Station Database Valid"),
    Item(7, "SCH", "1-Station Configuration Hold 1/0"), Item(8, "SRB", "1-Station Run Bit"),
    Item(9, "OOS", "1-Station Alarms Out of Service"),  Item(15, "SEB", "1-Station Error Bit"),
};

// The station's rows of one table, at their own addresses (no stride).
template <size_t N> constexpr CTableDef StationTable(LONG location, LONG type, const CRowDef (&rows)[N])
{
    // AddStationItems walks these rows itself and reads only location, type, rows and count, so
    // caption and stride can stay empty.
    return Table(nullptr, 0, location, type, 0, rows);
}

} // namespace

void CItemGenerators::AddStationData(Parent device)
{
    using StationGenerator = void (CItemGenerators::*)(Parent);
    // Both arrays share one unnamed struct type. These generators take just a parent, not the loop
    // number that the loop generators also get. The order of the entries is the order of the
    // folders.
    static constexpr struct {
        const char* name;
        StationGenerator generator;
    } kConfiguration[] =
        {
            {"Sequencer", &CItemGenerators::AddSeqMaskItems},
            {"Real Time Trip", &CItemGenerators::AddRealTimeTripItems},
            {"Sequencer Time & Analog", &CItemGenerators::AddSeqTimeAnalogItems},
            {"Timer Function Blocks", &CItemGenerators::AddTimerBlockItems},
        },
      kDevice[] = {
          {"Sequencer Loop I/O Coils", &CItemGenerators::AddSeqIoCoilItems},
          {"Trend", &CItemGenerators::AddTrendItems},
          {"Lonworks Discrete I/O", &CItemGenerators::AddLonWorksIoItems},
          {"Universal Bus I/O", &CItemGenerators::AddUniversalBusFolders},
      };

    AddStationItems(device);
    AddLoopTagItems(device);
    AddGeneratorProgress("Device %s\nAdding configuration folder...", 0);
    // A folder that could not be stored gets nothing; the next one is made.
    if (Parent configuration = AddFolder(device, "Configuration")) {
        for (const auto& entry : kConfiguration)
            if (Parent folder = AddFolder(configuration, entry.name)) (this->*entry.generator)(folder);
    }
    for (const auto& entry : kDevice)
        if (Parent folder = AddFolder(device, entry.name)) (this->*entry.generator)(folder);
}

void CItemGenerators::AddStationItems(Parent device)
{
    static constexpr CTableDef kTables[] = {
        StationTable(LOCATION_HOLDING_REGISTER, MODBUS_UINT, kStationRegistersLow),
        StationTable(LOCATION_HOLDING_REGISTER, MODBUS_UINT, kStationRegistersHigh),
        StationTable(LOCATION_INPUT_REGISTER, MODBUS_UINT, kStationInputRegisters),
        StationTable(LOCATION_HOLDING_REGISTER, MODBUS_STRING, kStationTexts),
        StationTable(LOCATION_COIL, MODBUS_BOOL, kStationCoils),
    };
    AddGeneratorProgress("Device %s\nAdding station data...", 0);
    CGeneratorScope scope(*this, device, 100);
    // The reference matters: the test after the inner loop compares the element's address with
    // that of kTables[0], and a copy would never match.
    for (const CTableDef& table : kTables) {
        for (size_t i = 0; i < table.count; ++i) {
            const CRowDef& def = table.rows[i];
            // The offset is used as the address unchanged. Only offset, length, name and
            // description are passed on, so a conversion given in a station row would have no
            // effect.
            Row(device, 0, table.locationType, def.offset, table.modbusType, def.length, def.name, def.description);
        }
        // The loop types follow the low registers, one per loop.
        if (&table == &kTables[0]) {
            // Loop 1 lands at 23 and loop 25 at 47, between the last low register, 22, and the
            // first high one, 48. The loop number goes to Row together with the name L#T, whose #
            // stands for it.
            for (LONG i = 1; i <= 25; ++i)
                Row(device, i, LOCATION_HOLDING_REGISTER, 22 + i, MODBUS_UINT, 1, "L#T",
                    Format("Loop - Type [%02d]", int(i)));
        }
    }
}

// Lists the same registers that each loop's own "String" folder starts with, so loop 3 gives
// L03TAG at 100 * 3 + 5351 = 5651. This works without knowing the loop's type because the tag has
// the same offset in all five.
void CItemGenerators::AddLoopTagItems(Parent device)
{
    AddGeneratorProgress("Device %s\nAdding loop tags...", 0);
    for (LONG i = 1; i <= 25; ++i)
        Row(device, i, LOCATION_HOLDING_REGISTER, 100 * i + 5351, MODBUS_STRING, 12, Format("L%02dTAG", int(i)),
            "Loop Tag");
}

// ---- Station configuration ----

void CItemGenerators::AddSeqMaskItems(Parent folder)
{
    CGeneratorScope scope(*this, folder, 8032);
    for (int s = 1; s <= 250; ++s) {
        // Reported at each step, as a step writes 32 rows. AddSeqTimeAnalogItems writes only two
        // per step and reports every tenth.
        AddGeneratorProgress("Device %s%s\nAdding sequencer loop mask configuration data, step %d of 250...", s);
        for (int g = 0; g < 16; ++g) {
            // Step 2, group 10 gives 10001 + 32 + 20 = 10053 for the input mask, named S002GAI,
            // and 10054 for the output mask. The group is a hex digit in both name and
            // description. The last mask of step 250 is at 18000.
            const LONG address = 10001 + 32 * (s - 1) + 2 * g;
            Row(folder, 0, LOCATION_HOLDING_REGISTER, address, MODBUS_UINT, 1, Format("S%03dG%1XI", s, g),
                Format("Step %d Group %1X Input Mask", s, g));
            Row(folder, 0, LOCATION_HOLDING_REGISTER, address + 1, MODBUS_UINT, 1, Format("S%03dG%1XO", s, g),
                Format("Step %d Group %1X Output Mask", s, g));
        }
    }
}

void CItemGenerators::AddRealTimeTripItems(Parent folder)
{
    static constexpr const char* kParts[] = {"Y", "M", "D", "HR", "MN", "SC", "DA"};
    AddGeneratorProgress("Device %s%s\nAdding real timetrip block configuration data...", 0);
    CGeneratorScope scope(*this, folder, 21);
    // Each block takes seven registers in the order of kParts: RTT02HR is at 19001 + 7 + 3 =
    // 19011.
    for (int n = 1; n <= 3; ++n) {
        for (int k = 0; k < 7; ++k)
            Row(folder, 0, LOCATION_HOLDING_REGISTER, 19001 + 7 * (n - 1) + k, MODBUS_UINT, 1,
                Format("RTT%02d%s", n, kParts[k]), "");
    }
}

void CItemGenerators::AddSeqTimeAnalogItems(Parent folder)
{
    CGeneratorScope scope(*this, folder, 502);
    for (int s = 1; s <= 250; ++s) {
        if (s % 10 == 0)
            AddGeneratorProgress(
                "Device %s%s\nAdding sequencer loop time and analog configuration data, step %d of 250...", s);
        // Two reals make four registers per step. Step 250 has 20997 and 20999, just below the
        // timers, which start at 21001.
        const LONG address = 20001 + 4 * (s - 1);
        Row(folder, 0, LOCATION_HOLDING_REGISTER, address, MODBUS_REAL, 1, Format("S%03dTIM", s),
            Format("Step %d Time Period (min)", s));
        Row(folder, 0, LOCATION_HOLDING_REGISTER, address + 2, MODBUS_REAL, 1, Format("S%03dAEP", s),
            Format("Step %d Analog End (min)", s));
    }
}

void CItemGenerators::AddTimerBlockItems(Parent folder)
{
    // RCT has two entries because its ON and OFF times are separate reals. The name is put
    // together around the number: entry k = 3 with n = 2 gives RCT02FT at 21001 + 10 + 6 = 21017.
    static constexpr struct {
        const char* name; // around the timer number
        const char* suffix;
        const char* description;
        const char* what;
    } kTimers[] = {
        {"DYT", "T", "Delay Timer", "Time"},        {"OST", "T", "One Shot Timer", "Time"},
        {"RCT", "NT", "Rept Cy Timer", "ON Time"},  {"RCT", "FT", "Rept Cy Timer", "OFF Time"},
        {"ROT", "T", "Retentive On Timer", "Time"},
    };
    AddGeneratorProgress("Device %s%s\nAdding timer function blocks configuration data...", 0);
    CGeneratorScope scope(*this, folder, 15);
    for (int n = 1; n <= 3; ++n) {
        for (int k = 0; k < 5; ++k) {
            const auto& timer = kTimers[k];
            Row(folder, 0, LOCATION_HOLDING_REGISTER, 21001 + 10 * (n - 1) + 2 * k, MODBUS_REAL, 1,
                Format("%s%02d%s", timer.name, n, timer.suffix),
                Format("%s %02d %s (min)", timer.description, n, timer.what));
        }
    }
}

void CItemGenerators::AddSeqIoCoilItems(Parent folder)
{
    CGeneratorScope scope(*this, folder, 768);
    for (int g = 0; g < 16; ++g) {
        AddGeneratorProgress("Device %s%s\nAdding sequencer loop i/o coil data, group %d of 15...", g);
        // A group owns 48 coils: 16 masks, 16 input states, 16 output states. Group 10, input 3
        // has its mask SGAKI3 at 1496 + 480 + 3 = 1979 and its state SGASI3 16 coils on, at 1995.
        const LONG block = 48 * g;
        for (int i = 0; i < 16; ++i)
            Row(folder, 0, LOCATION_COIL, 1496 + block + i, MODBUS_BOOL, 1, Format("SG%XKI%X", g, i),
                Format("Seq. Group %X (cur. step) masK for Input %X", g, i));
        for (int i = 0; i < 16; ++i)
            Row(folder, 0, LOCATION_COIL, 1512 + block + i, MODBUS_BOOL, 1, Format("SG%XSI%X", g, i),
                Format("Seq. Group %X (cur. step) State of Input %X", g, i));
        for (int i = 0; i < 16; ++i)
            Row(folder, 0, LOCATION_COIL, 1528 + block + i, MODBUS_BOOL, 1, Format("SG%XSO%X", g, i),
                Format("Seq. Group %X (cur. step) State of Output %X", g, i));
    }
}

// ---- Trend and remote I/O ----

void CItemGenerators::AddTrendItems(Parent folder)
{
    // Type and length stand in each row because the head of a trend block mixes reals, integers
    // and a text. Offsets follow the widths: two registers for a real, three for the 6 characters
    // at 6, so the year is at 9.
    static constexpr struct {
        LONG offset;
        const char* name;
        LONG type;
        LONG length;
        const char* description;
        const char* conversion;
    } kHead[] = {
        {1, "RMN", MODBUS_REAL, 1, "MIN SCALE", ""},
        {3, "RMX", MODBUS_REAL, 1, "MAX SCALE", ""},
        {5, "DPP", MODBUS_UINT, 1, "Decimal Point Position", ""},
        {6, "EU", MODBUS_STRING, 6, "Engineering Units", ""},
        {9, "YR", MODBUS_UINT, 1, "Year V2.0", ""},
        {10, "MT", MODBUS_UINT, 1, "Month V2.0", ""},
        {11, "DY", MODBUS_UINT, 1, "Day V2.0", ""},
        {12, "HR", MODBUS_UINT, 1, "Hour V2.0", ""},
        {13, "MN", MODBUS_UINT, 1, "Minute V2.0", ""},
        {14, "SC", MODBUS_UINT, 1, "Second V2.0", ""},
        {15, "ST", MODBUS_UINT, 1, "Sample Time x0.01=min", ""},
        {16, "STC", MODBUS_UINT, 1, "% Sample Time Complete", "Corvello10"},
        {17, "D1", MODBUS_UINT, 1, "Data 1 (latest) 0-100%", "Corvello9"},
    };
    CGeneratorScope scope(*this, folder, 910);
    for (int n = 1; n <= 5; ++n) {
        AddGeneratorProgress("Device %s%s\nAdding trend data, ATD %d of 5...", n);
        // Blocks are 200 registers apart, and trend 1 starts at 8001. Each uses the first 186
        // registers.
        const LONG base = 200 * n + 7800;
        for (const auto& row : kHead)
            Row(folder, 0, LOCATION_HOLDING_REGISTER, base + row.offset, row.type, row.length,
                Format("A%d%s", n, row.name), Format("ATD%02d %s", n, row.description), row.conversion);
        // Starts at 2 because D1, which has a description of its own, closes kHead at offset 17.
        // D170 of trend 2 is at 8200 + 16 + 170 = 8386. With 13 head rows and 169 here, five
        // trends make the scope's 910.
        for (int d = 2; d <= 170; ++d)
            Row(folder, 0, LOCATION_HOLDING_REGISTER, base + 16 + d, MODBUS_UINT, 1, Format("A%dD%d", n, d),
                Format("ATD%02d Data %d 0-100%%", n, d), "Corvello9");
    }
}

void CItemGenerators::AddLonWorksIoItems(Parent folder)
{
    // The passes differ only in caption, names and first coil. Each takes 6 * 96 = 576 coils, 2401
    // to 2976 and 3401 to 3976.
    static constexpr struct {
        const char* caption;
        const char* input;
        const char* output;
        LONG first;
    } kPasses[] = {
        {"Device %s%s\nAdding LonWorks Remote I/O, DID/DOD number %d of 6...", "DID", "DOD", 2401},
        {"Device %s%s\nAdding LonWorks Remote I/O, DIS/DOS number %d of 6...", "DIS", "DOS", 3401},
    };
    static constexpr const char* kPoints = "NMF";
    CGeneratorScope scope(*this, folder, 1152);
    for (const auto& pass : kPasses) {
        for (int n = 1; n <= 6; ++n) {
            AddGeneratorProgress(pass.caption, n);
            for (int r = 0; r < 6; ++r) {
                // Runs 0 to 2 belong to the input name and 3 to 5 to the output name, both with
                // the letters N, M, F picked by r % 3. In the first pass n = 2, r = 4, i = 5 gives
                // DOD2M5 at 2401 + 96 + 64 + 5 = 2566.
                const char* node = r < 3 ? pass.input : pass.output;
                for (int i = 0; i < 16; ++i)
                    Row(folder, 0, LOCATION_COIL, pass.first + 96 * (n - 1) + 16 * r + i, MODBUS_BOOL, 1,
                        Format("%s%d%c%X", node, n, kPoints[r % 3], i), "");
            }
        }
    }
}

void CItemGenerators::AddUniversalBusFolders(Parent folder)
{
    // The two folders are independent: if the first can't be made, the second is still tried.
    if (Parent moduleTypes = AddFolder(folder, "Module Types")) AddUbModuleTypeItems(moduleTypes);
    if (Parent discrete = AddFolder(folder, "Discrete I/O")) AddUbDiscreteIoItems(discrete);
}

void CItemGenerators::AddUbModuleTypeItems(Parent folder)
{
    CGeneratorScope scope(*this, folder, 31);
    AddGeneratorProgress("Device %s%s\nAdding Universal Bus Module Types...", 0);
    // Takes 7951 to 7981, between the string block of loop 25 and the first trend.
    for (int a = 1; a <= 31; ++a)
        Row(folder, 0, LOCATION_HOLDING_REGISTER, 7950 + a, MODBUS_UINT, 1, Format("UA%02dMT", a), "");
}

void CItemGenerators::AddUbDiscreteIoItems(Parent folder)
{
    // The first coils are 16 apart, so the three runs together fill the 48 coils of one address.
    static constexpr struct {
        const char* name;
        LONG first;
    } kRuns[] = {{"ND", 4001}, {"MD", 4017}, {"FD", 4033}};
    CGeneratorScope scope(*this, folder, 1488);
    for (int a = 1; a <= 31; ++a) {
        AddGeneratorProgress("Device %s%s\nAdding Universal Bus Discrete I/O, address %d of 31...", a);
        for (const auto& run : kRuns) {
            // Address 2, run MD, i = 15 gives UA02MDF at 4017 + 48 + 15 = 4080. Address 31 ends at
            // 4033 + 1440 + 15 = 5488.
            for (int i = 0; i < 16; ++i)
                Row(folder, 0, LOCATION_COIL, run.first + 48 * (a - 1) + i, MODBUS_BOOL, 1,
                    Format("UA%02d%s%X", a, run.name, i), "");
        }
    }
}

} // namespace configauto
