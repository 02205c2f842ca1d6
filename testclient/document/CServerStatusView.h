// CServerStatusView: the fields of the Server Status dialog, read from the
// server's IOPCServer::GetStatus. User-interface thread.
#pragma once

#include <string>

#include "platform/opc/OpcDa.h"
#include "testclient/document/IClientUi.h"

namespace testclient {

struct CServerStatusView {
    std::string version; // "2.0" or "1.0", given by the document
    std::string start;
    std::string last;
    std::string current;
    std::string groups;
    std::string bandwidth;
    std::string state;
    std::string caption = "Server Status";
};

// A FILETIME (UTC) as the local date and time in the user's locale, or
// unknownText when its high 32 bits are 0.
std::string FormatStatusTime(const FILETIME& time, const char* unknownText);

// The state line: "The server is" and the state's words.
std::string ServerStateText(DWORD state);

// Reads the status into the fields; a failure is reported and the fields
// keep their contents (false then).
bool ReadServerStatus(IOPCServer* server, IClientUi& ui, CServerStatusView& view);

} // namespace testclient
