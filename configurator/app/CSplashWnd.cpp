/*
 * Shows one start-up picture at a time and takes it down on a timer. Both public show methods
 * settle on a file and hand it to Show, which creates the window only for a picture that can be
 * drawn. The constructor records the window in g_splash, which blocks a second splash until the
 * destructor clears it. Each timer tick compares the clock with the creation time and then tries
 * HideSplash, which refuses while the window is disabled or something it owns is open, so a later
 * tick tries again.
 */
#include "configurator/app/CSplashWnd.h"

#include <algorithm>
#include <cctype>

#include <wx/dcclient.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/weakref.h>
#include <wx/stdpaths.h>

#include "configurator/app/dialogs/CProgressDlg.h"
#include "configurator/app/common/LocaleTable.h"

namespace configapp {
namespace {

bool g_showSplash = true;
CSplashWnd* g_splash = nullptr;
std::function<DWORD()> g_now = CProgressClock::System().now;

// The modal dialogs that run over the splash (a message box of the
// start-up): wx shows a native message box outside its window list.
class COwnedDialogs : public wxModalDialogHook {
public:
    COwnedDialogs() { Register(); }
    bool AnyOpen()
    {
        // Weak references turn null when a dialog is deleted without passing through Exit, so dead
        // ones are dropped before the list is judged.
        std::erase_if(m_dialogs, [](const wxWeakRef<wxDialog>& d) { return !d; });
        return !m_dialogs.empty();
    }

protected:
    int Enter(wxDialog* dialog) override
    {
        if (g_splash && dialog->GetParentForModalDialog() == g_splash) m_dialogs.emplace_back(dialog);
        // wxID_NONE lets the dialog run as usual; another value would be taken as its result and
        // it would not be shown.
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override
    {
        std::erase_if(m_dialogs, [dialog](const wxWeakRef<wxDialog>& d) { return !d || d.get() == dialog; });
    }

private:
    std::vector<wxWeakRef<wxDialog>> m_dialogs;
};

COwnedDialogs& OwnedDialogs()
{
    // Built on first use, which also registers the hook with wx.
    static COwnedDialogs dialogs;
    return dialogs;
}

std::filesystem::path ProgramPath()
{
    return std::filesystem::path(wxStandardPaths::Get().GetExecutablePath().utf8_string());
}

} // namespace

void CSplashWnd::SetShowSplash(bool show)
{
    g_showSplash = show;
}

bool CSplashWnd::SplashWantedFor(const std::vector<std::string>& args)
{
    return std::none_of(args.begin(), args.end(), [](std::string arg) {
        // Only switches count: "-Embedding" and "/automation" turn the splash off, while a plain
        // "embedding" does not.
        if (arg.empty() || (arg[0] != '-' && arg[0] != '/')) return false;
        std::transform(arg.begin(), arg.end(), arg.begin(), [](unsigned char c) { return std::tolower(c); });
        return arg.substr(1) == "embedding" || arg.substr(1) == "automation";
    });
}

CSplashWnd* CSplashWnd::Current()
{
    return g_splash;
}

void CSplashWnd::SetClock(std::function<DWORD()> now)
{
    g_now = now ? std::move(now) : CProgressClock::System().now;
}

std::string CSplashWnd::GetSplashFileName(const std::filesystem::path& program)
{
    // A path that ends in a separator names no program; the empty result makes ShowFileSplash
    // return false.
    if (program.filename().empty()) return {};
    std::filesystem::path base = program;
    // Removes the last extension only, so "dir/tool.exe" gives "dir/tool.spl", or "dir/tool_" plus
    // the abbreviation and ".spl" if that file exists.
    base.replace_extension();
    const std::string abbreviation = LocaleAbbreviation(MachineDefaultLocale());
    if (!abbreviation.empty()) {
        const std::string localized = base.string() + "_" + abbreviation + ".spl";
        std::error_code error;
        if (std::filesystem::is_regular_file(localized, error)) return localized;
    }
    return base.string() + ".spl";
}

bool CSplashWnd::ShowFileSplash(wxWindow* parent, bool topmost, const std::string& file)
{
    if (!g_showSplash || g_splash) return false;
    const std::string path = file.empty() ? GetSplashFileName(ProgramPath()) : file;
    return !path.empty() && Show(parent, topmost, path);
}

bool CSplashWnd::ShowResourceSplash(wxWindow* parent, bool topmost, UINT bitmapId)
{
    if (!g_showSplash || g_splash) return false;
    return Show(parent, topmost, ProgramPath().parent_path() / "resources" / (std::to_string(bitmapId) + ".bmp"));
}

bool CSplashWnd::Show(wxWindow* parent, bool topmost, const std::filesystem::path& file)
{
    std::optional<PackedDib> dib = LoadDibFromFile(file);
    // Only a picture that can be drawn makes a window of its size.
    if (!dib || !DibToImage(*dib).IsOk()) return false;
    // The pointer is not kept here: the constructor stores it in g_splash and Destroy ends its
    // life.
    auto* splash = new CSplashWnd(parent, topmost, std::move(*dib));
    splash->Update();
    return true;
}

CSplashWnd::CSplashWnd(wxWindow* parent, bool topmost, PackedDib dib)
    : wxFrame(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
              wxBORDER_NONE | wxFRAME_NO_TASKBAR | wxFRAME_TOOL_WINDOW | (topmost ? wxSTAY_ON_TOP : 0)),
      m_dib(std::move(dib)), m_timer(this), m_created(g_now())
{
    g_splash = this;
    // Registers the dialog hook before a start-up message box can open; a dialog entered earlier
    // than the hook would go unnoticed by HideSplash.
    OwnedDialogs();
    const int height = GetDibHeight(m_dib);
    // A negative height marks rows stored top down, so its size without the sign is the window's
    // height.
    SetClientSize(GetDibWidth(m_dib), height < 0 ? -height : height);
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    CentreOnScreen();
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
        wxPaintDC dc(this);
        const int h = GetDibHeight(m_dib);
        const wxRect whole(0, 0, GetDibWidth(m_dib), h < 0 ? -h : h);
        DrawDibStretched(dc, whole, m_dib, whole);
    });
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        // Unsigned subtraction stays right when the clock wraps. With creation at 1000, a tick at
        // 4000 gives 3000 and keeps the window; the one at 4500 closes it.
        if (g_now() - m_created > kMinimumDisplayMs) HideSplash();
    });
    // Requests that can be vetoed are refused, so the user can't close the picture; a forced close
    // goes on to the default handling.
    Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent& event) {
        if (event.CanVeto())
            event.Veto();
        else
            event.Skip();
    });
    m_timer.Start(kTimerMs);
    // Qualified because the static Show of this class hides the inherited one.
    wxFrame::Show();
}

CSplashWnd::~CSplashWnd()
{
    m_timer.Stop();
    if (g_splash == this) g_splash = nullptr;
}

bool CSplashWnd::HideSplash()
{
    if (!IsEnabled() || OwnedDialogs().AnyOpen()) return false;
    for (const wxWindow* window : wxTopLevelWindows)
        if (window != this && window->GetParent() == this && window->IsShown()) return false;
    // Destruction of a top-level window is normally put off until idle time, so the timer is
    // stopped first to keep further ticks from calling HideSplash again.
    m_timer.Stop();
    Destroy();
    return true;
}

} // namespace configapp
