/*
 * Keeps a sliding window of timed amounts and derives the load from it on request.
 */
#include "ServerToolkit/RuntimeLIB/core/COPCBandWidthMeter.h"

void COPCBandWidthMeter::SetDebugWatch(bool watch)
{
    std::scoped_lock lock(m_lock);
    m_watch = watch;
}

void COPCBandWidthMeter::AddSample(DWORD timeMs, DWORD amount)
{
    std::scoped_lock lock(m_lock);
    m_samples.push_back({timeMs, amount});
    if (m_samples.size() > kWindow) m_samples.pop_front();
}

HRESULT COPCBandWidthMeter::GetLoad(double* load) const
{
    if (load == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    if (m_samples.size() < kWindow) return E_FAIL;
    // The span of a window that wrapped the 32-bit clock is still right.
    const DWORD span = m_samples.back().timeMs - m_samples.front().timeMs;
    // Samples that all carry one time would make the divisor zero.
    if (span == 0) return E_FAIL;
    // 64 bits, as twenty DWORD amounts can exceed 32. Twenty samples of 100, 10 ms apart, give
    // 2000 / 190, about 10.5.
    ULONGLONG sum = 0;
    for (const CSample& sample : m_samples) sum += sample.amount;
    *load = double(sum) / double(span);
    return S_OK;
}
