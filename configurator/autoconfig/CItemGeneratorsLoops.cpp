// The items of the five loop kinds: controller, sequencer, analog
// indicator, discrete indicator and pushbutton.
#include <span>

#include "configurator/autoconfig/CItemGenerators.h"
#include "configurator/autoconfig/ItemGeneratorTables.h"

namespace configauto {

namespace {

// Fills a loop's folder with the items that address its registers and coils, for one of five loop
// types. AddLoop picks a list of subfolders by type and makes them in list order; it then hands a
// row table to WriteTable or calls a generator that computes rows in nested loops and passes them
// to Row. Tables and generators share the stride constants, and the generators spell out the
// scheme: stride * loop number + offset. A folder has to exist before its rows, so one that can't
// be stored ends the work below it.
constexpr char kC2[] = "Corvello2";
// Each of these names goes along with a row as its conversion. The trend items of the station
// spell "Corvello9" out themselves, so a renamed conversion has to change there as well.
constexpr char kC3[] = "Corvello3";
constexpr char kC4[] = "Corvello4";
constexpr char kC8[] = "Corvello8";
constexpr char kC9[] = "Corvello9";

// The per-loop blocks: the stride of each and the register or coil where
// loop 0's block would begin (c of the rows is counted from register 0).
constexpr LONG kDynIntStride = 10;
// Loop 2's variable integers start at 30 * 2 + 421 = 481. The ranges adjoin: with 25 loops the
// last block of this kind ends at 30 * 25 + 421 + 29 = 1200, and loop 1's static integers start at
// 1201. A larger stride would run into the next range.
constexpr LONG kVarIntStride = 30;
constexpr LONG kStaticIntStride = 30;
// The real strides are twice the integer ones because a real takes two registers: these 20
// registers have room for ten reals.
constexpr LONG kDynRealStride = 20;
constexpr LONG kVarRealStride = 60;
constexpr LONG kStaticRealStride = 60;
// Loop 25's strings end at 100 * 25 + 5351 + 99 = 7950, one below the first Universal Bus module
// type register.
constexpr LONG kStringStride = 100;
// Counts coils, not registers. Loop 1 has 296 to 343, and loop 25 ends at 48 * 25 + 248 + 47 =
// 1495, one below the first sequencer I/O coil.
constexpr LONG kCoilStride = 48;

// Twelve characters, two to a register, take 5351 to 5356, which is why the next text starts at
// 5357. The discrete indicator and pushbutton generators write this row by hand, and
// AddLoopTagItems lists the same registers under the device, so offset and length have to agree in
// all of these places.
constexpr CRowDef kLoopTag = Text(5351, "L#TAG", 12, "Loop Tag");

// ---- Controller ----

constexpr CRowDef kControllerDynInt[] = {
    Item(191, "L#PI", "Process (%)", kC9),
    Item(192, "L#SI", "Setpoint (%)", kC9),
    Item(193, "L#VI", "Valve (%)", kC9),
    Item(194, "L#XI", "X Variable (%)", kC9),
    Item(195, "L#YI", "Y Variable (%)", kC9),
    Item(196, "L#RI", "Ratio", kC2),
    Item(197, "L#BI", "Bias", kC3),
    Item(198, "L#TLmI", "Totalizer - 3 ms (whole) digits"),
    Item(199, "L#TLlI", "Totalizer - 3 ls (whole) digits"),
    Item(200, "L#PCSW", "PCOM Block Status Word"),
};

// Values that exist per alarm form runs of four: limits from 426, type words from 434, types from
// 438. Alarm 3 is third in each run, so loop 1 has it at 458, 466 and 470. The rows end at offset
// 442 of a block that runs to 450.
constexpr CRowDef kControllerVarInt[] = {
    Item(421, "L#TSPI", "Target Setpoint (%)", kC9),
    Item(422, "L#HLI", "Setpoint High Limit (%)", kC9),
    Item(423, "L#LLI", "Setpoint Low Limit (%)", kC9),
    Item(424, "L#RTI", "Setpoint Ramp Time (min)", kC4),
    Item(425, "L#RRI", "Setpoint Ramp Rate (%/min)", kC9),
    Item(426, "L#A1LI", "Alarm 1 Limit (%)", kC9),
    Item(427, "L#A2LI", "Alarm 2 Limit (%)", kC9),
    Item(428, "L#A3LI", "Alarm 3 Limit (%)", kC9),
    Item(429, "L#A4LI", "Alarm 4 Limit (%)", kC9),
    Item(430, "L#T1mI", "Tot. Preset 1 - 3 ms whole digits"),
    Item(431, "L#T1lI", "Tot. Preset 1 - 3 ls whole digits"),
    Item(432, "L#T2mI", "Tot. Preset 2 - 3 ms whole digits"),
    Item(433, "L#T2lI", "Tot. Preset 2 - 3 ls whole digits"),
    Item(434, "L#A1TI", "Alarm 1 Type Word"),
    Item(435, "L#A2TI", "Alarm 2 Type Word"),
    Item(436, "L#A3TI", "Alarm 3 Type Word"),
    Item(437, "L#A4TI", "Alarm 4 Type Word"),
    Item(438, "L#A1PI", "Alarm 1 Type"),
    Item(439, "L#A2PI", "Alarm 2 Type"),
    Item(440, "L#A3PI", "Alarm 3 Type"),
    Item(441, "L#A4PI", "Alarm 4 Type"),
    Item(442, "L#CAI", "Controller Action"),
};

// Typed gives the two range rows MODBUS_INT in place of the MODBUS_UINT that the table names for
// the rest, so a range end can be negative: the register value FFFF hex is -1 as a signed number
// and 65535 as an unsigned one.
constexpr CRowDef kControllerStaticInt[] = {
    Item(1171, "L#PGI", "Propertional Gain"),      Item(1172, "L#TII", "Integral Time (min)"),
    Item(1173, "L#TDI", "Derivative Time (min)"),  Item(1174, "L#DGI", "Derivative Gain", kC8),
    Item(1175, "L#MRI", "Manual Reset (%)", kC9),  Typed(1176, "L#RHI", MODBUS_INT, "Range High"),
    Typed(1177, "L#RLI", MODBUS_INT, "Range Low"), Item(1178, "L#DPPI", "Decimal Point Position"),
    Item(1179, "L#PDPPI", "Process DPP"),          Item(1180, "L#VDPPI", "Valve DPP"),
    Item(1181, "L#XDPPI", "Variable X DPP"),       Item(1182, "L#YDPPI", "Variable Y DPP"),
};

// Offsets go up by two because each real fills two registers. Loop 1's setpoint is at 20 + 1933 =
// 1953 and takes 1954 as well. An odd step here would make two values overlap.
constexpr CRowDef kControllerDynReal[] = {
    Item(1931, "L#PF", "Process"),    Item(1933, "L#SF", "Setpoint"),   Item(1935, "L#VF", "Valve"),
    Item(1937, "L#XF", "X Variable"), Item(1939, "L#YF", "Y Variable"), Item(1941, "L#RF", "Ratio"),
    Item(1943, "L#BF", "Bias"),       Item(1945, "L#TLF", "Totalizer"),
};

// Seventeen reals take offsets 2391 to 2424 of a block that runs to 2450. For loop 3 the limit of
// alarm 2 is at 60 * 3 + 2403 = 2583.
constexpr CRowDef kControllerVarReal[] = {
    Item(2391, "L#TSPF", "Target Setpoint"),
    Item(2393, "L#HLF", "Setpoint High Limit"),
    Item(2395, "L#LLF", "Setpoint Low Limit"),
    Item(2397, "L#RTF", "Setpoint Ramp Time (min)"),
    Item(2399, "L#RRF", "Setpoint Ramp Time (units/min)"),
    Item(2401, "L#A1LF", "Alarm 1 Limit"),
    Item(2403, "L#A2LF", "Alarm 2 Limit"),
    Item(2405, "L#A3LF", "Alarm 3 Limit"),
    Item(2407, "L#A4LF", "Alarm 4 Limit"),
    Item(2409, "L#T1F", "Totalizer Preset 1"),
    Item(2411, "L#T2F", "Totalizer Preset 2"),
    Item(2413, "L#Q1F", "Quickset Hold 1"),
    Item(2415, "L#Q2F", "Quickset Hold 2"),
    Item(2417, "L#BHLF", "Batch Switch High Limit"),
    Item(2419, "L#BLLF", "Batch Switch Low Limit"),
    Item(2421, "L#BPLF", "Batch Switch Pre-Load"),
    Item(2423, "L#BGF", "Batch Switch Gain"),
};

// Scales come in pairs, the minimum first and the maximum two registers on. The same name can have
// another address in another loop type: L#Q1MNF is at offset 3933 here and at 3891 in the analog
// indicator's table, so an offset can't be carried over by name.
constexpr CRowDef kControllerStaticReal[] = {
    Item(3891, "L#PGF", "Proportional Gain"),
    Item(3893, "L#TIF", "Integral Time"),
    Item(3895, "L#TDF", "Derivative Time"),
    Item(3897, "L#MRF", "Manual Reset"),
    Item(3899, "L#ADF", "Autotune Deviation"),
    Item(3901, "L#AHF", "Autotune Hysteresis"),
    Item(3903, "L#ASF", "Autotune Step (initial)"),
    Item(3905, "L#APGF", "Autotune Proportional Gain"),
    Item(3907, "L#ATIF", "Autotune Integral Time"),
    Item(3909, "L#ATDF", "Autotune Derivative Time"),
    Item(3911, "L#HDF", "On-Off Controller HI Deviation"),
    Item(3913, "L#LDF", "On-Off Controller LO Deviation"),
    Item(3915, "L#DBF", "On-Off Controller DEADBAND"),
    Item(3917, "L#PMNF", "Process MIN SCALE"),
    Item(3919, "L#PMXF", "Process MAX SCALE"),
    Item(3921, "L#VMNF", "Valve MIN SCALE"),
    Item(3923, "L#VMXF", "Valve MAX SCALE"),
    Item(3925, "L#XMNF", "X Variable MIN SCALE"),
    Item(3927, "L#XMXF", "X Variable MAX SCALE"),
    Item(3929, "L#YMNF", "Y Variable MIN SCALE"),
    Item(3931, "L#YMXF", "Y Variable MAX SCALE"),
    Item(3933, "L#Q1MNF", "Quickset 1 MIN SCALE"),
    Item(3935, "L#Q1MXF", "Quickset 1 MAX SCALE"),
    Item(3937, "L#Q2MNF", "Quickset 2 MIN SCALE"),
    Item(3939, "L#Q2MXF", "QUickset 2 MAX SCALE"),
    Item(3941, "L#DGF", "Derivative Gain"),
};

// The length is in characters and decides where the next text may start: the 6 characters at 5359
// fill 5359 to 5361, and the next row is at 5362. An odd length is rounded up to whole registers,
// so the 5 characters at 5388 reserve three, up to 5390.
constexpr CRowDef kControllerString[] = {
    kLoopTag,
    Text(5357, "L#PUR", 4, "Process Units - Reduced"),
    Text(5359, "L#PU", 6, "Process Units"),
    Text(5362, "L#VU", 6, "Valve Units"),
    Text(5365, "L#XU", 6, "X Variable Units"),
    Text(5368, "L#YU", 6, "Y Variable Units"),
    Text(5371, "L#TLU", 6, "Totalizer units"),
    Text(5374, "L#Q1N", 8, "Quickset Hold 1 Name"),
    Text(5378, "L#Q1U", 6, "Quickset Hold 1 Units"),
    Text(5381, "L#Q2N", 8, "Quickset Hold 2 Name"),
    Text(5385, "L#Q2U", 6, "Quickset Hold 2 Units"),
    Text(5388, "L#LHM", 5, "Left Horizontal Bar Message"),
    Text(5391, "L#RHM", 5, "Right Horizontal Bar Message"),
};

// Fills the 48 coils of the block without a gap, 248 to 295, so one more coil would land in the
// next loop's block. Each alarm takes three coils in a row: active, not acknowledged, enabled.
// Only the active one is made with Alarm, which takes a further text such as "#2". In loop 1,
// alarm 2 is active at 48 + 267 = 315 and enabled at 317.
constexpr CRowDef kControllerCoils[] = {
    Item(248, "L#A", "1-Auto  0-Manual"),
    Item(249, "L#L", "1-Local"),
    Item(250, "L#SS", "1-AM block in STANDBY"),
    Item(251, "L#E", "1-External Set"),
    Item(252, "L#CN", "1-Console"),
    Item(253, "L#CM", "1-Computer"),
    Item(254, "L#RS", "1-Ramping Setpoint"),
    Item(255, "L#OR", "1-Override"),
    Item(256, "L#EM", "1-Emergency Manual"),
    Item(257, "L#CH", "1-Configuration Hold"),
    Item(258, "L#HL", "1-HI Setpoint Limit"),
    Item(259, "L#LL", "1-LO Setpoint Limit"),
    Item(260, "L#OS", "1-Alarms - Out of Service"),
    Item(261, "L#U1S", "1-U1 Status Active"),
    Item(262, "L#U2S", "1-U2 Status Active"),
    Item(263, "L#AT", "1-Autotune"),
    Alarm(264, "L#A1", "1-Alarm 1 is Active", "#1"),
    Item(265, "L#N1", "1-Alarm 1 is Not Acknowledged"),
    Item(266, "L#E1", "1-Alarm 1 is Enabled"),
    Alarm(267, "L#A2", "1-Alarm 2 is Active", "#2"),
    Item(268, "L#N2", "1-Alarm 2 is Not Acknowledged"),
    Item(269, "L#E2", "1-Alarm 2 is Enabled"),
    Alarm(270, "L#A3", "1-Alarm 3 is Active", "#3"),
    Item(271, "L#N3", "1-Alarm 3 is Not Acknowledged"),
    Item(272, "L#E3", "1-Alarm 3 is Enabled"),
    Alarm(273, "L#A4", "1-Alarm 4 is Active", "#4"),
    Item(274, "L#N4", "1-Alarm 4 is Not Acknowledged"),
    Item(275, "L#E4", "1-Alarm 4 is Enabled"),
    Item(276, "L#OS2", "1-Alarms - Out of Service"),
    Item(277, "L#CC", "1-Configuration has Changed"),
    Item(278, "L#NA", "1-Unacknowledged Loop Event"),
    Item(279, "L#AE", "1-Active Loop Event"),
    Item(280, "L#NSS", "1-Not Ack'd STANDBY"),
    Item(281, "L#NOR", "1-Not Ack'd Override"),
    Item(282, "L#NEM", "1-Not Ack'd Emergency Man"),
    Item(283, "L#NHL", "1-Not Ack'd HI Setpoint Limit"),
    Item(284, "L#NLL", "1-Not Ack'd LO Setpoint Limit"),
    Item(285, "L#NU1", "1-Not Ack'd U1 Status"),
    Item(286, "L#NU2", "1-Not Ack'd U2 Status"),
    Item(287, "L#NW1", "1-Not Ack'd W1 Status"),
    Item(288, "L#NW2", "1-Not Ack'd W2 Status"),
    Item(289, "L#NW3", "1-Not Ack'd W3 Status"),
    Item(290, "L#NE1", "1-Not Ack'd E1 Status"),
    Item(291, "L#NE2", "1-Not Ack'd E2 Status"),
    Item(292, "L#NE3", "1-Not Ack'd E3 Status"),
    Item(293, "L#XAT", "1-Transfer Autotune Parameters"),
    Item(294, "L#PB1C", "PB1SQ Input MD"),
    Item(295, "L#PB2C", "PB2SW Input MD"),
};

// ---- Sequencer ----

constexpr CRowDef kSeqDynInt[] = {
    Item(191, "L#SSNI", "Sequencer Step No."),
    Item(192, "L#SNSI", "Sequencer Number of Steps"),
    Item(193, "L#SNGI", "Sequencer Number of Groups"),
    Item(194, "L#SNRI", "Sequencer Number of Recipes"),
    Item(195, "L#CRNI", "Current Recipe Number"),
    Item(196, "L#PCSW", "PCOM Block Status Word"),
    Item(197, "L#TACM", "Total Active Conditional Msgs"),
};

// Several of these values also occur as integers, but in another position: the number of steps is
// second in the integer table, at 192, and sixth here, at 1941. The nine reals end at offset 1948
// and leave room for one more in the block.
constexpr CRowDef kSeqDynReal[] = {
    Item(1931, "L#SSNF", "Sequencer Step No."),         Item(1933, "L#SAOF", "Sequencer Analog Output"),
    Item(1935, "L#SAEPF", "Step Analog End Point"),     Item(1937, "L#SRTF", "Step Remaining Time"),
    Item(1939, "L#SSTF", "Sequencer Step Time"),        Item(1941, "L#SNSF", "Sequencer Number of Steps"),
    Item(1943, "L#SNGF", "Sequencer Number of Groups"), Item(1945, "L#SNRF", "Sequencer Number of Recipes"),
    Item(1947, "L#CRNF", "Current Recipe Number"),
};

// The nine conditional messages have 16 characters, so they start eight registers apart: a at
// 5367, b at 5375, i at 5431. The recipe message follows at 5439 and ends at 5444, six registers
// short of the end of the block.
constexpr CRowDef kSeqString[] = {
    kLoopTag,
    Text(5357, "L#PMSG", 8, "Primary Message"),
    Text(5361, "L#SMSG", 12, "Secondary Message"),
    Text(5367, "L#CMSGa", 16, "Conditional Message a"),
    Text(5375, "L#CMSGb", 16, "Conditional Message b"),
    Text(5383, "L#CMSGc", 16, "Conditional Message c"),
    Text(5391, "L#CMSGd", 16, "Conditional Message d"),
    Text(5399, "L#CMSGe", 16, "Conditional Message e"),
    Text(5407, "L#CMSGf", 16, "Conditional Message f"),
    Text(5415, "L#CMSGg", 16, "Conditional Message g"),
    Text(5423, "L#CMSGh", 16, "Conditional Message h"),
    Text(5431, "L#CMSGi", 16, "Conditional Message i"),
    Text(5439, "L#RMSG", 12, "Recipe Message"),
};

// Every sequencer coil has an empty description; c = 256, 259 and 260 get
// no item.
constexpr CRowDef kSeqCoils[] = {
    Item(248, "L#HS", ""),  Item(249, "L#L", ""),         Item(250, "L#RSQ", ""),
    Item(251, "L#TC", ""),  Item(252, "L#CN", ""),        Item(253, "L#CM", ""),
    Item(254, "L#SSF", ""), Item(255, "L#SSB", ""),       Item(257, "L#CH", ""),
    Item(258, "L#SSC", ""), Item(261, "L#PB1", ""),       Item(262, "L#PB2", ""),
    Item(263, "L#PB3", ""), Alarm(264, "L#A1", "", "#1"), Item(265, "L#N1", ""),
    Item(266, "L#E1", ""),  Alarm(267, "L#A2", "", "#2"), Item(268, "L#N2", ""),
    Item(269, "L#E2", ""),  Alarm(270, "L#A3", "", "#3"), Item(271, "L#N3", ""),
    Item(272, "L#E3", ""),  Alarm(273, "L#A4", "", "#4"), Item(274, "L#N4", ""),
    Item(275, "L#E4", ""),  Item(276, "L#OS2", ""),       Item(277, "L#CC", ""),
    Item(278, "L#NA", ""),  Item(279, "L#AE", ""),
};

// ---- Analog indicator ----

constexpr CRowDef kAnalogDynInt[] = {
    Item(191, "L#P1I", "Process 1 (%)", kC9),
    Item(192, "L#P2I", "Process 2 (%)", kC9),
    Item(193, "L#P3I", "Process 3 (%)", kC9),
    Item(194, "L#P4I", "Process 4 (%)", kC9),
};

// The descriptions are empty, so the name alone tells these rows apart. L#P3F of loop 1 is at 20 +
// 1935 = 1955.
constexpr CRowDef kAnalogDynReal[] = {
    Item(1931, "L#P1F", ""),
    Item(1933, "L#P2F", ""),
    Item(1935, "L#P3F", ""),
    Item(1937, "L#P4F", ""),
};

// Pairs of minimum and maximum, L#Q1 to L#Q4 first and L#P1 to L#P4 after them. A pair takes four
// registers, and L#P2 is the sixth pair, so its minimum is at 3891 + 4 * 5 = 3911.
constexpr CRowDef kAnalogStaticReal[] = {
    Item(3891, "L#Q1MNF", ""), Item(3893, "L#Q1MXF", ""), Item(3895, "L#Q2MNF", ""), Item(3897, "L#Q2MXF", ""),
    Item(3899, "L#Q3MNF", ""), Item(3901, "L#Q3MXF", ""), Item(3903, "L#Q4MNF", ""), Item(3905, "L#Q4MXF", ""),
    Item(3907, "L#P1MNF", ""), Item(3909, "L#P1MXF", ""), Item(3911, "L#P2MNF", ""), Item(3913, "L#P2MXF", ""),
    Item(3915, "L#P3MNF", ""), Item(3917, "L#P3MXF", ""), Item(3919, "L#P4MNF", ""), Item(3921, "L#P4MXF", ""),
};

// The two groups step differently. The pairs of L#P1 to L#P4 are two texts of 6 characters, six
// registers, so they start at 5357, 5363 and so on. The pairs of L#Q1 to L#Q4 have 8 and 6
// characters, seven registers, and start at 5381, 5388, 5395 and 5402.
constexpr CRowDef kAnalogString[] = {
    kLoopTag,
    Text(5357, "L#P1T", 6, ""),
    Text(5360, "L#P1U", 6, ""),
    Text(5363, "L#P2T", 6, ""),
    Text(5366, "L#P2U", 6, ""),
    Text(5369, "L#P3T", 6, ""),
    Text(5372, "L#P3U", 6, ""),
    Text(5375, "L#P4T", 6, ""),
    Text(5378, "L#P4U", 6, ""),
    Text(5381, "L#Q1N", 8, ""),
    Text(5385, "L#Q1U", 6, ""),
    Text(5388, "L#Q2N", 8, ""),
    Text(5392, "L#Q2U", 6, ""),
    Text(5395, "L#Q3N", 8, ""),
    Text(5399, "L#Q3U", 6, ""),
    Text(5402, "L#Q4N", 8, ""),
    Text(5406, "L#Q4U", 6, ""),
};

// The alarm triples of processes 1 and 2 take 248 to 259, then four single coils follow, and
// processes 3 and 4 go on at 264. Because of that break no single formula gives the coil from the
// process number: alarm A is at 248, 254, 264 and 270 for processes 1 to 4.
constexpr CRowDef kAnalogCoils[] = {
    Alarm(248, "L#P1AA", "", "#1 A"),
    Item(249, "L#P1AN", ""),
    Item(250, "L#P1AE", ""),
    Alarm(251, "L#P1BA", "", "#1 B"),
    Item(252, "L#P1BN", ""),
    Item(253, "L#P1BE", ""),
    Alarm(254, "L#P2AA", "", "#2 A"),
    Item(255, "L#P2AN", ""),
    Item(256, "L#P2AE", ""),
    Alarm(257, "L#P2BA", "", "#2 B"),
    Item(258, "L#P2BN", ""),
    Item(259, "L#P2BE", ""),
    Item(260, "L#OS", ""),
    Item(261, "L#PB1", ""),
    Item(262, "L#PB2", ""),
    Item(263, "L#PB3", ""),
    Alarm(264, "L#P3AA", "", "#3 A"),
    Item(265, "L#P3AN", ""),
    Item(266, "L#P3AE", ""),
    Alarm(267, "L#P3BA", "", "#3 B"),
    Item(268, "L#P3BN", ""),
    Item(269, "L#P3BE", ""),
    Alarm(270, "L#P4AA", "", "#4 A"),
    Item(271, "L#P4AN", ""),
    Item(272, "L#P4AE", ""),
    Alarm(273, "L#P4BA", "", "#4 B"),
    Item(274, "L#P4BN", ""),
    Item(275, "L#P4BE", ""),
    Item(276, "L#OS1", ""),
    Item(277, "L#CC", ""),
    Item(278, "L#NA", ""),
    Item(279, "L#AE", ""),
};

// Every loop type's status block.
constexpr CRowDef kPcomStatusCoils[] = {
    Item(9069, "L#INIT_OK", "1-Init_OK"),
    Item(9070, "L#DFAIL", "1-DFAIL"),
    Item(9071, "L#RESET", "1-RESET"),
    Item(9072, "L#START", "1-START"),
    Item(9073, "L#RESTART", "1-RESTART"),
    Item(9074, "L#HOLD", "1-HOLD"),
    Item(9075, "L#PCOMP", "1-PCOMP"),
    Item(9076, "L#ABORT", "1-ABORT"),
    Item(9077, "L#READY", "1-READY"),
    Item(9078, "L#RUN", "1-RUN"),
    Item(9079, "L#HELD", "1-HELD"),
    Item(9080, "L#DONE", "1-DONE"),
    Item(9081, "L#ABORTED", "1-ABORTED"),
    Item(9085, "L#EMERG", "1-Emerg. Override"),
    Item(9086, "L#NotAck'dEO", "1-EO Not Ack'd"),
    Item(9087, "L#INTRLK", "1-INTRLK"),
    Item(9088, "L#NotAck'd IK", "1-IK Not Ack'd"),
    Item(9089, "L#FAILED", "1-FAILED"),
    Item(9090, "L#NotAck'dFD", "1-FD Not Ack'd"),
    Item(9099, "L#NotAck'dPCOM", "1-PCOM Event Not Ack'd"),
    Item(9100, "L#ACTIVEPCOM", "1-PCOM Event is Active"),
};

// These coils lie in a range of their own with a stride of 32, so loop 1 has 9101 to 9132. The
// rows skip offsets 9082 to 9084 and 9091 to 9098. The one table is used by all five subfolder
// lists, so a change here reaches each loop type.
constexpr CTableDef kPcomStatus = Table("Device %s, Loop %s\nAdding PCOM block status data...", 100, LOCATION_COIL,
                                        MODBUS_BOOL, 32, kPcomStatusCoils);

// A subfolder of a loop folder: its rows come from a table, or from a
// generator that builds them, or it stays empty.
using LoopGenerator = void (CItemGenerators::*)(CItemGenerators::Parent, LONG);
// At most one of table.rows and generator is set. AddLoop tests the table first, so an entry with
// both would never reach its generator. The name is a pointer to a literal, so nothing here is
// allocated or has to be freed.
struct CSubfolder {
    const char* name;
    CTableDef table;
    LoopGenerator generator;
};

// Copies the table definition, but its rows pointer still refers to the row array, which therefore
// needs static lifetime, as the constexpr arrays above have.
constexpr CSubfolder Rows(const char* name, const CTableDef& table)
{
    return {name, table, nullptr};
}
// The empty braces leave the table's rows pointer null, and AddLoop relies on that to get past the
// table to the generator. The generator has to be accessible from outside CItemGenerators, because
// the lists below take its address at namespace scope.
constexpr CSubfolder Built(const char* name, LoopGenerator generator)
{
    return {name, {}, generator};
}
// Null rows and a null generator keep the folder in the tree with nothing in it, as for the analog
// indicator's "Static Integer".
constexpr CSubfolder Empty(const char* name)
{
    return {name, {}, nullptr};
}

// The one list that needs no generator. Location and type belong to the whole table, so they have
// to fit its rows: LOCATION_COIL with MODBUS_BOOL, holding registers with the integer, real and
// string types. The strides have to match the kind of block too, since they decide where the next
// loop's rows go.
constexpr CSubfolder kControllerLoop[] = {
    Rows("Dynamic Integer", Table("Device %s, Loop %s\nAdding controller dynamic integer data...", 100,
                                  LOCATION_HOLDING_REGISTER, MODBUS_UINT, kDynIntStride, kControllerDynInt)),
    Rows("Variable Integer", Table("Device %s, Loop %s\nAdding controller variable integer data...", 100,
                                   LOCATION_HOLDING_REGISTER, MODBUS_UINT, kVarIntStride, kControllerVarInt)),
    Rows("Static Integer", Table("Device %s, Loop %s\nAdding controller static integer data...", 100,
                                 LOCATION_HOLDING_REGISTER, MODBUS_UINT, kStaticIntStride, kControllerStaticInt)),
    Rows("Dynamic Real", Table("Device %s, Loop %s\nAdding controller dynamic floating point data...", 100,
                               LOCATION_HOLDING_REGISTER, MODBUS_REAL, kDynRealStride, kControllerDynReal)),
    Rows("Variable Real", Table("Device %s, Loop %s\nAdding controller variable floating point data...", 100,
                                LOCATION_HOLDING_REGISTER, MODBUS_REAL, kVarRealStride, kControllerVarReal)),
    Rows("Static Real", Table("Device %s, Loop %s\nAdding controller static floating point data...", 100,
                              LOCATION_HOLDING_REGISTER, MODBUS_REAL, kStaticRealStride, kControllerStaticReal)),
    Rows("String", Table("Device %s, Loop %s\nAdding controller string data...", 100, LOCATION_HOLDING_REGISTER,
                         MODBUS_STRING, kStringStride, kControllerString)),
    Rows("Coils", Table("Device %s, Loop %s\nAdding controller coil data...", 100, LOCATION_COIL, MODBUS_BOOL,
                        kCoilStride, kControllerCoils)),
    Rows("PCOM Block Status", kPcomStatus),
};

// The computed subfolders hold rows numbered by step or by timer. The step masks are split over
// two of them, steps 1 to 5 in "Variable Integer" and 6 to 10 in "Static Integer", because five
// steps already fill the 30 registers of a block.
constexpr CSubfolder kSequencerLoop[] = {
    Rows("Dynamic Integer", Table("Device %s, Loop %s\nAdding sequencer dynamic integer data...", 100,
                                  LOCATION_HOLDING_REGISTER, MODBUS_UINT, kDynIntStride, kSeqDynInt)),
    Built("Variable Integer", &CItemGenerators::AddSeqVarIntItems),
    Built("Static Integer", &CItemGenerators::AddSeqStaticIntItems),
    Rows("Dynamic Real", Table("Device %s, Loop %s\nAdding sequencer dynamic floating point data...", 100,
                               LOCATION_HOLDING_REGISTER, MODBUS_REAL, kDynRealStride, kSeqDynReal)),
    Built("Variable Real", &CItemGenerators::AddSeqVarRealItems),
    Built("Static Real", &CItemGenerators::AddSeqStaticRealItems),
    Rows("String", Table("Device %s, Loop %s\nAdding sequencer string data...", 100, LOCATION_HOLDING_REGISTER,
                         MODBUS_STRING, kStringStride, kSeqString)),
    Rows("Coils", Table("Device %s, Loop %s\nAdding sequencer coil data...", 100, LOCATION_COIL, MODBUS_BOOL,
                        kCoilStride, kSeqCoils)),
    Rows("PCOM Block Status", kPcomStatus),
};

// The two variable subfolders are computed because their rows repeat for four processes.
constexpr CSubfolder kAnalogIndicatorLoop[] = {
    Rows("Dynamic Integer", Table("Device %s, Loop %s\nAdding analog indicator dynamic integer data...", 100,
                                  LOCATION_HOLDING_REGISTER, MODBUS_UINT, kDynIntStride, kAnalogDynInt)),
    Built("Variable Integer", &CItemGenerators::AddAnalogVarIntItems),
    Empty("Static Integer"),
    Rows("Dynamic Real", Table("Device %s, Loop %s\nAdding analog indicator dynamic floating point data...", 100,
                               LOCATION_HOLDING_REGISTER, MODBUS_REAL, kDynRealStride, kAnalogDynReal)),
    Built("Variable Real", &CItemGenerators::AddAnalogVarRealItems),
    Rows("Static Real", Table("Device %s, Loop %s\nAdding analog indicator static floating point data...", 100,
                              LOCATION_HOLDING_REGISTER, MODBUS_REAL, kStaticRealStride, kAnalogStaticReal)),
    Rows("String", Table("Device %s, Loop %s\nAdding analog indicator string data...", 100, LOCATION_HOLDING_REGISTER,
                         MODBUS_STRING, kStringStride, kAnalogString)),
    Rows("Coils", Table("Device %s, Loop %s\nAdding analog indicator coil data...", 100, LOCATION_COIL, MODBUS_BOOL,
                        kCoilStride, kAnalogCoils)),
    Rows("PCOM Block Status", kPcomStatus),
};

// "Dynamic Integer" is made but gets no rows; the other integer and real blocks have no entry at
// all.
constexpr CSubfolder kDiscreteIndicatorLoop[] = {
    Empty("Dynamic Integer"),
    Built("String", &CItemGenerators::AddDiscreteStringItems),
    Built("Coils", &CItemGenerators::AddDiscreteCoilItems),
    Rows("PCOM Block Status", kPcomStatus),
};

// The strings reach beyond the string block: AddPushbuttonStringItems places groups 5 to 8 in the
// loop's integer and real blocks, which no other entry of this list uses. A new subfolder for one
// of those blocks would have to keep clear of them.
constexpr CSubfolder kPushbuttonLoop[] = {
    Built("String", &CItemGenerators::AddPushbuttonStringItems),
    Built("Coils", &CItemGenerators::AddPushbuttonCoilItems),
    Rows("PCOM Block Status", kPcomStatus),
};

// The span refers to arrays of static lifetime, so it stays valid after the return. An unknown
// type gives an empty span, and AddLoop then makes the loop folder with nothing in it. A new loop
// type needs a list and a case here.
std::span<const CSubfolder> SubfoldersOf(LONG loopType)
{
    switch (loopType) {
    case LOOP_CONTROLLER: return kControllerLoop;
    case LOOP_SEQUENCER: return kSequencerLoop;
    case LOOP_ANALOG_INDICATOR: return kAnalogIndicatorLoop;
    case LOOP_DISCRETE_INDICATOR: return kDiscreteIndicatorLoop;
    case LOOP_PUSHBUTTON: return kPushbuttonLoop;
    default: return {};
    }
}

} // namespace

// Works from the top down: loop folder, subfolders, rows. The loop number goes into the folder's
// name and also reaches each table and generator, where it shifts the addresses. Nothing is
// returned, so a caller doesn't learn from this method that a folder is missing.
void CItemGenerators::AddLoop(Parent device, const std::string& loopTag, LONG loopNumber, LONG loopType)
{
    const std::string name = ReplaceLoopNumber(loopTag, loopNumber);
    AddGeneratorProgress("Device %s\nAdding loop %s", 0);
    Parent loopFolder = AddLoopFolder(device, name, loopType, loopNumber);
    // A loop folder that could not be stored gets nothing below it.
    if (loopFolder == nullptr) return;
    for (const CSubfolder& subfolder : SubfoldersOf(loopType)) {
        Parent folder = AddFolder(loopFolder, subfolder.name);
        // A subfolder that fails costs only its own rows; the loop goes on with the next one.
        if (folder == nullptr) continue;
        // An entry made by Empty fails both tests and leaves its folder bare. A table takes its
        // progress caption along to WriteTable, whereas a generator reports its progress itself.
        if (subfolder.table.rows != nullptr)
            WriteTable(folder, loopNumber, subfolder.table);
        else if (subfolder.generator != nullptr)
            (this->*subfolder.generator)(folder, loopNumber);
    }
}

// ---- Sequencer ----

void CItemGenerators::AddSeqStepMasks(Parent folder, LONG loop, const char* caption, int firstStep, LONG base)
{
    AddGeneratorProgress(caption, 0);
    // Five steps of three groups with two masks each make the 30 rows. The scope object lives
    // until the function returns, so it has to be declared before the first Row.
    CGeneratorScope scope(*this, folder, 30);
    for (int s = firstStep; s < firstStep + 5; ++s) {
        for (int g = 0; g <= 2; ++g) {
            // A step spans six registers and a group two, input mask first. With base 451 for loop
            // 1, step 3 group 2 gives 451 + 12 + 4 = 467 for the input mask and 468 for the output
            // mask. The step is counted from firstStep, so step 6 starts at the base of its own
            // block.
            const LONG c = base + 6 * (s - firstStep) + 2 * g;
            Row(folder, loop, LOCATION_HOLDING_REGISTER, c, MODBUS_UINT, 1, Format("L#S%03dG%1dI", s, g),
                Format("Step %d Group %d Input Mask", s, g));
            Row(folder, loop, LOCATION_HOLDING_REGISTER, c + 1, MODBUS_UINT, 1, Format("L#S%03dG%1dO", s, g),
                Format("Step %d Group %d Output Mask", s, g));
        }
    }
}

// Steps 1 to 5 fill the block exactly, for loop 1 from 451 to 480. A sixth step would fall into
// loop 2's block.
void CItemGenerators::AddSeqVarIntItems(Parent folder, LONG loop)
{
    AddSeqStepMasks(folder, loop, "Device %s, Loop %s\nAdding sequencer variable integer data...", 1,
                    kVarIntStride * loop + 421);
}

// Steps 6 to 10 go on in the static integer block. In loop 1 the last mask, the output of step 10
// group 2, is at 1201 + 24 + 4 + 1 = 1230, the end of the block.
void CItemGenerators::AddSeqStaticIntItems(Parent folder, LONG loop)
{
    AddSeqStepMasks(folder, loop, "Device %s, Loop %s\nAdding sequencer static integer data...", 6,
                    kStaticIntStride * loop + 1171);
}

void CItemGenerators::AddSeqVarRealItems(Parent folder, LONG loop)
{
    // The three timers of each kind: elapsed and remaining time.
    static constexpr const char* kKinds[] = {"DYT", "OST", "RCT", "ROT"};
    AddGeneratorProgress("Device %s, Loop %s\nAdding sequencer variable floating point data...", 0);
    CGeneratorScope scope(*this, folder, 100);
    for (int n = 1; n <= 3; ++n) {
        for (int k = 0; k < 4; ++k) {
            // Sixteen registers per timer number, four per kind, two per real. For loop 1, n = 2
            // and ROT (k = 3) that is 60 + 2391 + 16 + 12 = 2479 for the elapsed time and 2481 for
            // the remaining time. The order of kKinds is thus part of the address. The three timer
            // numbers use 48 of the 60 registers.
            const LONG c = kVarRealStride * loop + 2391 + 16 * (n - 1) + 4 * k;
            Row(folder, loop, LOCATION_HOLDING_REGISTER, c, MODBUS_REAL, 1, Format("L#%s%02dET", kKinds[k], n),
                Format("%s%02d Elapsed Time", kKinds[k], n));
            Row(folder, loop, LOCATION_HOLDING_REGISTER, c + 2, MODBUS_REAL, 1, Format("L#%s%02dRT", kKinds[k], n),
                Format("%s%02d Remaining Time", kKinds[k], n));
        }
    }
}

// Unlike the masks, all ten steps fit in one block: a time and an end point per step are two
// reals, so ten steps take 40 of the 60 registers.
void CItemGenerators::AddSeqStaticRealItems(Parent folder, LONG loop)
{
    AddGeneratorProgress("Device %s, Loop %s\nAdding sequencer static floating point data...", 0);
    CGeneratorScope scope(*this, folder, 100);
    for (int s = 1; s <= 10; ++s) {
        // For step 10 of loop 1 this gives 60 + 3891 + 36 = 3987 for the time and 3989 for the end
        // point.
        const LONG c = kStaticRealStride * loop + 3891 + 4 * (s - 1);
        Row(folder, loop, LOCATION_HOLDING_REGISTER, c, MODBUS_REAL, 1, Format("L#S%03dTIM", s),
            Format("Step %d Time Period", s));
        Row(folder, loop, LOCATION_HOLDING_REGISTER, c + 2, MODBUS_REAL, 1, Format("L#S%03dAEP", s),
            Format("Step %d Analog End Point", s));
    }
}

// ---- Analog indicator ----

void CItemGenerators::AddAnalogVarIntItems(Parent folder, LONG loop)
{
    AddGeneratorProgress("Device %s, Loop %s\nAdding analog indicator variable integer data...", 0);
    CGeneratorScope scope(*this, folder, 100);
    const LONG block = kVarIntStride * loop;
    // The registers are grouped by kind and not by process: eight limits, eight types, eight
    // priorities. That is why there are three loops over the processes. Within each run alarms A
    // and B alternate, and only the limits get a conversion.
    for (int p = 1; p <= 4; ++p) {
        // Limits take offsets 421 to 428. Process 3 of loop 1 has alarm A at 30 + 421 + 4 = 455
        // and alarm B at 456.
        const LONG c = block + 421 + 2 * (p - 1);
        Row(folder, loop, LOCATION_HOLDING_REGISTER, c, MODBUS_UINT, 1, Format("L#P%1dALI", p),
            Format("Process %d Alarm A Limit (%%)", p), kC9);
        Row(folder, loop, LOCATION_HOLDING_REGISTER, c + 1, MODBUS_UINT, 1, Format("L#P%1dBLI", p),
            Format("Process %d Alarm B Limit (%%)", p), kC9);
    }
    for (int p = 1; p <= 4; ++p) {
        // Types start right after the B limit of process 4, at 429. Process 3 of loop 1 has them
        // at 463 and 464.
        const LONG c = block + 429 + 2 * (p - 1);
        Row(folder, loop, LOCATION_HOLDING_REGISTER, c, MODBUS_UINT, 1, Format("L#P%1dATI", p),
            Format("Process %d Alarm A Type", p));
        Row(folder, loop, LOCATION_HOLDING_REGISTER, c + 1, MODBUS_UINT, 1, Format("L#P%1dBTI", p),
            Format("Process %d Alarm B Type", p));
    }
    for (int p = 1; p <= 4; ++p) {
        // Priorities end at offset 444, six registers before the end of the block.
        const LONG c = block + 437 + 2 * (p - 1);
        Row(folder, loop, LOCATION_HOLDING_REGISTER, c, MODBUS_UINT, 1, Format("L#P%1dAPI", p),
            Format("Process %d Alarm A Priority", p));
        Row(folder, loop, LOCATION_HOLDING_REGISTER, c + 1, MODBUS_UINT, 1, Format("L#P%1dBPI", p),
            Format("Process %d Alarm B Priority", p));
    }
}

void CItemGenerators::AddAnalogVarRealItems(Parent folder, LONG loop)
{
    AddGeneratorProgress("Device %s, Loop %s\nAdding analog indicator variable floating point data...", 0);
    CGeneratorScope scope(*this, folder, 100);
    const LONG block = kVarRealStride * loop;
    for (int p = 1; p <= 4; ++p) {
        // Two limits of two registers each make four per process, offsets 2391 to 2406 for the
        // four of them.
        const LONG c = block + 2391 + 4 * (p - 1);
        Row(folder, loop, LOCATION_HOLDING_REGISTER, c, MODBUS_REAL, 1, Format("L#P%1dALF", p),
            Format("Process %d Alarm A Limit", p));
        Row(folder, loop, LOCATION_HOLDING_REGISTER, c + 2, MODBUS_REAL, 1, Format("L#P%1dBLF", p),
            Format("Process %d Alarm B Limit", p));
    }
    // These reals follow the last limit directly. For loop 1 and q = 4 the address is 60 + 2407 +
    // 6 = 2473.
    for (int q = 1; q <= 4; ++q)
        Row(folder, loop, LOCATION_HOLDING_REGISTER, block + 2407 + 2 * (q - 1), MODBUS_REAL, 1, Format("L#Q%dF", q),
            "");
}

// ---- Discrete indicator ----

void CItemGenerators::AddDiscreteStringItems(Parent folder, LONG loop)
{
    AddGeneratorProgress("Device %s, Loop %s\nAdding discrete indicator string data...", 0);
    CGeneratorScope scope(*this, folder, 36);
    const LONG block = kStringStride * loop;
    // The same row as kLoopTag, with the address worked out by hand. Its 12 characters end at
    // offset 5356, just before the first input tag.
    Row(folder, loop, LOCATION_HOLDING_REGISTER, block + 5351, MODBUS_STRING, 12, "L#TAG", "Loop Tag");
    // The name has the input as one hex digit, the description has it in decimal. In loop 1, i =
    // 10 gives L#IAT, "Input 10 Tag", at 100 + 5357 + 30 = 5487. Three registers hold the 6
    // characters of a tag.
    for (int i = 0; i < 16; ++i)
        Row(folder, loop, LOCATION_HOLDING_REGISTER, block + 5357 + 3 * i, MODBUS_STRING, 6, Format("L#I%01XT", i),
            Format("Input %d Tag", i));
}

void CItemGenerators::AddDiscreteCoilItems(Parent folder, LONG loop)
{
    AddGeneratorProgress("Device %s, Loop %s\nAdding discrete indicator coil data...", 0);
    CGeneratorScope scope(*this, folder, 50);
    const LONG block = kCoilStride * loop;
    // Three runs of 16 coils fill the block: in loop 1 inputs take 296 to 311, status 312 to 327
    // and outputs 328 to 343. With the two pushbutton rows at the end that makes the 50 rows named
    // for the scope.
    for (int i = 0; i < 16; ++i)
        Row(folder, loop, LOCATION_COIL, block + 248 + i, MODBUS_BOOL, 1, Format("L#D%1XI", i),
            Format("Discrete %1X Input 1-ON 0-OFF", i));
    for (int i = 0; i < 16; ++i)
        Row(folder, loop, LOCATION_COIL, block + 264 + i, MODBUS_BOOL, 1, Format("L#D%1XS", i),
            Format("Discrete %1X Status 1-Auto 0-Manual", i));
    for (int i = 0; i < 16; ++i)
        Row(folder, loop, LOCATION_COIL, block + 280 + i, MODBUS_BOOL, 1, Format("L#D%1XO", i),
            Format("Discrete %1X Output 1-ON 0-OFF", i));
    // The pushbutton inputs lie outside the loop's coil block.
    Row(folder, loop, LOCATION_COIL, 16 * loop + 8685, MODBUS_BOOL, 1, "L#PB1", "PB1SW Input MD");
    // These coils step by 16 per loop, not by kCoilStride. Loop 1 has 8701 and 8702, loop 25 has
    // 9085 and 9086, still below the first PCOM status block at 9101.
    Row(folder, loop, LOCATION_COIL, 16 * loop + 8686, MODBUS_BOOL, 1, "L#PB2", "PB2SW Input MD");
}

// ---- Pushbutton ----

void CItemGenerators::AddPushbuttonStringItems(Parent folder, LONG loop)
{
    // The order of the entries is the order of the registers, since the address moves on by one
    // text per entry. Moving an entry would put names on the wrong registers.
    static constexpr struct {
        const char* name;
        const char* description;
    } kTexts[] = {
        {"Tag", "Tag"},
        {"P1T", "PB1 Tag"},
        {"P2T", "PB2 Tag"},
        {"SAT", "Switch Position A Tag"},
        {"SMT", "Switch Position M Tag"},
        {"F1T", "Feedback 1 Tag"},
        {"F0T", "Feedback 0 Tag"},
    };
    AddGeneratorProgress("Device %s, Loop %s\nAdding pushbutton string data...", 0);
    CGeneratorScope scope(*this, folder, 36);
    Row(folder, loop, LOCATION_HOLDING_REGISTER, kStringStride * loop + 5351, MODBUS_STRING, 12, "L#TAG", "Loop Tag");
    // Groups 1 to 4 fill the string block; 5 and 6 lie in the integer
    // blocks, 7 and 8 one after the other in the variable real block.
    LONG address = 0;
    // Seven texts of three registers make 21 per group. That fits once into a 30-register integer
    // block and twice into the 60 registers of the variable real block.
    for (int g = 1; g <= 8; ++g) {
        // In loop 1 the first four groups start at 5457, 5478, 5499 and 5520.
        if (g <= 4) address = kStringStride * loop + 5357 + 21 * (g - 1);
        if (g == 5) address = kVarIntStride * loop + 421;
        if (g == 6) address = kStaticIntStride * loop + 1171;
        // Group 8 has no line of its own: it goes on from the address that group 7 left. In loop 1
        // group 7 starts at 2451 and group 8 at 2451 + 21 = 2472, so the groups have to run in
        // ascending order.
        if (g == 7) address = kVarRealStride * loop + 2391;
        for (const auto& text : kTexts) {
            Row(folder, loop, LOCATION_HOLDING_REGISTER, address, MODBUS_STRING, 6, Format("L#G%1d%s", g, text.name),
                Format("Group %d %s", g, text.description));
            // Three registers for the 6 characters passed to Row; the two figures have to change
            // together.
            address += 3;
        }
    }
}

void CItemGenerators::AddPushbuttonCoilItems(Parent folder, LONG loop)
{
    // Entry order is coil order here as well, four coils to a group.
    static constexpr struct {
        const char* name;
        const char* description;
    } kCoils[] = {
        {"P1", "Press PB1"},
        {"P2", "Press PB2"},
        {"S3", "Auto/Man Switch"},
        {"FS", "Feedback Status"},
    };
    AddGeneratorProgress("Device %s, Loop %s\nAdding pushbutton coil data...", 0);
    CGeneratorScope scope(*this, folder, 32);
    // Set once and then counted up through all eight groups, so a row left out would shift those
    // after it. In loop 1, FS of group 2 is at 296 + 4 + 3 = 303, and the 32 coils end at 327.
    LONG address = kCoilStride * loop + 248;
    for (int g = 1; g <= 8; ++g) {
        for (const auto& coil : kCoils)
            Row(folder, loop, LOCATION_COIL, address++, MODBUS_BOOL, 1, Format("L#G%1d%s", g, coil.name),
                Format("Group %1d - %s", g, coil.description));
    }
}

} // namespace configauto
