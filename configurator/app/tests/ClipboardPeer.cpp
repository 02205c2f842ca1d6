// A second configurator on the test's display, for the clipboard tests:
//   ClipboardPeer paste <database>  pastes into the database's address
//       space and prints the names found there, one a line;
//   ClipboardPeer read-all  reads every target of the clipboard, as a
//       clipboard manager does, and prints their number;
//   ClipboardPeer window <database>  shows the configurator on the database
//       with its address space selected in the focused tree, prints
//       "ready X Y" (that node's screen point), "over" once a drag
//       showed that node as its drop target, and runs until its standard
//       input ends; then prints the names found in the address space.
//   ClipboardPeer idle <database>  shows the configurator on the database
//       with its first device's level in the list, prints "ready N" (the
//       rows of the list) and " paste" when the clipboard's data could be
//       pasted into the address space, a second after it started, and runs
//       until its standard input ends; it looks at its input once a second
//       only, so that it stays as idle as a window nobody touches. With
//       "list" after the database the list has the focus instead of the
//       tree, and each change of its selected count is printed
//       ("selected N") at that once-a-second look.
// Message boxes are printed ("box: <text>") and answered yes.
#include <cstdio>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <unistd.h>

#include <wx/init.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>

#include "configurator/app/CConfiguratorApp.h"
#include "configurator/app/frame/CMainFrame.h"
#include "configurator/app/CWxClipboard.h"
#include "configurator/app/views/list/CDragDropListView.h"
#include "configurator/app/views/tree/COPCTreeView.h"
#include "platform/com/ObjBase.h"

namespace {

class CAnswerYes : public wxModalDialogHook {
public:
    CAnswerYes() { Register(); }
    ~CAnswerYes() override { Unregister(); }

protected:
    int Enter(wxDialog* dialog) override
    {
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog))
            std::printf("box: %s\n", box->GetMessage().utf8_string().c_str());
        return wxID_YES;
    }
    void Exit(wxDialog*) override {}
};

int ReadAll()
{
    configapp::CWxClipboard clipboard;
    CComPtr<IDataObject> data = clipboard.GetDataObject();
    if (!data) return 1;
    CComPtr<IEnumFORMATETC> formats;
    if (FAILED(data->EnumFormatEtc(DATADIR_GET, &formats)) || !formats) return 1;
    int read = 0;
    FORMATETC format;
    ULONG fetched = 0;
    while (formats->Next(1, &format, &fetched) == S_OK && fetched == 1) {
        STGMEDIUM medium{};
        if (SUCCEEDED(data->GetData(&format, &medium))) {
            ++read;
            ReleaseStgMedium(&medium);
        }
    }
    std::printf("%d\n", read);
    return 0;
}

configdb::CTagLevel* AddressSpace(configdoc::COPCDocument& document)
{
    if (configdb::CRootLevel* root = document.GetRootLevel(); root && document.LoadLevelChildren(root))
        for (const auto& level : root->GetLevels())
            if (level->GetTable()->GetOwnName() == "AddressSpaceRoot") return level->AsLevel();
    return nullptr;
}

void PrintNames(configdoc::COPCDocument& document, configdb::CTagLevel* space)
{
    if (space && document.LoadLevelChildren(space))
        for (const auto* list : {&space->GetItems(), &space->GetLevels()})
            for (const auto& child : *list) std::printf("%s\n", child->GetName().c_str());
}

int Paste(configapp::CConfiguratorApp& app, const char* database)
{
    if (!app.InitInstance({database})) return 2;
    configdoc::COPCDocument& document = *app.GetDocument();
    configdb::CTagLevel* space = AddressSpace(document);
    const bool pasted = space && document.CanPaste(space) && document.PasteItems(space);
    PrintNames(document, space);
    app.ShutDown();
    return pasted ? 0 : 1;
}

// Ends the main loop once standard input ends (the test closed its pipe).
class CInputWatch : public wxTimer {
public:
    explicit CInputWatch(int intervalMs = 50, std::function<void()> onLook = {})
        : m_flags(fcntl(STDIN_FILENO, F_GETFL)), m_onLook(std::move(onLook))
    {
        fcntl(STDIN_FILENO, F_SETFL, m_flags | O_NONBLOCK);
        Start(intervalMs);
    }
    ~CInputWatch() override { fcntl(STDIN_FILENO, F_SETFL, m_flags); }
    void Notify() override
    {
        if (m_onLook) m_onLook();
        char buffer[64];
        if (read(STDIN_FILENO, buffer, sizeof buffer) != 0) return;
        Stop();
        wxTheApp->ExitMainLoop();
    }

private:
    int m_flags;
    std::function<void()> m_onLook;
};

int Window(configapp::CConfiguratorApp& app, const char* database)
{
    if (!app.InitInstance({database})) return 2;
    configdoc::COPCDocument& document = *app.GetDocument();
    configapp::CMainFrame* frame = app.GetMainFrame();
    auto* tree = frame ? dynamic_cast<configapp::COPCTreeView*>(frame->GetTreeView()) : nullptr;
    configdb::CTagLevel* space = AddressSpace(document);
    if (tree == nullptr || space == nullptr) return 2;
    tree->SelectItemByHandle(space->GetHandle());
    document.SetCurrentItem(space->GetHandle(), nullptr);
    tree->GetTree().SetFocus();
    frame->SetActiveView(tree);
    frame->Move(640, 50); // clear of the test's own frame
    // The screen point of the selected node, for drops by the pointer:
    // printed once the node is laid out and in the same place at two looks.
    // Then "over" once a drag over the node showed it as the drop target:
    // the drag's source has this window's answer on its way.
    bool ready = false;
    bool over = false;
    wxPoint last(-1, -1);
    CInputWatch watch(50, [&] {
        configapp::CItemTreeCtrl& ctrl = tree->GetTree();
        if (ready && !over && tree->GetDropHighlight().IsOk() && tree->GetDropHighlight() == ctrl.GetSelection()) {
            over = true;
            std::printf("over\n");
            std::fflush(stdout);
        }
        wxRect rect;
        if (ready || !frame->IsShownOnScreen() || !ctrl.GetBoundingRect(ctrl.GetSelection(), rect, true) ||
            rect.IsEmpty())
            return;
        const wxPoint at = ctrl.ClientToScreen(rect.GetPosition() + rect.GetSize() / 2);
        ready = at == last;
        last = at;
        if (!ready) return;
        std::printf("ready %d %d\n", at.x, at.y);
        std::fflush(stdout);
    });
    wxTheApp->MainLoop();
    PrintNames(document, space);
    app.ShutDown();
    return 0;
}

int Idle(configapp::CConfiguratorApp& app, const char* database, bool listFocused)
{
    if (!app.InitInstance({database})) return 2;
    configdoc::COPCDocument& document = *app.GetDocument();
    configapp::CMainFrame* frame = app.GetMainFrame();
    auto* tree = frame ? dynamic_cast<configapp::COPCTreeView*>(frame->GetTreeView()) : nullptr;
    configdb::CTagLevel* space = AddressSpace(document);
    if (tree == nullptr || space == nullptr || space->GetLevels().empty()) return 2;
    configdb::CTagItem* device = space->GetLevels().front().get();
    tree->SelectItemByHandle(device->GetHandle());
    document.SetCurrentItem(device->GetHandle(), nullptr);
    configapp::CPaneView* list = frame->GetListView();
    auto* items = dynamic_cast<configapp::CDragDropListView*>(list);
    if (listFocused && items == nullptr) return 2;
    if (listFocused) {
        items->GetList().SetFocus();
        frame->SetActiveView(items);
    } else {
        tree->GetTree().SetFocus();
        frame->SetActiveView(tree);
    }
    frame->Raise();
    // "ready" at the first look, a second in: the window shown and settled.
    bool ready = false;
    int selected = 0;
    CInputWatch watch(1000, [&] {
        if (!ready) {
            ready = true;
            std::printf("ready %d%s\n", list ? list->GetItemCount() : -1, document.CanPaste(space) ? " paste" : "");
        } else if (listFocused && list->GetSelectedCount() != selected) {
            selected = list->GetSelectedCount();
            std::printf("selected %d\n", selected);
        }
        std::fflush(stdout);
    });
    wxTheApp->MainLoop();
    app.ShutDown();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    auto* app = new configapp::CConfiguratorApp;
    wxApp::SetInstance(app);
    int wxArgc = 1;
    if (!wxEntryStart(wxArgc, argv) || !app->OnInitGui()) return 2;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CAnswerYes answers;
    int result = 2;
    if (std::strcmp(argv[1], "read-all") == 0) result = ReadAll();
    if (std::strcmp(argv[1], "paste") == 0 && argc > 2) result = Paste(*app, argv[2]);
    if (std::strcmp(argv[1], "window") == 0 && argc > 2) result = Window(*app, argv[2]);
    if (std::strcmp(argv[1], "idle") == 0 && argc > 2)
        result = Idle(*app, argv[2], argc > 3 && std::strcmp(argv[3], "list") == 0);
    std::fflush(stdout);
    CoUninitialize();
    wxEntryCleanup();
    return result;
}
