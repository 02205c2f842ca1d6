/*
 * Computes simulated values at the moment they are read. Read and Write pass through OnRead and
 * OnWrite, which admit property 0, to ReadValue and WriteValue; the base ReadValue takes the lock,
 * asks the class's ValueLocked for the number and has WriteSample fill the outputs. The two
 * counting signals replace ReadValue and WriteValue and work on a stored count instead of the
 * clock. CreateSignalOfType picks the class for a type number, and the new signal has default
 * parameters until ApplyRow or the setters change them.
 */
#include "ServerToolkit/RuntimeLIB/configuration/SimulationSignal.h"

#include <cmath>
#include <numbers>

#include "ServerToolkit/RuntimeLIB/base/CrtRandom.h"
#include "ServerToolkit/RuntimeLIB/base/FileTimeHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKValueSource.h"
#include "ServerToolkit/RuntimeLIB/scheduling/public/CSystemClock.h"

namespace {

constexpr WORD kQualityGood = 192;

template <class T> HRESULT MakeSignal(IOPCTKSimulationSignal** signal)
{
    CComObject<T>* made = nullptr;
    HRESULT hr = CountOutOfMemory(CComObject<T>::CreateInstance(&made));
    if (FAILED(hr)) return hr;
    // CreateInstance gives an object with no references. This one keeps it alive through
    // QueryInterface and destroys it if that fails; on success the caller's reference remains.
    CComPtr<IUnknown> hold(made->GetUnknown());
    return made->QueryInterface(IID_IOPCTKSimulationSignal, reinterpret_cast<void**>(signal));
}

void WriteSample(FILETIME* time, WORD* quality, VARIANT* value, const FILETIME& now, VARTYPE vt, double number,
                 LONG count)
{
    if (time) *time = now;
    if (quality) *quality = kQualityGood;
    if (value == nullptr) return;
    // Frees what the caller's VARIANT held, so it must be initialised before the call.
    VariantClear(value);
    value->vt = vt;
    if (vt == VT_I4)
        value->lVal = count;
    else
        value->dblVal = number;
}

} // namespace

SimulationSignal::SimulationSignal() : m_clock(&CSystemClock::Instance()) {}

// Only the address is kept, so the clock must outlive the signal or be replaced first.
void SimulationSignal::SetClock(ISchedulerClock& clock)
{
    std::scoped_lock lock(m_lock);
    m_clock = &clock;
}

STDMETHODIMP SimulationSignal::Read(LONG propertyId, FILETIME* time, WORD* quality, VARIANT* value)
{
    return OnRead(propertyId, time, quality, value);
}

STDMETHODIMP SimulationSignal::Write(LONG propertyId, FILETIME time, WORD quality, const VARIANT* value)
{
    return OnWrite(propertyId, time, quality, value);
}

STDMETHODIMP SimulationSignal::OnRead(LONG propertyId, FILETIME* time, WORD* quality, VARIANT* value)
{
    // Refused before any output is touched.
    if (propertyId != 0) return kValueSourceNoProperty;
    return ReadValue(time, quality, value);
}

STDMETHODIMP SimulationSignal::OnWrite(LONG propertyId, FILETIME time, WORD quality, const VARIANT* value)
{
    if (propertyId != 0) return kValueSourceNoProperty;
    return WriteValue(time, quality, value);
}

STDMETHODIMP SimulationSignal::ReadValue(FILETIME* time, WORD* quality, VARIANT* value)
{
    std::scoped_lock lock(m_lock);
    const FILETIME now = m_clock->Now();
    // ValueLocked runs with m_lock held. The mutex is not recursive, so an override must not lock
    // it or call a setter.
    WriteSample(time, quality, value, now, VT_R8, ValueLocked(now), 0);
    return S_OK;
}

STDMETHODIMP SimulationSignal::WriteValue(FILETIME, WORD, const VARIANT*)
{
    return S_OK;
}

STDMETHODIMP SimulationSignal::SetPosition(double position)
{
    std::scoped_lock lock(m_lock);
    m_position = position;
    return S_OK;
}

STDMETHODIMP SimulationSignal::SetAmplitude(double amplitude)
{
    std::scoped_lock lock(m_lock);
    m_amplitude = amplitude;
    return S_OK;
}

STDMETHODIMP SimulationSignal::SetPeriod(double seconds)
{
    std::scoped_lock lock(m_lock);
    m_period = seconds;
    return S_OK;
}

STDMETHODIMP SimulationSignal::SetPhase(double radians)
{
    std::scoped_lock lock(m_lock);
    m_phase = radians;
    return S_OK;
}

STDMETHODIMP SimulationSignal::SetRatio(double ratio)
{
    std::scoped_lock lock(m_lock);
    m_ratio = ratio;
    return S_OK;
}

STDMETHODIMP SimulationSignal::SetNumSteps(LONG steps)
{
    std::scoped_lock lock(m_lock);
    m_numSteps = steps;
    return S_OK;
}

void SimulationSignal::ApplyRow(const CSimulationSignalRow& row)
{
    std::scoped_lock lock(m_lock);
    // The counting types carry no parameters and leave here. The test relies on the other types
    // being numbered from kRandomSignal to kStepSignal without a gap.
    if (row.Type < kRandomSignal || row.Type > kStepSignal) return;
    m_position = row.Position;
    m_amplitude = row.Amplitude;
    // A random signal has no time course, so its timing fields stay as they were.
    if (row.Type == kRandomSignal) return;
    m_period = row.Period;
    m_phase = row.Phase;
    if (row.Type == kSquareSignal || row.Type == kTriangleSignal) m_ratio = row.Ratio;
    if (row.Type == kStepSignal) m_numSteps = row.NumSteps;
}

double SimulationSignal::Seconds(const FILETIME& time)
{
    // A FILETIME counts units of 100 ns: 25,000,000 of them give 2.5 seconds.
    return double(FileTimeToUInt64(time)) * 1e-7;
}

double SimulationSignal::FractionLocked(double seconds) const
{
    // With phase 0 and period 4, second 10 leaves 2 after fmod, and 2 / 4 gives 0.5.
    return std::fmod(seconds + m_phase / (2 * std::numbers::pi), m_period) / m_period;
}

STDMETHODIMP ReadCountSignal::ReadValue(FILETIME* time, WORD* quality, VARIANT* value)
{
    std::scoped_lock lock(m_lock);
    // Adding as unsigned makes the count wrap from 2147483647 to -2147483648 without signed
    // overflow, which is undefined.
    m_counter = LONG(ULONG(m_counter) + 1u);
    WriteSample(time, quality, value, m_clock->Now(), VT_I4, 0.0, m_counter);
    return S_OK;
}

STDMETHODIMP ReadCountSignal::WriteValue(FILETIME, WORD, const VARIANT* value)
{
    if (value == nullptr || value->vt != VT_I4) return E_FAIL;
    std::scoped_lock lock(m_lock);
    // The next read counts before it answers, so writing 5 makes it return 6.
    m_counter = value->lVal;
    return S_OK;
}

STDMETHODIMP WriteCountSignal::ReadValue(FILETIME* time, WORD* quality, VARIANT* value)
{
    std::scoped_lock lock(m_lock);
    // Reading leaves the inherited counter unchanged, unlike in the base class.
    WriteSample(time, quality, value, m_clock->Now(), VT_I4, 0.0, m_counter);
    return S_OK;
}

STDMETHODIMP WriteCountSignal::WriteValue(FILETIME, WORD, const VARIANT*)
{
    std::scoped_lock lock(m_lock);
    m_counter = LONG(ULONG(m_counter) + 1u);
    return S_OK;
}

double RandomSignal::ValueLocked(const FILETIME&)
{
    // The product is already a double, so the division keeps its fraction. The range runs from
    // Position at 0 to Position + Amplitude at kCrtRandomMax.
    return m_position + CrtRandom() * m_amplitude / kCrtRandomMax;
}

double RampSignal::ValueLocked(const FILETIME& now)
{
    // Position 10, Amplitude 20 and fraction 0.25 give 15. The fraction stays below 1, so the
    // value falls back to Position as a new period starts.
    return m_position + m_amplitude * FractionLocked(Seconds(now));
}

double SineSignal::ValueLocked(const FILETIME& now)
{
    // Swings to both sides of Position, so the full span is twice the amplitude.
    return m_position + m_amplitude * std::sin(2 * std::numbers::pi * Seconds(now) / m_period + m_phase);
}

double SquareSignal::ValueLocked(const FILETIME& now)
{
    // A NaN position within the period counts as low.
    const double f = FractionLocked(Seconds(now));
    // The comparison is strict: with ratio 0.25, a fraction of 0.2 is low and 0.25 is already
    // high.
    return (f < m_ratio || std::isnan(f)) ? m_position : m_position + m_amplitude;
}

double TriangleSignal::ValueLocked(const FILETIME& now)
{
    const double f = FractionLocked(Seconds(now));
    // Both branches give 1 at the peak. With ratio 0.25, fraction 0.125 rises to 0.5 and fraction
    // 0.625 has fallen to 0.375 / 0.75 = 0.5. Ratio 1 stays in the first branch, which avoids
    // dividing by zero.
    const double g = f <= m_ratio ? f / m_ratio : (1 - f) / (1 - m_ratio);
    return m_position + m_amplitude * g;
}

double StepSignal::ValueLocked(const FILETIME& now)
{
    const double f = FractionLocked(Seconds(now));
    // Dividing by one less than the step count lets the last level reach the full amplitude: 3
    // steps give 0, 1/2 and 1, and fraction 0.5 has floor(1.5) = 1, the middle level.
    return m_position + m_amplitude * std::floor(f * m_numSteps) / (m_numSteps - 1);
}

// On success the caller owns one reference; for an unknown type *signal is null.
HRESULT CreateSignalOfType(LONG type, IOPCTKSimulationSignal** signal)
{
    if (signal == nullptr) return E_POINTER;
    *signal = nullptr;
    switch (type) {
    case kReadCountSignal: return MakeSignal<ReadCountSignal>(signal);
    case kWriteCountSignal: return MakeSignal<WriteCountSignal>(signal);
    case kRandomSignal: return MakeSignal<RandomSignal>(signal);
    case kRampSignal: return MakeSignal<RampSignal>(signal);
    case kSineSignal: return MakeSignal<SineSignal>(signal);
    case kSquareSignal: return MakeSignal<SquareSignal>(signal);
    case kTriangleSignal: return MakeSignal<TriangleSignal>(signal);
    case kStepSignal: return MakeSignal<StepSignal>(signal);
    default: return E_INVALIDARG;
    }
}
