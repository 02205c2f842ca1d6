// A scripted IClientUi: the dialogs answer what the test queued, message
// boxes and notices are recorded.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "testclient/document/IClientUi.h"

namespace testclient::fake {

class CScriptedUi : public IClientUi {
public:
    std::optional<CSelectServerResult> server;
    std::optional<CAddItemResult> addItem;
    std::optional<CWriteValueResult> writeValue;
    // Runs while the Add Item dialog is open, with the server's browse interface.
    std::function<void(IOPCBrowseServerAddressSpace*)> onAddItem;

    std::vector<std::pair<std::string, std::string>> messages; // text, caption
    std::string title;
    int viewUpdates = 0;
    int notices = 0;
    std::string serverState;
    bool addItemBrowsable = false;

    std::optional<CSelectServerResult> SelectServer() override { return server; }
    std::optional<CAddItemResult> AddItem(IOPCBrowseServerAddressSpace* browse) override
    {
        addItemBrowsable = browse != nullptr;
        if (onAddItem) onAddItem(browse);
        return addItem;
    }
    std::optional<CWriteValueResult> WriteValue() override { return writeValue; }
    void ShowGroupParameters(IOPCGroupStateMgt*) override {}
    void ShowServerStatus(IOPCServer*, const std::string&) override {}
    void MessageBox(const std::string& text, const std::string& caption) override
    {
        messages.emplace_back(text, caption);
    }
    void SetDocumentTitle(const std::string& text) override { title = text; }
    void UpdateAllViews() override { ++viewUpdates; }
    void PostValuesNotice() override { ++notices; }
    void ShowServerState(const std::string& text) override { serverState = text; }
};

} // namespace testclient::fake
