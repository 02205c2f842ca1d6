/*
 * Keeps the texts of the client's commands in one constant table and answers lookups by command
 * id. Both public lookups go through the same search and differ only in which text of the entry
 * they return. An id that is not in the table gives an empty view.
 */
#include "testclient/document/ClientStrings.h"

namespace testclient {
namespace {

struct CStringEntry {
    UINT id;
    std::string_view menu;
    // Status-bar prompt and tooltip in one string, split by a newline; the Refresh entry has a
    // prompt alone.
    std::string_view prompt;
};

constexpr CStringEntry kStrings[] = {
    {ID_OPC_CONNECT, "Connect...", "Select an installed OPC server to connect\nConnect"},
    {ID_OPC_DISCONNECT, "Disconnect", "Disconnect from the OPC server\nDisconnect"},
    {ID_OPC_SERVERSTATUS, "Server Status...", "Show the status of the OPC server\nServer Status"},
    {ID_OPC_GROUPPARAMETERS, "Group Parameters...", "Show and change the parameters of the group\nGroup Parameters"},
    {ID_OPC_ADDITEM, "Add Item...", "Add an item to the group\nAdd Item"},
    {ID_OPC_WRITEVALUE, "Write Value to Item...", "Write a value to the selected item\nWrite Value"},
    {ID_OPC_ITEMPARAMETERS, "Item Parameters...", "Show the parameters of the selected item\nItem Parameters"},
    {ID_OPC_READITEM, "Read Item", "Perform an Asynchronous read on this item\nRead Item"},
    {ID_OPC_REFRESH, "Refresh", "Perform an Asynchronous Refresh"},
    {ID_APP_ABOUT, "&About OPC Client...", "Display program information, version number and copyright\nAbout"},
    {ID_APP_EXIT, "E&xit", "Quit the application\nExit"},
    {ID_VIEW_TOOLBAR, "&Toolbar", "Show or hide the toolbar\nToggle ToolBar"},
    {ID_VIEW_STATUS_BAR, "&Status Bar", "Show or hide the status bar\nToggle StatusBar"},
};

// Scans from the top, so the first entry would win if an id were listed twice.
const CStringEntry* Find(UINT id)
{
    for (const CStringEntry& entry : kStrings)
        if (entry.id == id) return &entry;
    return nullptr;
}

} // namespace

std::string_view LoadClientString(UINT id)
{
    const CStringEntry* entry = Find(id);
    // The view points into a string literal, so callers may keep it.
    return entry ? entry->prompt : std::string_view();
}

std::string_view CommandMenuText(UINT id)
{
    const CStringEntry* entry = Find(id);
    return entry ? entry->menu : std::string_view();
}

} // namespace testclient
