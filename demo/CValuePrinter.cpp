/*
 * Prints a group's data-change callbacks as text lines, pairing the parallel arrays by index. The
 * callback carries just the client handle, so SetName must register a handle before its values
 * arrive; an unregistered one prints as "?" but still counts.
 */
#include "demo/CValuePrinter.h"

#include "configurator/monitor/CMonitorValueTexts.h"
#include "platform/win/WinTime.h"

namespace {

std::string QualityText(WORD quality)
{
    // The mask drops the substatus and limit bits: 0xD8 (good, local override) & 0xC0 is 0xC0, so
    // it prints "good".
    switch (quality & OPC_QUALITY_MASK) {
    case OPC_QUALITY_GOOD: return "good";
    case OPC_QUALITY_BAD: return "bad";
    default: return "uncertain";
    }
}

// As the configurator's monitor writes it, so the two read alike.
std::string ValueText(const VARIANT& value)
{
    if (value.vt == VT_EMPTY) return "(empty)";
    std::string text;
    if (!configmonitor::CMonitorValueTexts::FormatValue(value, text)) return "(no text)";
    return text;
}

// hh:mm:ss.mmm of the local time.
std::string TimeText(const FILETIME& utc)
{
    FILETIME local{};
    SYSTEMTIME time{};
    // FileTimeToSystemTime applies no time zone, so the shift to local time has to come first.
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &time)) return "?";
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", unsigned(time.wHour), unsigned(time.wMinute),
                  unsigned(time.wSecond), unsigned(time.wMilliseconds));
    return text;
}

} // namespace

void CValuePrinter::SetName(OPCHANDLE handle, const std::string& itemId)
{
    std::scoped_lock lock(m_lock);
    m_names[handle] = itemId;
}

unsigned long CValuePrinter::Printed()
{
    std::scoped_lock lock(m_lock);
    return m_printed;
}

STDMETHODIMP CValuePrinter::OnDataChange(DWORD dwTransid, OPCHANDLE, HRESULT, HRESULT, DWORD dwCount,
                                         OPCHANDLE* phClientItems, VARIANT* pvValues, WORD* pwQualities,
                                         FILETIME* pftTimeStamps, HRESULT*)
{
    // In OPC a non-zero transaction ID answers a client's own refresh; such deliveries are neither
    // printed nor counted.
    if (dwTransid != 0) return S_OK;
    std::scoped_lock lock(m_lock);
    for (DWORD i = 0; i < dwCount; ++i) {
        const auto name = m_names.find(phClientItems[i]);
        std::printf("%-14s %-12s %-9s %s\n", name == m_names.end() ? "?" : name->second.c_str(),
                    ValueText(pvValues[i]).c_str(), QualityText(pwQualities[i]).c_str(),
                    TimeText(pftTimeStamps[i]).c_str());
        ++m_printed;
    }
    std::fflush(stdout);
    return S_OK;
}
