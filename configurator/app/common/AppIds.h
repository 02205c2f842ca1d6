// The command ids of the configurator's windows and how they run in wx.
// wx takes window and menu ids below 0x7FFF: ids from 0x7000 on run under
// the id less kWxIdOffset (57600 as 28928), lower ids as they are.
#pragma once

#include "configurator/document/COPCDocument.h"
#include "platform/win/WinTypes.h"

namespace configapp {

inline constexpr UINT kWxIdOffset = 0x7000;
inline constexpr int WxId(UINT id)
{
    return id >= kWxIdOffset ? int(id - kWxIdOffset) : int(id);
}
// The command of a wx id; the inverse of WxId for the ids the menus use.
inline constexpr UINT CommandId(int wxId)
{
    return wxId >= 0x1000 ? UINT(wxId) + kWxIdOffset : UINT(wxId);
}

// The document's own: New, Open, Save As.
using configdoc::ID_FILE_NEW;
using configdoc::ID_FILE_OPEN;
using configdoc::ID_FILE_SAVE_AS;

enum : UINT {
    ID_INSERT_DEVICE = 201,
    ID_INSERT_DATA_ITEM = 203,
    ID_INSERT_DEVICE_PARAMETER = 207,
    ID_EDIT_DELETE = 40000,
    ID_EDIT_MULTIPLY = 40001,
    ID_EDIT_RENAME = 40002,
    ID_NOTHING = 40014,
    ID_EDIT_DELETE_KEY = 40016,
    ID_GO_NEXT = 40030,
    ID_GO_PREVIOUS = 40031,
    ID_GO_UP = 40032,
    ID_GO_FIRST_CHILD = 40033,
    ID_GO_PAGE_UP = 40034,
    ID_GO_PAGE_DOWN = 40035,
    ID_GO_HOME = 40036,
    ID_GO_END = 40037,
    ID_GO_EXPAND = 40038,
    ID_GO_COLLAPSE = 40039,
    ID_GLOBAL_REFRESH = 40040,
    ID_SUBTREE_REFRESH = 40041,
    ID_DIALOG_VIEW = 40042,
    ID_MONITOR_VIEW = 40043,
    ID_MAKE_ACTIVE = 40045,
    ID_EXPORT_ALL = 40046,
    ID_DB_PROPERTIES = 40047,
    ID_COMPACT_REPAIR = 40107,
    ID_SORT_BY = 40100,
    ID_SHOW_COLUMNS = 40101,
    ID_NEW = 40102,
    ID_SELECT_ALL = 40105,
    ID_INVERT_SELECTION = 40106,
    ID_SELECT_LANGUAGE = 40110,
    ID_INSERT_FOLDER = 40502,
    ID_EXPORT_CSV_DEVICES = 32797,
    ID_IMPORT_CSV_DEVICES = 32806,
    ID_TOGGLE_DATA_TOOLBAR = 32815,
    ID_OPTIONS = 32820,
    ID_AUTO_CONFIG = 32828,
    ID_OBJECT_COUNT = 50236,
    ID_FILE_SAVE = 57603,
    ID_FILE_MRU_FILE1 = 57616,
    ID_EDIT_COPY = 57634,
    ID_EDIT_CUT = 57635,
    ID_EDIT_PASTE = 57637,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_HELP_FINDER = 57667,
    ID_HELP = 57669,
    ID_CONTEXT_HELP = 57670,
    ID_DEFAULT_HELP = 57671,
    ID_NEXT_PANE = 57680,
    ID_PREV_PANE = 57681,
    ID_VIEW_TOOLBAR = 59392,
    ID_VIEW_STATUS_BAR = 59393,
    ID_VIEW_SMALLICON = 59408,
    ID_VIEW_LARGEICON = 59409,
    ID_VIEW_LIST = 59410,
    ID_VIEW_DETAILS = 59411,
    ID_VIEW_LINEUP = 59412,
    ID_VIEW_BYNAME = 59413,
};

// String ids of the application's texts.
enum : UINT {
    IDS_OLE_INIT_FAILED = 100,
    IDR_MAINFRAME = 128,
    IDS_RELOAD_FOR_LANGUAGE = 50241,
    IDS_APP_TITLE = 57344,
};

} // namespace configapp
