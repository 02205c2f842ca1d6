/*
 * Stores one sample under the lock and gives it back when read instead of computing a value;
 * WriteValue keeps the caller's time and quality, while SetValue stamps the clock's time and
 * quality 192.
 */
#include "ServerToolkit/RuntimeLIB/configuration/MemoryValueSource.h"

// The base constructor has already set m_clock, so the sample can take its first time here.
MemoryValueSource::MemoryValueSource() : m_time(m_clock->Now())
{
    VariantInit(&m_value);
}

MemoryValueSource::~MemoryValueSource()
{
    VariantClear(&m_value);
}

STDMETHODIMP MemoryValueSource::ReadValue(FILETIME* time, WORD* quality, VARIANT* value)
{
    std::scoped_lock lock(m_lock);
    if (time) *time = m_time;
    if (quality) *quality = m_quality;
    if (value == nullptr) return S_OK;
    VariantClear(value);
    return VariantCopy(value, &m_value);
}

STDMETHODIMP MemoryValueSource::WriteValue(FILETIME time, WORD quality, const VARIANT* value)
{
    std::scoped_lock lock(m_lock);
    m_time = time;
    m_quality = quality;
    VariantClear(&m_value);
    // A null value leaves the sample VT_EMPTY, with the new time and quality kept.
    if (value == nullptr) return S_OK;
    if (HRESULT hr = VariantCopy(&m_value, value); FAILED(hr)) {
        m_value.vt = VT_ERROR;
        m_value.scode = hr;
    }
    return S_OK;
}

STDMETHODIMP MemoryValueSource::SetValue(double value)
{
    std::scoped_lock lock(m_lock);
    VariantClear(&m_value);
    m_value.vt = VT_R8;
    m_value.dblVal = value;
    m_quality = 192;
    m_time = m_clock->Now();
    return S_OK;
}
