// IClientUi: what the test client's document asks of its windows. The wx
// frame implements it with dialogs and message boxes; tests script it. Called
// on the user-interface thread only.
#pragma once

#include <optional>
#include <string>

#include "platform/opc/OpcDa.h"

namespace testclient {

struct CSelectServerResult {
    std::string progId;
    bool useDa10 = false;
};

struct CAddItemResult {
    std::string accessPath;
    std::string itemId;
    std::string filter = "*";
    VARTYPE requestedType = VT_EMPTY;
};

struct CWriteValueResult {
    std::string text;
    bool asynchronous = false;
};

class IClientUi {
public:
    virtual ~IClientUi() = default;
    // The modal dialogs; nullopt when the user cancels.
    virtual std::optional<CSelectServerResult> SelectServer() = 0;
    // browse is null when the server cannot be browsed.
    virtual std::optional<CAddItemResult> AddItem(IOPCBrowseServerAddressSpace* browse) = 0;
    virtual std::optional<CWriteValueResult> WriteValue() = 0;
    virtual void ShowGroupParameters(IOPCGroupStateMgt* group) = 0;
    virtual void ShowServerStatus(IOPCServer* server, const std::string& version) = 0;
    // An owner-less box with an OK button; an empty caption is the program's.
    virtual void MessageBox(const std::string& text, const std::string& caption) = 0;
    virtual void SetDocumentTitle(const std::string& title) = 0;
    // The rows changed: rebuild the item list.
    virtual void UpdateAllViews() = 0;
    // Values changed: queue a notice that refreshes the value column.
    virtual void PostValuesNotice() = 0;
    // What the status line says of the server; empty says nothing.
    virtual void ShowServerState(const std::string& text) = 0;
};

// The text of a failed call for its message box: the system's text for the
// code, at most 260 characters, or "0x%08X" when there is none.
std::string ErrorText(HRESULT hr);

// Reports a failed call: its text in a box captioned with the call's name.
void ReportError(IClientUi& ui, HRESULT hr, const char* call);

} // namespace testclient
