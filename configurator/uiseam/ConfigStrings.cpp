/*
 * Turns numeric ids into the texts the user reads and fills the insertion places in them.
 * LoadConfigString asks the language map by id, then finds the id in the built-in table by binary
 * search and offers its English text to the lookup function, keeping the English when that has no
 * translation. FormatConfigString loads a text this way and hands it to FormatInsertions. The two
 * setters replace the upper layers and raise a shared generation number, so a caller that keeps
 * loaded texts can tell when to load them again.
 */
#include "configurator/uiseam/ConfigStrings.h"

#include <algorithm>
#include <array>
#include <utility>

namespace configuiseam {
namespace {

// One row of the built-in table. Rows hold only a number and a pointer to a literal, so the whole
// table is a compile-time constant that the static_assert below can check.
struct CStringEntry {
    // The search key. Gaps are allowed, as between 205 and 207, and an id that falls into one
    // counts as unknown.
    UINT id;
    // Points to a literal, so it lives as long as the program. Tabs and line breaks belong to the
    // text: nothing here splits a menu text from its shortcut or a file filter into its parts.
    const char* text;
};

// Sorted by id.
constexpr CStringEntry kStrings[] = {
    {100, "OLE initialization failed.  Make sure that the OLE libraries are the correct version."},
    {128,
     "Velmora Configurator\n\nVelmora Configurator\n\n\nVelmoraConfigurator.Document\nVelmoraConfigurator Document"},
    {201, "Device\tCtrl+D"},
    {202, "Delay"},
    {203, "Data Item\tCtrl+I"},
    {204, "OPC Data Access Server"},
    {205, "TCP Port"},
    {207, "Device Parameter\tCtrl+P"},
    {208, "Simple Template Folder"},
    {209, "Parameterized Template Folder"},
    {210, "Data Item"},
    {300, "Name"},
    {306, "Unit Identifier"},
    {307, "Type"},
    {310, "Low EU"},
    {311, "High EU"},
    {312, "Low IR"},
    {313, "High IR"},
    {314, "Low Clamp"},
    {315, "High Clamp"},
    {316, "Write 0xxxx Max"},
    {317, "Write 4xxxx Max"},
    {318, "Read 0xxxx Max"},
    {319, "Read 4xxxx Max"},
    {320, "Read 3xxxx Max"},
    {321, "Read 2xxxx Max"},
    {322, "Amplitude"},
    {323, "Number of steps"},
    {324, "Phase"},
    {325, "Ratio"},
    {326, "Position"},
    {332, "Max. merge bits"},
    {333, "Max. merge words"},
    {334, "Parameters"},
    {335, "Read timeout"},
    {336, "Write timeout"},
    {337, "Manual"},
    {338, "Manual value"},
    {339, "Simulation signal"},
    {340, "Conversion"},
    {341, "Location type"},
    {342, "Starting address"},
    {343, "Bit field"},
    {344, "Bit number"},
    {345, "Bit count"},
    {346, "Modbus type"},
    {347, "Data length"},
    {348, "EU Units"},
    {349, "Description"},
    {350, "Close label"},
    {351, "Open label"},
    {352, "Default display"},
    {353, "Foreground color"},
    {354, "Background color"},
    {355, "Blink"},
    {356, "BMP File"},
    {357, "Sound File"},
    {358, "HTML File"},
    {359, "AVI File"},
    {360, "Period"},
    {361, "Word Swap"},
    {362, "Swap Bits"},
    {363, "IP Address"},
    {381, "Read count"},
    {382, "Random"},
    {383, "Ramp"},
    {384, "Sine"},
    {385, "Square"},
    {386, "Triangle"},
    {387, "Step"},
    {388, "Write count"},
    {390, "None"},
    {391, "Linear"},
    {392, "Square root"},
    {400, "Custom"},
    {401, "184"},
    {402, "384"},
    {403, "484"},
    {404, "584"},
    {405, "584L"},
    {406, "884"},
    {407, "984"},
    {408, "Micro 84"},
    {409, "Quantum"},
    {410, "Tarvex"},
    {411, "Other (any)"},
    {420, "Coil (bit, r/w)"},
    {421, "Input (bit, ro)"},
    {422, "Input register (word, ro)"},
    {423, "Holding register (word, r/w)"},
    {425, "None"},
    {426, "Clamp on EU"},
    {427, "As specified"},
    {428, "BOOL"},
    {429, "INT"},
    {430, "UINT"},
    {431, "DINT"},
    {432, "UDINT"},
    {433, "REAL"},
    {434, "STRING"},
    {435, "Enable"},
    {436, "Dig. Value"},
    {437, "Text"},
    {438, "Severity"},
    {439, "Deadband"},
    {440, "HiHi Val."},
    {441, "Hi Val."},
    {442, "LoLo Val."},
    {443, "Lo Val."},
    {444, "HiHi Enable"},
    {445, "Hi Enable"},
    {446, "Lo Enable"},
    {447, "LoLo Enable"},
    {448, "HiHi message body"},
    {449, "Hi message body"},
    {450, "Lo message body"},
    {451, "LoLo message body"},
    {452, "HiHi Severity"},
    {453, "Hi Severity"},
    {454, "Lo Severity"},
    {455, "LoLo Severity"},
    {456, "Limit Alarm Def."},
    {457, "Digital Alarm Def."},
    {458, "Generate Alarms"},
    {459, "Message Prefix"},
    {460, "Update rate (ms)"},
    {461, "HiHi Req. Ack."},
    {462, "Hi Req. Ack."},
    {463, "Lo Req. Ack."},
    {464, "LoLo Req. Ack."},
    {465, "RTN Enable"},
    {466, "RTN Message body"},
    {467, "Req. Ack."},
    {480, "Device Parameters"},
    {481, "Timeout to suspend"},
    {482, "Suspend period"},
    {483, "Vector"},
    {484, "Number of elements"},
    {2000, "Clamping"},
    {2001, "Simulate"},
    {2002, "Use conversion"},
    {2003, "Can't initialize new database"},
    {2004, "Options"},
    {2005, "Auto Config - Phase 1 of 3"},
    {2006, "Auto Config - Phase 2 of 3"},
    {2007, "Auto Config - Phase 3 of 3"},
    {2008, "Loop type"},
    {2009, "Loop number"},
    {2010, "None"},
    {2011, "Controller"},
    {2012, "Sequencer"},
    {2013, "Analog Indicator"},
    {2014, "Discrete Indicator"},
    {2015, "Pushbutton"},
    {2016, "CSV Import - Phase 1 of 2"},
    {2017, "CSV Import - Phase 2 of 2"},
    {2018, "Can't open rowset for table %1."},
    {2019, "Can't insert new record '%1' into table '%2'."},
    {2020, "Use Simple Template"},
    {2021, "Simple Template"},
    {2022, "Use Parameterized Template"},
    {2023, "Parameterized Template"},
    {2029, "No template is selected. Please choose a template and try again."},
    {2030, "Starting Address Base"},
    {2031, "Starting Address Offset"},
    {40014, "Nothing to insert.\nNothing"},
    {40015, "(nothing)"},
    {40053, "Import XML File"},
    {40054, "XML Files (*.xml)\t*.XML\tAll Files (*.*)\t*.*\t"},
    {40055, "Failed to load the specified XML file."},
    {40056, "Failed to create the XML Schema component."},
    {40057, "The specified XML file is not valid."},
    {40058, "Validate XML File"},
    {40059, "The specified XML file passed validation."},
    {40060, "Export XML File"},
    {40061, "Export XML Schema"},
    {40062, "Failed to export XML file."},
    {40063, "Failed to export XML schema"},
    {40064, "XML file has been imported."},
    {40065, "Configuration data has been exported."},
    {40066, "XML schema has been exported."},
    {40067, "The export was cancelled; no file was written or changed."},
    {40068, "\nItem '%1'"},
    {40100, "Sort Icons by '%1'.\nSort by '%1'."},
    {40101, "Show or hide column '%1'.\nToggle column."},
    {40102, "Insert New '%1'.\nNew '%1'"},
    {40300, "The selected language translation is not available."},
    {40301, "The selected language resource is too old.\nPlease obtain an updated version of the file:\n%1"},
    {40310, "No Error."},
    {40311, "Can't read header data from file '%1'."},
    {40312, "File '%1' has invalid structure. "},
    {40313, "Can't convert value(s) from file '%1'. "},
    {40314, "Text files (*.csv)\n*.csv\nText files (*.txt)\n*.txt\nAll files (*.*)\n*.*\n\n"},
    {40315, "Text files (*.csv)\n*.csv\nText files (*.txt)\n*.txt\n\n"},
    {40316, "csv"},
    {40500, "Digital Alarm Definition"},
    {40501, "Limit Alarm Definition"},
    {40502, "Folder\tCtrl+F"},
    {40503, "Conversion\tCtrl+E"},
    {40504, "Simulation Signal\tCtrl+L"},
    {40505, "Conversions"},
    {40506, "Simulation Signals"},
    {40507, "Alarm Definitions"},
    {40508, "Address Space"},
    {40509, "Templates"},
    {50000, "An error occurred.  However, no specific error information was available."},
    {50001, "Can't save database as file '%1'."},
    {50002, "Can't connect to data source '%1'."},
    {50003, "Can't use file '%1' (wrong file type). "},
    {50004, "Can't use file '%1'.\nDo you want to select different one ?"},
    {50005, "Can't get tables information."},
    {50006, "Missing table '%1'."},
    {50007, "Missing column '%1' in table '%2'."},
    {50008, "Can't save file %1: The destination file is the same as the source file."},
    {50009, "Filename '%1' contains extension which is not allowed.\n\nDo you want to change it ?"},
    {50010, "Unspecified error"},
    {50011, "No aplication error message available. To get more information about OLEDB error see details."},
    {50013, "Can't open rowset."},
    {50014, "Can't move to next record."},
    {50015, "Can't get new ID from sequence '%1'."},
    {50016, "Can't create new sequence '%1'."},
    {50017, "%1 with the name you specified already exists. Specify a different %1 name."},
    {50018, "Undefined error."},
    {50019, "Can't convert VARIANT value ( %3 ) from type '%1' to '%2':"},
    {50020, "Can't find field '%1' in the table '%2'."},
    {50021, "Lookup Error"},
    {50022, "Can't delete %1 '%2'."},
    {50023, "Value in field '%1' is required."},
    {50024, "Can't connect to OPC server."},
    {50025, "Can't find OLEDB provider '%1'. Make sure that the provider is properly installed on this machine."},
    {50026, "Can't find OLEDB provider specified in file '%1'. Make sure that datalink file contain existing OLEDB "
            "provider name."},
    {50027, "Database template file '%1' doesn't exist. Configurator is not properly installed. Check your "
            "installation and try again."},
    {50028, "Datasource '%1' has invalid structure. Details:\n"},
    {50029, "Can't open configuration database '%1' for writing.\n\nDo you want to open it in Read Only mode?"},
    {50030, "Multiplying..."},
    {50031, "Copying..."},
    {50032, "Moving..."},
    {50033, "Exporting..."},
    {50034, "Importing..."},
    {50035, "Deleting..."},
    {50036, "Updating..."},
    {50037, "Preparing..."},
    {50038, "Reading source data..."},
    {50040, "Inserting '%1'"},
    {50041, "From: '%1'\nTo: '%2'"},
    {50042, "Deleting '%1'"},
    {50043, "Updating '%1'"},
    {50044, "Preparing for import from the file '%1'."},
    {50045, "Reading '%1'"},
    {50050, "None of the checkboxes \"Add New Item\" and \"Update existing items\" is not checked. Please select at "
            "least one of them."},
    {50051, "No delimiter specified. Please specify the delimiter character and try again."},
    {50052, "Confirm CSV import proceeding"},
    {50053, "Line #"},
    {50054, "Item Location"},
    {50055, "Item Name"},
    {50056, "Action "},
    {50057, "Error Description"},
    {50058, "Rejected"},
    {50059, "Inserted"},
    {50060, "Updated"},
    {50061, "Rejected - Error Occurred"},
    {50062, "Rejected - Item doesn't exist"},
    {50063, "Rejected - Item already exists"},
    {50064, "Rejected - Invalid location path"},
    {50072, "Can't convert value from field '%1'."},
    {50075, "Not enought free disk space to create temporary file(s). "},
    {50076, "Can't compact database '%1':"},
    {50079, "Database '%1' has been successfuly compacted/repaired.\n\nSize before compacting: \t%2 KB\nSize after "
            "compacting: \t%3 KB"},
    {50080,
     "Not enought free disk space to create backup file. Do you want to proceed with compacting without creating "
     "backup copy of the compacted database?"},
    {50081, "Can't create backup copy of database '%1'. Details:"},
    {50200, "The data (%1) has been changed.\n\nDo you want to save the changes ?"},
    {50201, "&Details <<"},
    {50202, "&Details >>"},
    {50203, "Save New MS Access Database"},
    {50204, "%1 '%2' is not empty.\n\nAre you sure you want to delete it ?"},
    {50205, "Are you sure you want to delete %1 '%2' ?"},
    {50206, "Are you sure you want to delete these %1 items ?"},
    {50207, "Can't insert %1 '%2'."},
    {50208, "Can't update %1 '%2'."},
    {50209, "Edited Item has been changed outside of dialog view. Do you want to reload new data ?"},
    {50210, "Yes"},
    {50211, "No"},
    {50212, "No active database has been set. Active database is the database that the server will load when "
            "started.\n\nCurrently edited database is:\n'%1'.\n\nDo you want to set edited database as active "
            "database ?"},
    {50213, "Current active database is:\n'%1'.\nActive database is the database that the server will load when "
            "started.\n\nCurrently edited database is:\n'%2'.\n\nDo you want to set edited database as active "
            "database ?"},
    {50214, "%1 items have been successfuly inserted."},
    {50215, "%1 item has been successfuly inserted."},
    {50216, "%1 error(s) occurred."},
    {50217, "Can't insert item '%1'."},
    {50218, "\nProceed with multiplying ?"},
    {50219, "%1 name contain invalid character(s)."},
    {50220, "Copy_of_"},
    {50221, "Copy_%1_of_"},
    {50222, "Source: '%1'\nDestination: '%2'\n\n"},
    {50224, "Can't create whole source structure in the destination."},
    {50225, "The destination database has diferent structure than the source database."},
    {50226, "An unspecified error occured."},
    {50227, "An error occured while inserting record to the destination database."},
    {50228, "Can't move source to destination. "},
    {50229, "Can't copy source to destination. "},
    {50230, "\n\nDo you want to proceed moving ?"},
    {50231, "\n\nDo you want to proceed copying ?"},
    {50232, "Source database: '%1'\n"},
    {50234, "The destination item is the same as the source item."},
    {50235, "The destination item is a subitem of source item."},
    {50236, "999999 Object(s) selected "},
    {50237, "%1 Object(s)"},
    {50238, "%1 Object(s) selected"},
    {50240, "<empty>"},
    {50241, "Document data is being edited and language support requests reloading them. Do you want to load new "
            "language and lose the changes?"},
    {50242, "Document data is being edited and you have requested to reload them. Do you want to proceed with "
            "reloading and lose the changes?"},
    {50243, "Document data in the subtree is being edited and you have requested to reload them. Do you want to "
            "proceed with reloading and lose the changes?"},
    {50244, "READ ONLY"},
    {50245, "Configuration database is connected in READ ONLY mode."},
    {50246, "Can't make active. Details:\nFailed to update registry database."},
    {50251, "Item ID"},
    {50252, "Value"},
    {50253, "Quality"},
    {50254, "Subquality"},
    {50255, "Limit"},
    {50256, "Timestamp"},
    {50257, "%1 (not available)"},
    {50258, "NA"},
    {50259, "N/A"},
    {50260, "???"},
    {50261, "Can't update monitor state for the %1  '%2'."},
    {50262, "Can't add/remove the %1  '%2' into/from OPC DA group."},
    {50267, "Bad"},
    {50268, "Uncertain"},
    {50269, "Good"},
    {50272, "Non-specific"},
    {50275, "Configuration Error"},
    {50276, "Not Connected"},
    {50277, "Device Failure"},
    {50278, "Sensor Failure"},
    {50279, "Last Known Value"},
    {50280, "Comm Failure"},
    {50281, "Out of Service"},
    {50285, "Last Usable Value"},
    {50286, "Sensor not Accurate"},
    {50287, "Engineering Units Exceeded"},
    {50288, "Sub-normal"},
    {50290, "Local Override"},
    {50292, "Bad timestamp"},
    {50293, "LowerBound = %ld"},
    {50294, "Multidimensional Array"},
    {50295, "Not Limited"},
    {50296, "Low Limited"},
    {50297, "High Limited"},
    {50298, "Constant"},
    {50310, "Item Location"},
    {50311, "An error occured. Do you want to proceed import ?"},
    {50312, "Location path doesn't exists."},
    {50314, "Can't import record from line %1. "},
    {50315, "Can't open error log file: \n"},
    {50316, "Can't import data:\n"},
    {50317, "Can't export data:\n"},
    {50318, "Can't create or open error log file:\n"},
    {50319, "The error log file is the file being imported."},
    {50320, "%1 item(s) have been exported into file '%2\"."},
    {50330, "Text files (*.txt)\n*.txt\nAll files (*.*)\n*.*\n\n"},
    {50331, "txt"},
    {50340, "True (1)"},
    {50341, "False (0)"},
    {50350, "mdb"},
    {50351, "Microsoft Access Databases"},
    {50352, "udl"},
    {50353, "Microsoft Data Link Files"},
    {50356, "Microsoft Access Databases (*.mdb)\n*.mdb\nAll Files (*.*)\n*.*\n\n"},
    {50357, "Compact/Repair Microsoft Access Database"},
    {50358, "Failed to create new configuration database '%1'. Details:\n"},
    {50359, "Failed to save configuration database '%1'. Details:\n"},
    {50360, "Name"},
    {50361, "Value"},
    {50362, "True"},
    {50363, "False"},
    {50374, "Can't export data from table '%1'.\n"},
    {50380, "<Not Assigned>"},
    {50381, "Error reading %1 subitems (%2):"},
    {50382, "Details: %1"},
    {50383, "Pass #%1\nElement '%2'"},
    {50384, "Value in field '%1' must be between %2 and %3."},
    {50400, "Column(s) missing: %2\nIn table: %1"},
    {50401, "Table(s) missing: %1"},
    {50402, "Can't read version information."},
    {50405, "Database structure is invalid."},
    {50406, "Database version is too new. Please upgrade the configurator and try again."},
    {50407, "Database is too old and conversion is not available."},
    {50408, "Can't connect datasource '%1'.\n"},
    {50410, "Database structure in datasource '%1' has been successfuly upgraded."},
    {50411, "Can't create version table."},
    {50412, "Can't update version table."},
    {50413, "Can't upgrade database structure."},
    {50414, "Low EU >= High EU"},
    {50415, "The database structure in datasource '%1' is out-of-date. To upgrade it, click OK."},
    {50416, "%1 errors occurred; each is listed in the details. The first:\n"},
    {57344, "Velmora Configurator"},
    {61443, "Untitled"},
    {61446, "an unnamed file"},
    {61704, "Internal application error."},
    {61712, "Please enter an integer."},
    {61713, "Please enter a number."},
    {61714, "Please enter an integer between %1 and %2."},
    {61716, "Please enter no more than %1 characters."},
    {61719, "Please enter a positive integer."},
    {61728, "Unexpected file format."},
};

// Both binary searches rely on this order; a misplaced row could make ids impossible to find, so
// it stops the build instead. Putting 206 after 207, for example, fails the check. Equal
// neighbours pass, and a search then stops at the first of them, so look for an existing row
// before adding an id.
static_assert(std::is_sorted(std::begin(kStrings), std::end(kStrings),
                             [](const CStringEntry& a, const CStringEntry& b) { return a.id < b.id; }));

// First layer, keyed by id. It may hold ids that the built-in table lacks, and those are found
// too. It can also give 390, 425 and 2010 different words, though all three are "None" in English.
std::map<UINT, std::string> g_language;
// Second layer, keyed by the English text and empty until one is set. Ids with the same English
// text put the same question to it, and editing a built-in text changes the key it is asked for.
LanguageLookup g_lookup;
// Raised by both setters and by nothing else. Compare it for equality only: it does not say which
// layer changed, and being unsigned it wraps to 0 after its largest value.
unsigned g_generation = 0;

} // namespace

// Replaces the whole map and merges nothing: an id that only the old map had falls back to the
// lookup or the English text. An empty map clears this layer alone, so a lookup that is set goes
// on translating.
void SetLanguageTexts(std::map<UINT, std::string> texts)
{
    g_language = std::move(texts);
    ++g_generation;
}

// An empty function takes this layer out again. The function is kept and called during later
// loads, so whatever it refers to must stay alive until it is replaced.
void SetLanguageLookup(LanguageLookup lookup)
{
    g_lookup = std::move(lookup);
    // Counts the setting of a function, not its answers. If an installed lookup begins to answer
    // differently, the generation stays the same until the lookup is set again.
    ++g_generation;
}

unsigned LanguageGeneration()
{
    return g_generation;
}

// Goes straight to the built-in table, past the language map and the lookup, so its result is the
// same in every language and does not depend on the generation. An id known only to the language
// map gives an empty string here.
std::string LoadEnglishString(UINT id)
{
    // Finds the first row whose id is not below the wanted one, which need not be a match: a
    // search for 206 stops at the row of 207.
    auto it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                               [](const CStringEntry& e, UINT key) { return e.id < key; });
    // The end test must come first, because there is no row to read past the last one. A search
    // for 61729 ends there, while 206 stops at a row with another id; both give an empty string.
    return it == std::end(kStrings) || it->id != id ? std::string() : std::string(it->text);
}

// The language map is asked first, even for ids the table lacks; after that the table alone
// decides whether the id is known, and the lookup can change only the words. The result thus tells
// an unknown id from a known one whose text is empty.
bool LoadConfigString(UINT id, std::string& text)
{
    // An entry wins by being present, even with an empty text, and the caller then gets that empty
    // text. For the fallback to work, an id without a translation must be left out of the map.
    if (auto found = g_language.find(id); found != g_language.end()) {
        text = found->second;
        return true;
    }
    auto it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                               [](const CStringEntry& e, UINT key) { return e.id < key; });
    if (it == std::end(kStrings) || it->id != id) {
        // A caller may reuse one string for several ids; clearing it keeps the text of an earlier
        // id from passing as the answer for this one.
        text.clear();
        return false;
    }
    // The test for an empty function comes first, since calling an empty std::function throws
    // std::bad_function_call. The lookup writes straight into text, so when it answers false the
    // assignment also overwrites whatever it may have left there. If it has nothing for "Ramp", id
    // 383 gives "Ramp".
    if (!g_lookup || !g_lookup(it->text, text)) text = it->text;
    // True also when the English text had to stand in: it says that the id is known, not that it
    // is translated.
    return true;
}

std::string LoadConfigString(UINT id)
{
    std::string text;
    // The result can be dropped because a failed load leaves text empty. Callers of this form
    // can't tell an unknown id from an empty text.
    LoadConfigString(id, text);
    return text;
}

// Builds the result in one pass from left to right. Inserted text is not scanned again, so a file
// name "a%2.csv" given as s1 keeps its "%2". Places may stand in any order and repeat: the text of
// 50017 takes s1 twice, and that of 50400 uses "%2" before "%1".
std::string FormatInsertions(const std::string& pattern, const char* s1, const char* s2, const char* s3)
{
    const char* inserts[] = {s1, s2, s3};
    std::string out;
    out.reserve(pattern.size());
    // Going byte by byte suits UTF-8: the bytes of a multi-byte character are all 0x80 or above,
    // so none of them can be taken for "%" or a digit.
    for (size_t i = 0; i < pattern.size(); ++i) {
        // The length test guards the read of the next character, so a "%" at the very end is
        // copied as it is. Other sequences pass through unchanged, such as "%ld" in "LowerBound =
        // %ld". Only one digit is read, so "%10" gives s1 followed by "0". There is no escape
        // either: "%%1" gives "%" followed by s1.
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '3') {
            // Turns the digit into an index: '2' - '1' is 1, which picks s2. The range test above
            // keeps it within 0 to 2.
            const char* s = inserts[pattern[i + 1] - '1'];
            // Appending a null pointer to a std::string is undefined, so it is passed over. The
            // place itself still disappears: "Deleting '%1'" becomes "Deleting ''".
            if (s) out += s;
            // Moves onto the digit, and the loop's own increment then moves past it. Without this
            // the digit would be copied too, and "%1" with "Delay" would give "Delay1".
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// The text is loaded in the current language before anything is inserted, so a translation may
// order its places differently. The insertions are taken as given and not translated. In English,
// id 50384 with "Delay", "0" and "100" gives "Value in field 'Delay' must be between 0 and 100."
std::string FormatConfigString(UINT id, const char* s1, const char* s2, const char* s3)
{
    return FormatInsertions(LoadConfigString(id), s1, s2, s3);
}

} // namespace configuiseam
