// The test client's texts: command ids with their menu texts and status-bar
// prompts ("prompt\ntooltip"), and the message texts of the document.
#pragma once

#include <string_view>

#include "platform/win/WinTypes.h"

namespace testclient {

// Commands of the "OPC" menu.
inline constexpr UINT ID_OPC_CONNECT = 32771;
inline constexpr UINT ID_OPC_DISCONNECT = 32772;
inline constexpr UINT ID_OPC_SERVERSTATUS = 32773;
inline constexpr UINT ID_OPC_GROUPPARAMETERS = 32774;
inline constexpr UINT ID_OPC_ADDITEM = 32775;
inline constexpr UINT ID_OPC_WRITEVALUE = 32776;
inline constexpr UINT ID_OPC_ITEMPARAMETERS = 32777;
inline constexpr UINT ID_OPC_READITEM = 32778;
inline constexpr UINT ID_OPC_REFRESH = 32779;
// Frame commands.
inline constexpr UINT ID_APP_ABOUT = 57664;
inline constexpr UINT ID_APP_EXIT = 57665;
inline constexpr UINT ID_VIEW_TOOLBAR = 59392;
inline constexpr UINT ID_VIEW_STATUS_BAR = 59393;

// The string of an id: a command's prompt and tooltip, or empty.
std::string_view LoadClientString(UINT id);
// The menu text of a command, or empty.
std::string_view CommandMenuText(UINT id);

inline constexpr const char* kAppCaption = "Veltrix Client";
inline constexpr const char* kProxyNotRegistered = "You may not have registered the Proxy dll!\n";
inline constexpr const char* kAddItemFailed = "Invalid OPC Item - Add Items Failed!\n";
inline constexpr const char* kServerGone = "The server is gone: its values no longer change.";
inline constexpr const char* kNoDataObject =
    "IDataObject not supported by this server\nNo data notifications will take place";

} // namespace testclient
