// The document's commands as a stop of the main window's command routing:
// each id with the document operation it runs and the state of its menu
// entry. User-interface thread only.
#pragma once

#include <functional>
#include <memory>

#include <wx/event.h>

#include "configurator/app/dialogs/CAutoConfigDialogs.h"
#include "configurator/document/COPCDocument.h"
#include "configurator/io/CXmlCommands.h"

namespace configapp {

class CDocumentCommands : public wxEvtHandler {
public:
    // closeMonitorView closes the main window's monitor pane, which the
    // OEM edition's Auto Config does first.
    CDocumentCommands(configdoc::COPCDocument& document, std::function<void()> closeMonitorView);
    ~CDocumentCommands() override;

private:
    configdoc::COPCDocument& m_document;
    // The XML commands with the import's choices, as long as the document.
    std::unique_ptr<configio::CXmlCommands> m_xml;
    // The Auto Config command's windows, handed to the OEM document.
    std::unique_ptr<CAutoConfigDialogs> m_autoConfigDialogs;
};

} // namespace configapp
