/*
 * Keeps the main window's commands as constant tables and turns two of them into wx objects.
 * BuildMainMenuBar walks the flat menu lines from top to bottom, rebuilds the tree from their
 * depths, translates the captions as it goes, and then takes out what the standard edition lacks.
 * BuildMainAccelerators turns the key table into wx entries. Menus, keys and toolbars are tied
 * together by command ids alone, so an id changed in one table has to be changed in the others as
 * well.
 */
#include "configurator/app/common/MenuTable.h"

#include <wx/accel.h>
#include <wx/log.h>
#include <wx/menu.h>

#include "configurator/app/common/AppIds.h"
#include "configurator/app/common/LanguageResources.h"

namespace configapp {

// The order of the lines is the structure of the menu: a deeper line goes into the nearest popup
// above it that is one level shallower. BuildMainMenuBar removes entries by position, so a line
// added to or taken from "&File" above "&Corvello", or "&Edit" above "&Auto Config...", means
// changing the positions there. The table is built on the first call and then kept.
const std::vector<MENU_LINE>& MainMenuTable()
{
    static const std::vector<MENU_LINE> table = {
        {0, 0, "&File"},
        {1, 57600, "&New\tCtrl+N"},
        {1, 57601, "&Open...\tCtrl+O"},
        {1, 57604, "Save &As..."},
        {1, 40047, "&Connection Properties..."},
        {1, 0, nullptr},
        {1, 40046, "&Windows CE Export..."},
        {1, 0, "Export CSV"},
        {2, 32794, "&Conversions..."},
        {2, 32795, "&Device Parameters..."},
        {2, 32796, "&Simulation Signals..."},
        {2, 32801, "&Limit Alarms..."},
        {2, 32802, "Di&gital Alarms..."},
        {2, 0, nullptr},
        {2, 32798, "D&evices..."},
        {2, 32799, "&Folders..."},
        {2, 32800, "D&ata Items..."},
        {1, 0, "Import CSV"},
        {2, 32803, "&Conversions..."},
        {2, 32804, "&Device Parameters..."},
        {2, 32805, "&Simulation Signals..."},
        {2, 32810, "&Limit Alarms..."},
        {2, 32811, "Di&gital Alarms..."},
        {2, 0, nullptr},
        {2, 32807, "D&evices..."},
        {2, 32808, "&Folders..."},
        {2, 32809, "D&ata Items..."},
        {1, 0, "&Corvello"},
        {2, 32831, "&Export CSV..."},
        {2, 32832, "&Reexport CSV"},
        {2, 32833, "&Import CSV..."},
        {2, 32834, "Rei&mport CSV"},
        {1, 0, nullptr},
        {1, 40045, "&Make Active..."},
        {1, 0, nullptr},
        {1, 57616, "Recent File"},
        {1, 0, nullptr},
        {1, 57665, "E&xit"},
        {0, 0, "&Edit"},
        {1, 40102, "New"},
        {1, 0, nullptr},
        {1, 40002, "&Rename\tCtrl+R"},
        {1, 40001, "&Multiply...\tCtrl+M"},
        {1, 0, nullptr},
        {1, 40000, "&Delete\tCtrl+Del"},
        {1, 0, nullptr},
        {1, 57635, "Cu&t\tCtrl+X"},
        {1, 57634, "&Copy\tCtrl+C"},
        {1, 57637, "&Paste\tCtrl+V"},
        {1, 0, nullptr},
        {1, 40105, "&Select All\tCtrl+A"},
        {1, 40106, "&Invert Selection"},
        {1, 0, nullptr},
        {1, 32828, "&Auto Config..."},
        {0, 0, "&View"},
        {1, 0, "Toolbars"},
        {2, 59392, "&Standard Buttons"},
        {2, 32815, "&Data Manipulation Buttons"},
        {1, 59393, "&Status Bar"},
        {1, 0, nullptr},
        {1, 59409, "Lar&ge Icons\tF7"},
        {1, 59408, "Sm&all Icons\tF8"},
        {1, 59410, "&List\tF9"},
        {1, 59411, "&Details\tF10"},
        {1, 0, nullptr},
        {1, 40042, "D&ialog view\tF11"},
        {1, 40043, "&Monitor view\tF12"},
        {1, 0, nullptr},
        {1, 40100, "Sort by"},
        {1, 40101, "Show/hide columns"},
        {1, 0, nullptr},
        {1, 40110, "Select Language..."},
        {1, 0, nullptr},
        {1, 40040, "Global &Refresh\tF5"},
        {1, 40041, "S&ubtree Refresh\tCtrl+F5"},
        {0, 0, "&Go"},
        {1, 40032, "&Up One Level"},
        {1, 0, nullptr},
        {1, 40030, "&Next Item\tAlt+Down Arrow"},
        {1, 40031, "&Previous Item\tAlt+Up Arrow"},
        {1, 40038, "&Expand Item\tAlt+Left Arrow"},
        {1, 40039, "&Collapse Item\tAlt+Right Arrow"},
        {1, 0, nullptr},
        {1, 40034, "P&age Up\tAlt+PgUp"},
        {1, 40035, "Page D&own\tAlt+PgDn"},
        {1, 0, nullptr},
        {1, 40036, "&Home\tAlt+Home"},
        {1, 40037, "&End\tAlt+End"},
        {1, 0, nullptr},
        {1, 57680, "Next Pane\tF6"},
        {1, 57681, "Previous Pane\tShift+F6"},
        {0, 0, "&Tools"},
        {1, 32820, "&Options..."},
        {0, 0, "&Help"},
        {1, 57667, "&Help Topics"},
        {1, 0, nullptr},
        {1, 57664, "&About Application..."},
    };
    return table;
}

// The first test takes in every id from ID_VIEW_SMALLICON to ID_VIEW_DETAILS, so a command
// numbered between them becomes a check item as well. BuildMainMenuBar asks this when it creates
// an item, because wx fixes the kind of an item at that point and checking a normal one is an
// error.
bool IsCheckedCommand(UINT id)
{
    return (id >= ID_VIEW_SMALLICON && id <= ID_VIEW_DETAILS) || id == ID_MONITOR_VIEW || id == ID_VIEW_TOOLBAR ||
           id == ID_TOGGLE_DATA_TOOLBAR || id == ID_VIEW_STATUS_BAR;
}

// Here the commands themselves have depth 0, so this table can't go through the loop of
// BuildMainMenuBar, which needs a popup there. 40105 and 40106 are the same commands as in
// "&Edit".
const std::vector<MENU_LINE>& MonitorMenuTable()
{
    static const std::vector<MENU_LINE> table = {
        {0, 40103, "&Enable Monitoring"}, {0, 40104, "&Disable Monitoring"}, {0, 0, nullptr},
        {0, 40105, "&Select All"},        {0, 40106, "&Invert Selection"},
    };
    return table;
}

// The modifier is part of the key: Delete alone sends 40016, with Ctrl 40000 and with Shift 57635.
// Several commands have two keys, such as 57634 with Ctrl+C and Ctrl+Insert. A key needs no menu
// line: Ctrl+S sends 57603, which the main menu doesn't hold.
const std::vector<ACCEL_LINE>& MainAcceleratorTable()
{
    static const std::vector<ACCEL_LINE> table = {
        {wxACCEL_CTRL, 'A', 40105},          {wxACCEL_CTRL, 'C', 57634},         {wxACCEL_CTRL, 'D', 201},
        {wxACCEL_CTRL, 'E', 40503},          {wxACCEL_CTRL, 'F', 40502},         {wxACCEL_CTRL, 'I', 203},
        {wxACCEL_CTRL, 'L', 40504},          {wxACCEL_CTRL, 'M', 40001},         {wxACCEL_CTRL, 'N', 57600},
        {wxACCEL_CTRL, 'O', 57601},          {wxACCEL_CTRL, 'P', 207},           {wxACCEL_CTRL, 'R', 40002},
        {wxACCEL_CTRL, 'S', 57603},          {wxACCEL_CTRL, 'V', 57637},         {wxACCEL_CTRL, 'X', 57635},
        {wxACCEL_NORMAL, WXK_DELETE, 40016}, {wxACCEL_CTRL, WXK_DELETE, 40000},  {wxACCEL_SHIFT, WXK_DELETE, 57635},
        {wxACCEL_CTRL, WXK_INSERT, 57634},   {wxACCEL_SHIFT, WXK_INSERT, 57637}, {wxACCEL_NORMAL, WXK_F5, 40040},
        {wxACCEL_CTRL, WXK_F5, 40041},       {wxACCEL_NORMAL, WXK_F6, 57680},    {wxACCEL_SHIFT, WXK_F6, 57681},
        {wxACCEL_NORMAL, WXK_F7, 59409},     {wxACCEL_NORMAL, WXK_F8, 59408},    {wxACCEL_NORMAL, WXK_F9, 59410},
        {wxACCEL_NORMAL, WXK_F10, 59411},    {wxACCEL_NORMAL, WXK_F11, 40042},   {wxACCEL_NORMAL, WXK_F12, 40043},
        {wxACCEL_ALT, WXK_DOWN, 40030},      {wxACCEL_ALT, WXK_UP, 40031},       {wxACCEL_ALT, WXK_RIGHT, 40038},
        {wxACCEL_ALT, WXK_LEFT, 40039},      {wxACCEL_ALT, WXK_PAGEUP, 40034},   {wxACCEL_ALT, WXK_PAGEDOWN, 40035},
        {wxACCEL_ALT, WXK_HOME, 40036},      {wxACCEL_ALT, WXK_END, 40037},
    };
    return table;
}

// The ids are those of the menu lines, in display order from left to right.
const std::vector<UINT>& StandardToolbarButtons()
{
    static const std::vector<UINT> buttons = {57600, 57601, 0,     40032, 0,     57635, 57634, 57637, 0,
                                              59409, 59408, 59410, 59411, 40042, 0,     40043, 0,     57664};
    return buttons;
}

// One list for both editions: it holds 32828, which the menu has only in the OEM edition.
const std::vector<UINT>& DataToolbarButtons()
{
    static const std::vector<UINT> buttons = {201, 40502, 203, 0, 40001, 0, 40000, 0, 32828};
    return buttons;
}

// Captions are translated while the bar is built, so a bar keeps the language that was in force
// then, and a change of language needs a new one. The popups belong to the bar, and the bar to the
// caller until a frame takes it.
wxMenuBar* BuildMainMenuBar(bool oemEdition)
{
    // wx reads the keys after a caption's tab and tells of those it does not
    // know ("Alt+Left Arrow"); the accelerator table binds them.
    wxLogNull quiet;
    auto* bar = new wxMenuBar;
    const auto& table = MainMenuTable();
    std::vector<wxMenu*> open; // the menu of each depth being filled
    for (size_t i = 0; i < table.size(); ++i) {
        const MENU_LINE& line = table[i];
        // Cuts the stack back to the parents of this line, so that its last entry is the popup to
        // fill. After the lines of "&Corvello" it holds File and Corvello; the separator at depth
        // 1 cuts it to File and lands there. A line may be only one level deeper than the popup it
        // follows, since a bigger jump would fill the gap with null pointers.
        open.resize(size_t(line.depth));
        // At depth 0 the stack is empty, so a line there must be a popup, which goes to the bar; a
        // command or separator would call back() on an empty vector.
        if (line.id == 0 && line.caption) {
            auto* menu = new wxMenu;
            if (line.depth == 0)
                bar->Append(menu, TranslateText(wxString::FromUTF8(line.caption)));
            else
                open.back()->AppendSubMenu(menu, TranslateText(wxString::FromUTF8(line.caption)));
            open.push_back(menu);
        } else if (line.id == 0) {
            open.back()->AppendSeparator();
        } else {
            // The keys come from the accelerator table; wx binds those of the
            // captions it recognises too (the same ones), not "Alt+Left Arrow".
            // Commands whose state shows as a check mark are check items.
            open.back()->Append(WxId(line.id), TranslateText(wxString::FromUTF8(line.caption)), wxString(),
                                IsCheckedCommand(line.id) ? wxITEM_CHECK : wxITEM_NORMAL);
        }
    }
    if (!oemEdition) {
        wxMenu* file = bar->GetMenu(0);
        // Positions count the entries of one level from 0, separators included and a submenu as
        // one: in "&File" the CSV export is 6, the import 7 and "&Corvello" 8. Destroy deletes the
        // submenu along with its entry.
        file->Destroy(file->FindItemByPosition(8));
        wxMenu* edit = bar->GetMenu(1);
        // The higher position goes first: removing the separator at 13 before it would move "&Auto
        // Config..." from 14 to 13.
        edit->Destroy(edit->FindItemByPosition(14));
        edit->Destroy(edit->FindItemByPosition(13));
    }
    return bar;
}

// One table serves both editions, as none of its keys sends a command that BuildMainMenuBar
// removes. The vector is needed only until the constructor of the wx table has read it.
wxAcceleratorTable BuildMainAccelerators()
{
    std::vector<wxAcceleratorEntry> entries;
    for (const ACCEL_LINE& line : MainAcceleratorTable()) entries.emplace_back(line.flags, line.key, WxId(line.id));
    return wxAcceleratorTable(int(entries.size()), entries.data());
}

} // namespace configapp
