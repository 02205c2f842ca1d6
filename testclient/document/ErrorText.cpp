/*
 * Words a failed call's HRESULT for the user and shows it in a box.
 */
#include <cstdio>

#include "platform/win/WinError.h"
#include "testclient/document/IClientUi.h"

namespace testclient {

std::string ErrorText(HRESULT hr)
{
    constexpr size_t kMaxText = 260;
    if (const char* text = win::FindSystemMessage(DWORD(hr))) return std::string(text).substr(0, kMaxText);
    // Room for ten characters and the terminator, as in 0x80004005.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", unsigned(hr));
    return code;
}

void ReportError(IClientUi& ui, HRESULT hr, const char* call)
{
    ui.MessageBox(ErrorText(hr), call);
}

} // namespace testclient
