// The start-up picture: a borderless window centred on the screen that
// shows a bitmap for at least kMinimumDisplayMs and then closes itself at
// the next half-second tick, unless it is disabled or a window it owns
// (a message box of the start-up) is still open. Input does not close it.
// One splash at a time; it deletes itself when destroyed.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/timer.h>

#include "configurator/app/DibFile.h"
#include "platform/win/WinTypes.h"

namespace configapp {

class CSplashWnd : public wxFrame {
public:
    static constexpr DWORD kMinimumDisplayMs = 3000;
    static constexpr int kTimerMs = 500;

    // Cleared for a program started for embedding or automation.
    static void SetShowSplash(bool show);
    // False when the arguments ask for embedding or automation.
    static bool SplashWantedFor(const std::vector<std::string>& args);

    // The standard edition: the picture file (GetSplashFileName when file is
    // empty). True when a splash now shows.
    static bool ShowFileSplash(wxWindow* parent, bool topmost, const std::string& file);
    // The OEM edition: the picture that ships beside the program as
    // resources/<bitmapId>.bmp.
    static bool ShowResourceSplash(wxWindow* parent, bool topmost, UINT bitmapId);

    // The splash showing now, or null.
    static CSplashWnd* Current();
    // The program's path with ".spl" in place of its extension (added when
    // it has none), or with "_" and the abbreviated language name of the
    // machine-wide "Default Locale ID" of "Halcyra-32" when that file exists.
    static std::string GetSplashFileName(const std::filesystem::path& program);
    // Milliseconds of a monotonic clock; tests set their own.
    static void SetClock(std::function<DWORD()> now);

    // Destroys the window unless it is disabled or owns an open window.
    bool HideSplash();

private:
    CSplashWnd(wxWindow* parent, bool topmost, PackedDib dib);
    ~CSplashWnd() override;
    static bool Show(wxWindow* parent, bool topmost, const std::filesystem::path& file);

    PackedDib m_dib;
    wxTimer m_timer;
    DWORD m_created = 0;
};

} // namespace configapp
