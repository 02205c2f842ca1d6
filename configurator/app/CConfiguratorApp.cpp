/*
 * Starts and stops the program around one document and one main window. The constructor settles
 * the edition and installs the view makers and the document factory, which can still be replaced
 * until OnInit runs. OnInit joins the COM apartment and calls InitInstance, which loads the
 * options, then makes the document, its transfer objects and the frame, in that order. ShutDown,
 * reached from OnExit or after a failed start, removes the frame before the document it refers to
 * and then saves the options.
 */
#include "configurator/app/CConfiguratorApp.h"

#include <algorithm>
#include <cctype>

#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "configurator/app/common/AppIds.h"
#include "configurator/app/dialogs/CAboutDlg.h"
#include "configurator/app/frame/CMainFrame.h"
#include "configurator/app/CSplashWnd.h"
#include "configurator/app/views/forms/CTagView.h"
#include "configurator/app/views/monitor/COPCMonitorView.h"
#include "configurator/document/CVelmoraConfiguratorDoc.h"
#include "configurator/app/views/list/COPCListView.h"
#include "configurator/autoconfig/CCorvelloConfiguratorDoc.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/database/RegistryOptions.h"
#include "configurator/io/csv/CDatabaseTextExport.h"
#include "configurator/io/csv/CTableCsvTransfer.h"
#include "configurator/io/ui/IoDialogs.h"
#include "configurator/monitor/COPCServerConnect.h"
#include "configurator/app/views/tree/COPCTreeView.h"
#include "platform/com/ObjBase.h"
#include "platform/com/oleaut/OleAuto.h"
#include "platform/win/WinModule.h"

namespace configapp {

bool IsOemExecutableName(const std::string& path)
{
    // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, so the whole text is
    // taken as the name.
    std::string name = path.substr(path.find_last_of('/') + 1);
    // The cast-free way in is the unsigned char parameter: toupper is undefined for the negative
    // values a plain char can have.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return name == kOemExecutableName || name == std::string(kOemExecutableName) + ".EXE";
}

void RegisterViewClasses(CViewClasses& classes)
{
    // The views are made with plain new because a wx window belongs to its parent, which deletes
    // it.
    classes.Register(kTreeViewClass, [](wxWindow* parent, configdoc::COPCDocument& document) {
        return new COPCTreeView(parent, document, kTreeViewClass);
    });
    classes.Register(kListViewClass, [](wxWindow* parent, configdoc::COPCDocument& document) {
        return new COPCListView(parent, document, kListViewClass);
    });
    classes.Register(kMonitorViewClass, [](wxWindow* parent, configdoc::COPCDocument& document) {
        return new CMonitorView(parent, document);
    });
    RegisterFormViews(classes);
}

CConfiguratorApp::CConfiguratorApp()
{
    // Nothing here draws with OpenGL: without this GTK loads a GL driver as
    // it opens the display, some 50 MB resident with a software renderer.
    // Set before wx starts GTK; a value the user set stays.
    if (wxString gl; !wxGetEnv("GDK_GL", &gl)) wxSetEnv("GDK_GL", "disable");
    // If the path can't be read, m_oem keeps its default and the program runs as the standard
    // edition.
    char path[4096] = {};
    if (GetModuleFileNameA(nullptr, path, sizeof path) > 0) m_oem = IsOemExecutableName(path);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { OnAppAbout(); }, WxId(ID_APP_ABOUT));
    RegisterViewClasses(m_viewClasses);
    // The edition is an argument and not captured, so a SetOemEdition call made after construction
    // still decides which document is created.
    m_documentFactory = [](bool oem) -> std::unique_ptr<configdoc::COPCDocument> {
        if (oem) return configauto::CreateCorvelloConfiguratorDoc();
        return std::make_unique<configdoc::CVelmoraConfiguratorDoc>();
    };
}

bool CConfiguratorApp::OnInit()
{
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        wxMessageBox(wxString::FromUTF8(configuiseam::LoadConfigString(IDS_OLE_INIT_FAILED)),
                     wxString::FromUTF8(configuiseam::LoadConfigString(IDS_APP_TITLE)), wxOK | wxICON_ERROR);
        return false;
    }
    // Remembers that one CoUninitialize is owed; without a successful CoInitializeEx there must be
    // none.
    m_comInitialized = true;
    std::vector<std::string> args;
    // Starts at 1 to skip the program's own name, so args[0] is the first real argument.
    for (int i = 1; i < argc; ++i) args.push_back(argv[i].utf8_string());
    if (InitInstance(args)) return true;
    // wx calls no OnExit after a failed start: the options are saved here.
    ShutDown();
    CoUninitialize();
    // Cleared so that the apartment can't be left a second time.
    m_comInitialized = false;
    return false;
}

bool CConfiguratorApp::InitInstance(const std::vector<std::string>& args)
{
    // The key and profile names come first, because the loads below depend on where the settings
    // are kept.
    configdb::SetRegistryCompanyKey(m_oem ? "Tesca Corvello" : "Veltrix");
    configdb::SetProfileName(configdb::kConfiguratorProfileName);
    configdb::SetServerProfileName(configdb::kServerProfileName);
    m_recentFiles.Load();
    configdb::LoadOptions();
    configdb::GetConfiguratorOptions().Load();
    CSplashWnd::SetShowSplash(CSplashWnd::SplashWantedFor(args));
    if (m_oem)
        CSplashWnd::ShowResourceSplash(nullptr, false, 114);
    else
        CSplashWnd::ShowFileSplash(nullptr, true, std::string());

    // Installed before the document exists so that it is there for the document's messages; it
    // gets its owner window only once the frame is made.
    configuiseam::SetConfigUI(&m_ui);
    m_document = m_documentFactory(m_oem);
    configui::InstallCsvFileDialog();
    m_csvTransfer = std::make_unique<configcsv::CTableCsvTransfer>(configui::ImportResultsViewer());
    m_exporter = std::make_unique<configcsv::CDatabaseTextExport>(*m_document);
    // The document gets bare pointers; this class keeps the ownership and must not reset these
    // objects while the document lives.
    m_document->SetTableCsvTransfer(m_csvTransfer.get());
    m_document->SetDatabaseExporter(m_exporter.get());
    // Runs when a connection is wanted, not now, so it picks up the frame's language at that
    // moment.
    m_document->SetMonitorConnectionFactory([this] { return MakeMonitorConnection(); });
    m_document->SetClipboard(&m_clipboard);
    // Not owned through m_frame: wx deletes a top-level window after Destroy.
    m_frame = new CMainFrame(*m_document, m_viewClasses, m_oem);
    m_frame->SetRecentFileList(&m_recentFiles);
    SetTopWindow(m_frame);
    m_ui.SetOwner(m_frame);
    m_frame->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& event) {
        event.Skip();
        // Destroy events of child windows travel up to the frame as well. Only the frame's own may
        // clear the pointers, or closing one view would make the program forget its main window.
        if (event.GetEventObject() != m_frame) return;
        m_ui.SetOwner(nullptr);
        m_frame = nullptr;
    });

    // Without a file named, the runtime's active database opens. A file that
    // can't be opened was reported; the window stays, without a database,
    // so that another can be opened.
    std::string path = args.empty() ? std::string() : args.front();
    if (path.empty()) path = configdb::GetActiveDatabasePath();
    // A new document is started both when there is no path at all and when opening fails.
    if (path.empty() || !m_document->OnOpenDocument(path)) m_document->OnNewDocument();
    m_frame->ReinitViews();
    m_frame->Raise();
    return true;
}

std::unique_ptr<configdoc::IMonitorConnection> CConfiguratorApp::MakeMonitorConnection() const
{
    configmonitor::CConnectOptions options;
    if (m_frame) options.localeId = m_frame->GetLanguageID();
    return std::make_unique<configmonitor::COPCServerConnect>(options);
}

int CConfiguratorApp::OnExit()
{
    ShutDown();
    if (m_comInitialized) CoUninitialize();
    return wxApp::OnExit();
}

void CConfiguratorApp::ShutDown()
{
    if (m_frame) m_frame->Destroy();
    // Destroy only queues a top-level window for deletion. This deletes it now, so no view is left
    // when the document goes.
    DeletePendingObjects();
    // A repeated call ends here, so the options are saved only once.
    if (m_document == nullptr) return;
    // The document first: the OEM edition's hands its Auto Config options
    // back into "Options" as it goes.
    m_document.reset();
    m_exporter.reset();
    m_csvTransfer.reset();
    ExitInstance();
    // The interface object is a member of this class, so the global pointer to it is cleared
    // before it goes.
    configuiseam::SetConfigUI(nullptr);
}

void CConfiguratorApp::ExitInstance()
{
    m_recentFiles.Save();
    configdb::SaveOptions();
    configdb::GetConfiguratorOptions().Save();
}

void CConfiguratorApp::OnAppAbout()
{
    // {DA5B9047-35D2-11D1-896E-00608CB8A6B0}
    static const CLSID kAboutComponent = {0xDA5B9047, 0x35D2, 0x11D1, {0x89, 0x6E, 0x00, 0x60, 0x8C, 0xB8, 0xA6, 0xB0}};
    IUnknown* unknown = nullptr;
    IDispatch* dispatch = nullptr;
    if (SUCCEEDED(
            CoCreateInstance(kAboutComponent, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unknown)))) {
        // If the component has no IDispatch, dispatch stays null and the built-in dialog is shown.
        unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
        unknown->Release();
    }
    // Begins as a failure so that a missing component and a failed Invoke both lead to the dialog
    // below.
    HRESULT hr = E_POINTER;
    if (dispatch) {
        // A VT_I4 value owns no memory, so no VariantClear is needed after the call.
        VARIANTARG module;
        VariantInit(&module);
        module.vt = VT_I4;
        module.lVal = 0;
        DISPPARAMS params = {&module, nullptr, 1, 0};
        hr = dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
        dispatch->Release();
    }
    if (FAILED(hr)) {
        CAboutDlg about(m_frame);
        about.ShowModal();
    }
}

} // namespace configapp
