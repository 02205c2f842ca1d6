#include "ServerToolkit/RuntimeLIB/addressspace/COPCMemoryLeaf.h"

#include "ServerToolkit/RuntimeLIB/runtime/CInstanceCounter.h"
#include "ServerToolkit/RuntimeLIB/helpers/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/addressspace/TreeLock.h"
#include "platform/opc/OpcError.h"
#include "platform/win/Windows.h"

namespace {

CInstanceCounter g_memoryLeaves;

// The bias of the computer's time zone in minutes (UTC = local + bias).
LONG TimeZoneBias()
{
    TIME_ZONE_INFORMATION zone{};
    return GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID ? 0 : zone.Bias;
}

}   // namespace

COPCMemoryLeaf::COPCMemoryLeaf() { g_memoryLeaves.Construct(); }

COPCMemoryLeaf::~COPCMemoryLeaf() { g_memoryLeaves.Destruct(); }

LONG COPCMemoryLeaf::GetLiveCount() { return g_memoryLeaves.Live(); }
LONG COPCMemoryLeaf::GetTotalCount() { return g_memoryLeaves.Total(); }

HRESULT COPCMemoryLeaf::GetText(const std::u16string& field, LPWSTR* text)
{
    if (text == nullptr) return E_POINTER;
    CReadLock lock(TreeLock());
    return StringToCoTaskMem(field, text);
}

template <class T>
HRESULT COPCMemoryLeaf::GetNumber(const T& field, T* value)
{
    if (value == nullptr) return E_POINTER;
    CReadLock lock(TreeLock());
    *value = field;
    return S_OK;
}

STDMETHODIMP COPCMemoryLeaf::GetCloseLabel(LPWSTR* text) { return GetText(m_closeLabel, text); }
STDMETHODIMP COPCMemoryLeaf::GetDescription(LPWSTR* text) { return GetText(m_description, text); }
STDMETHODIMP COPCMemoryLeaf::GetEUUnits(LPWSTR* text) { return GetText(m_euUnits, text); }
STDMETHODIMP COPCMemoryLeaf::GetOpenLabel(LPWSTR* text) { return GetText(m_openLabel, text); }
STDMETHODIMP COPCMemoryLeaf::GetDefaultDisplay(LPWSTR* text) { return GetText(m_defaultDisplay, text); }
STDMETHODIMP COPCMemoryLeaf::GetBmpFile(LPWSTR* text) { return GetText(m_bmpFile, text); }
STDMETHODIMP COPCMemoryLeaf::GetSoundFile(LPWSTR* text) { return GetText(m_soundFile, text); }
STDMETHODIMP COPCMemoryLeaf::GetHtmlFile(LPWSTR* text) { return GetText(m_htmlFile, text); }
STDMETHODIMP COPCMemoryLeaf::GetAviFile(LPWSTR* text) { return GetText(m_aviFile, text); }
STDMETHODIMP COPCMemoryLeaf::GetForegroundColor(DWORD* color) { return GetNumber(m_foregroundColor, color); }
STDMETHODIMP COPCMemoryLeaf::GetBackgroundColor(DWORD* color) { return GetNumber(m_backgroundColor, color); }
STDMETHODIMP COPCMemoryLeaf::GetBlink(DWORD* blink) { return GetNumber(m_blink, blink); }
// Asked when read, not kept per leaf: the bias moves with daylight saving
// time, and reading it costs a look at the system's zone files.
STDMETHODIMP COPCMemoryLeaf::GetTimeZone(LONG* bias)
{
    if (bias == nullptr) return E_POINTER;
    *bias = TimeZoneBias();
    return S_OK;
}

// This leaf has no engineering-unit limits of its own.
STDMETHODIMP COPCMemoryLeaf::GetHighEU(double*) { return E_FAIL; }
STDMETHODIMP COPCMemoryLeaf::GetLowEU(double*) { return E_FAIL; }
STDMETHODIMP COPCMemoryLeaf::GetHighIR(double*) { return E_FAIL; }
STDMETHODIMP COPCMemoryLeaf::GetLowIR(double*) { return E_FAIL; }

STDMETHODIMP COPCMemoryLeaf::IsPropertyAvailable(DWORD propertyId)
{
    const VARTYPE type = m_canonicalType.load(std::memory_order_relaxed);
    switch (propertyId) {
    case 100:
    case 101:
    case 108:
        return S_OK;
    case 102:
    case 103:
    case 104:
    case 105:
        return (type == VT_R4 || type == VT_R8) ? S_OK : S_FALSE;
    case 106:
    case 107:
        return type == VT_BOOL ? S_OK : S_FALSE;
    default:
        return (propertyId >= 200 && propertyId <= 207) ? S_OK : S_FALSE;
    }
}

STDMETHODIMP COPCMemoryLeaf::GetPropertyValue(DWORD propertyId, LCID, VARIANT* value)
{
    if (value == nullptr) return E_POINTER;
    using TextGetter = HRESULT (STDMETHODCALLTYPE IOPCTKLeaf::*)(LPWSTR*);
    using DoubleGetter = HRESULT (STDMETHODCALLTYPE IOPCTKLeaf::*)(double*);
    using DwordGetter = HRESULT (STDMETHODCALLTYPE IOPCTKLeaf::*)(DWORD*);
    IOPCTKLeaf* leaf = this;
    TextGetter text = nullptr;
    DoubleGetter number = nullptr;
    DwordGetter word = nullptr;
    switch (propertyId) {
    case 100: text = &IOPCTKLeaf::GetEUUnits; break;
    case 101: text = &IOPCTKLeaf::GetDescription; break;
    case 102: number = &IOPCTKLeaf::GetHighEU; break;
    case 103: number = &IOPCTKLeaf::GetLowEU; break;
    case 104: number = &IOPCTKLeaf::GetHighIR; break;
    case 105: number = &IOPCTKLeaf::GetLowIR; break;
    case 106: text = &IOPCTKLeaf::GetCloseLabel; break;
    case 107: text = &IOPCTKLeaf::GetOpenLabel; break;
    case 108: break;
    case 200: text = &IOPCTKLeaf::GetDefaultDisplay; break;
    case 201: word = &IOPCTKLeaf::GetForegroundColor; break;
    case 202: word = &IOPCTKLeaf::GetBackgroundColor; break;
    case 203: word = &IOPCTKLeaf::GetBlink; break;
    case 204: text = &IOPCTKLeaf::GetBmpFile; break;
    case 205: text = &IOPCTKLeaf::GetSoundFile; break;
    case 206: text = &IOPCTKLeaf::GetHtmlFile; break;
    case 207: text = &IOPCTKLeaf::GetAviFile; break;
    default:
        VariantClear(value);
        return OPC_E_INVALID_PID;
    }

    VARIANT local;
    VariantInit(&local);
    HRESULT hr;
    if (text) {
        LPWSTR got = nullptr;
        hr = (leaf->*text)(&got);
        if (SUCCEEDED(hr)) {
            local.vt = VT_BSTR;
            local.bstrVal = SysAllocString(got ? got : u"");
            if (local.bstrVal == nullptr) {
                local.vt = VT_ERROR;
                local.scode = E_OUTOFMEMORY;
            }
        }
        CoTaskMemFree(got);
    } else if (number) {
        double got = 0;
        hr = (leaf->*number)(&got);
        if (SUCCEEDED(hr)) {
            local.vt = VT_R8;
            local.dblVal = got;
        }
    } else if (word) {
        DWORD got = 0;
        hr = (leaf->*word)(&got);
        if (SUCCEEDED(hr)) {
            if (propertyId == 203) {
                local.vt = VT_BOOL;
                local.boolVal = got ? VARIANT_TRUE : VARIANT_FALSE;
            } else {
                local.vt = VT_I4;
                local.lVal = LONG(got);
            }
        }
    } else {
        LONG bias = 0;
        hr = leaf->GetTimeZone(&bias);
        if (SUCCEEDED(hr)) {
            local.vt = VT_I4;
            local.lVal = bias;
        }
    }
    if (SUCCEEDED(hr)) {
        const HRESULT copied = VariantCopy(value, &local);
        if (FAILED(copied)) hr = copied;
    } else {
        VariantClear(value);
    }
    VariantClear(&local);
    return hr;
}
