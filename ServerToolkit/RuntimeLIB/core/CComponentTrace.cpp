/*
 * Sends a component's trace messages through one ORelTrace source. Create builds that source from
 * the key path and has to come first: RegisterTrace and UnregisterTrace do nothing without it, yet
 * still return S_OK.
 */
#include "ServerToolkit/RuntimeLIB/core/public/CComponentTrace.h"

#include <cstdio>

#include "platform/trace/OTraceMsg.h"
#include "platform/win/WinString.h"

namespace {

// Where the component's messages say they come from.
constexpr char kSourceFile[] = "ServerToolkit\\RuntimeLIB\\OPCComponent";
constexpr int kTraceLine = 1200;
constexpr int kTraceHResultLine = 1218;
constexpr char kHResultElement[] = "HRESULT";

} // namespace

CComponentTrace::CComponentTrace() = default;
CComponentTrace::~CComponentTrace() = default;

bool CComponentTrace::Create(const std::u16string& keyPath)
{
    m_keyPath = keyPath;
    const LPCSTR elements[] = {kHResultElement};
    m_source.reset(new ORelTrace(win::Utf16ToUtf8(keyPath).c_str(), 1, elements, nullptr));
    return m_source != nullptr;
}

HRESULT CComponentTrace::Trace(LPCWSTR text, WORD level)
{
    OTraceMsg msg;
    // The text goes in as an argument, so a percent sign in it is not read as a format.
    if (msg.BeginTrace(m_source.get(), level, kSourceFile, kTraceLine)) msg.TraceMsg(u"%s", text);
    return S_OK;
}

HRESULT CComponentTrace::TraceHResult(LPCWSTR text, WORD level, HRESULT hr)
{
    OTraceMsg msg;
    if (msg.BeginTrace(m_source.get(), level, kSourceFile, kTraceHResultLine)) {
        // Room for "0x", eight hex digits and the terminator: E_FAIL becomes 0x80004005, ten
        // characters plus one.
        char code[11];
        std::snprintf(code, sizeof code, "0x%08x", static_cast<unsigned>(hr));
        msg.SetElement(kHResultElement, code);
        msg.TraceMsg(u"%s", text);
    }
    return S_OK;
}

HRESULT CComponentTrace::RegisterTrace(LPCWSTR shortName)
{
    if (m_source) m_source->Register(m_keyPath.c_str(), shortName, nullptr);
    return S_OK;
}

HRESULT CComponentTrace::UnregisterTrace()
{
    if (m_source) m_source->Unregister(nullptr);
    return S_OK;
}

// S_OK gives kTraceLevelCall, while another success such as S_FALSE gives kTraceLevelSuccess.
WORD TraceLevelForResult(HRESULT hr)
{
    if (FAILED(hr)) return kTraceLevelFailure;
    return hr == S_OK ? kTraceLevelCall : kTraceLevelSuccess;
}
