// Tagprobe, the OPC test client: the application object. The user-interface
// thread joins a single-threaded apartment whose incoming calls (the
// server's callbacks) are posted to wx's event loop.
#include <wx/app.h>
#include <wx/msgdlg.h>

#include "platform/com/ComProcessHooks.h"
#include "platform/com/ObjBase.h"
#include "testclient/CMainFrame.h"

namespace testclient {

class OPCClientApp : public wxApp {
public:
    bool OnInit() override
    {
        if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
            wxMessageBox("OLE initialization failed.", "Tagprobe", wxOK | wxICON_ERROR);
            return false;
        }
        m_comInitialized = true;
        com::SetApartmentDispatcher([this](com::ApartmentWork work) {
            CallAfter([work = std::move(work)] { work(); });
            return true;
        });
        StreamFormats();
        auto* frame = new CMainFrame;
        frame->Show();
        return true;
    }

    int OnExit() override
    {
        if (m_comInitialized) {
            com::SetApartmentDispatcher(nullptr);
            CoUninitialize();
        }
        return wxApp::OnExit();
    }

private:
    bool m_comInitialized = false;
};

} // namespace testclient

wxIMPLEMENT_APP(testclient::OPCClientApp);
