// The process's bandwidth meter, owned by the server application: a window
// of the last 20 samples (time, amount) from which the load is computed.
// Any thread; every operation takes the meter's lock.
#pragma once

#include <deque>
#include <mutex>

#include "platform/win/WinTypes.h"

class COPCBandWidthMeter {
public:
    static constexpr size_t kWindow = 20;

    COPCBandWidthMeter() = default;
    virtual ~COPCBandWidthMeter() = default;
    COPCBandWidthMeter(const COPCBandWidthMeter&) = delete;
    COPCBandWidthMeter& operator=(const COPCBandWidthMeter&) = delete;

    void SetDebugWatch(bool watch);
    // Keeps the sample, dropping the oldest beyond the window.
    void AddSample(DWORD timeMs, DWORD amount);
    // The sum of the window's amounts per unit of its time span; E_FAIL while
    // fewer than kWindow samples are held or the span is empty.
    HRESULT GetLoad(double* load) const;

private:
    struct CSample {
        DWORD timeMs;
        DWORD amount;
    };

    mutable std::mutex m_lock;
    std::deque<CSample> m_samples;
    bool m_watch = false;
};
