// A stack object for the automation-value tests: counts its references and
// answers IDispatch with one property, its value (DISPID_VALUE).
#pragma once

#include <cstring>
#include <string>

#include "platform/com/oleaut/ComVariant.h"

// The count starts at 1 for the creator, and Release deletes nothing at zero, so the object must
// outlive each pointer to it. Tests can read Refs() afterwards to see whether references were
// given back.
class CCountedValueObject : public IDispatch {
public:
    explicit CCountedValueObject(CComVariant value = CComVariant()) : m_value(std::move(value)) {}

    ULONG Refs() const { return m_refs; }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IDispatch) return E_NOINTERFACE;
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override { return --m_refs; }
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override
    {
        *pctinfo = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                        UINT*) override
    {
        // The get flag is tested as a bit, so DISPATCH_METHOD | DISPATCH_PROPERTYGET passes too.
        if (id != DISPID_VALUE || !(flags & DISPATCH_PROPERTYGET) || params->cArgs != 0) return DISP_E_MEMBERNOTFOUND;
        // An object built without a value acts as one that has no default property.
        if (m_value.vt == VT_EMPTY) return DISP_E_MEMBERNOTFOUND;
        // VariantCopy clears its destination first, so result must arrive initialised.
        return VariantCopy(result, &m_value);
    }

private:
    CComVariant m_value;
    ULONG m_refs = 1;
};

// Builders and a readable form of values for table tests.
inline CComVariant Cy(LONGLONG units)
{
    CY cy;
    // Currency counts ten-thousandths: Cy(12500) is 1.25.
    cy.int64 = units;
    return CComVariant(cy);
}

inline CComVariant Dec(ULONGLONG lo, BYTE scale, bool negative = false, ULONG hi = 0)
{
    DECIMAL d;
    d.wReserved = 0;
    // The value is the 96-bit integer Hi32:Lo64 divided by ten to the power of scale: Dec(12345,
    // 2, true) is -123.45.
    d.scale = scale;
    d.sign = negative ? DECIMAL_NEG : 0;
    d.Hi32 = hi;
    d.Lo64 = lo;
    return CComVariant(d);
}

inline CComVariant Date(double date)
{
    return CComVariant(date, VT_DATE);
}

inline CComVariant Null()
{
    CComVariant v;
    v.vt = VT_NULL;
    return v;
}

inline CComVariant Text(std::u16string_view text)
{
    return CComVariant(CComBSTR(text));
}

inline std::string Describe(const VARIANT& v)
{
    CComVariant text;
    std::string s = "vt=" + std::to_string(v.vt);
    // A value that cannot be turned into text is shown by its type number alone.
    if (SUCCEEDED(VariantChangeType(&text, &v, VARIANT_ALPHABOOL, VT_BSTR)))
        s += " \"" + win::Utf16ToUtf8(CComBSTR(text.bstrVal).View()) + "\"";
    return s;
}

// Same type and same value; texts compare by length and characters.
inline bool SameValue(const VARIANT& a, const VARIANT& b)
{
    if (a.vt != b.vt) return false;
    // A null BSTR equals an allocated empty one; u"" stands in because memcmp must not get null,
    // even for zero bytes.
    if (a.vt == VT_BSTR)
        return SysStringByteLen(a.bstrVal) == SysStringByteLen(b.bstrVal) &&
               std::memcmp(a.bstrVal ? a.bstrVal : u"", b.bstrVal ? b.bstrVal : u"", SysStringByteLen(a.bstrVal)) == 0;
    // The 14 bytes are signscale (2), Hi32 (4) and Lo64 (8), leaving out wReserved. Scale counts,
    // so 1.0 and 1.00 differ.
    if (a.vt == VT_DECIMAL) return std::memcmp(&a.decVal.signscale, &b.decVal.signscale, 14) == 0;
    if (a.vt == VT_EMPTY || a.vt == VT_NULL) return true;
    if (a.vt == VT_ERROR) return a.scode == b.scode;
    // Objects are the same only if the pointers are; nothing is called on them.
    if (a.vt == VT_DISPATCH || a.vt == VT_UNKNOWN) return a.punkVal == b.punkVal;
    return VarCmp(const_cast<VARIANT*>(&a), const_cast<VARIANT*>(&b), LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
}
