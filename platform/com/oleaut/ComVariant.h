// CComBSTR and CComVariant: owners of a BSTR and of a VARIANT that free
// them when they go, in the manner of the ATL classes of those names. Not
// thread-safe; one owner per thread. A CComVariant whose copy or assignment
// runs out of memory holds VT_ERROR with the failure in scode.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "platform/com/oleaut/OleAuto.h"
#include "platform/win/WinString.h"

class CComBSTR {
public:
    BSTR m_str = nullptr;

    CComBSTR() = default;
    CComBSTR(std::nullptr_t) {}
    // nSize characters copied from sz, or zeros when sz is null.
    explicit CComBSTR(int nSize, LPCOLESTR sz = nullptr)
    {
        if (nSize < 0) return;
        m_str = SysAllocStringLen(sz, static_cast<UINT>(nSize));
        if (m_str != nullptr && sz == nullptr) std::memset(m_str, 0, size_t(nSize) * sizeof(OLECHAR));
    }
    CComBSTR(LPCOLESTR pSrc) : m_str(SysAllocString(pSrc)) {}
    // UTF-8 text.
    CComBSTR(LPCSTR pSrc)
    {
        if (pSrc != nullptr) Assign(win::Utf8ToUtf16(pSrc));
    }
    explicit CComBSTR(std::u16string_view text) { Assign(text); }
    CComBSTR(const CComBSTR& src) : m_str(src.Copy()) {}
    CComBSTR(CComBSTR&& src) noexcept : m_str(std::exchange(src.m_str, nullptr)) {}
    ~CComBSTR() { SysFreeString(m_str); }

    CComBSTR& operator=(const CComBSTR& src)
    {
        if (this != std::addressof(src)) {
            BSTR copy = src.Copy();
            SysFreeString(m_str);
            m_str = copy;
        }
        return *this;
    }
    CComBSTR& operator=(CComBSTR&& src) noexcept
    {
        if (this != std::addressof(src)) {
            SysFreeString(m_str);
            m_str = std::exchange(src.m_str, nullptr);
        }
        return *this;
    }
    CComBSTR& operator=(LPCOLESTR pSrc)
    {
        if (pSrc != m_str) {
            SysFreeString(m_str);
            m_str = SysAllocString(pSrc);
        }
        return *this;
    }

    unsigned int Length() const { return SysStringLen(m_str); }
    unsigned int ByteLength() const { return SysStringByteLen(m_str); }
    operator BSTR() const { return m_str; }
    // For out-parameters: &bstr receives a new string; the current one must be empty.
    BSTR* operator&() { return &m_str; }
    bool operator!() const { return m_str == nullptr; }
    std::u16string_view View() const { return {m_str ? m_str : u"", Length()}; }

    // A copy with the same length, embedded zeros included.
    BSTR Copy() const
    {
        if (m_str == nullptr) return nullptr;
        return SysAllocStringByteLen(reinterpret_cast<LPCSTR>(m_str), SysStringByteLen(m_str));
    }
    HRESULT CopyTo(BSTR* pbstr) const
    {
        if (pbstr == nullptr) return E_POINTER;
        *pbstr = Copy();
        return (*pbstr == nullptr && m_str != nullptr) ? E_OUTOFMEMORY : S_OK;
    }
    void Attach(BSTR src)
    {
        if (src != m_str) {
            SysFreeString(m_str);
            m_str = src;
        }
    }
    BSTR Detach() { return std::exchange(m_str, nullptr); }
    void Empty()
    {
        SysFreeString(m_str);
        m_str = nullptr;
    }

    HRESULT Append(LPCOLESTR lpsz, int nLen)
    {
        if (lpsz == nullptr || nLen <= 0) return S_OK;
        const UINT have = Length();
        BSTR joined = SysAllocStringLen(nullptr, have + static_cast<UINT>(nLen));
        if (joined == nullptr) return E_OUTOFMEMORY;
        if (have != 0) std::memcpy(joined, m_str, have * sizeof(OLECHAR));
        std::memcpy(joined + have, lpsz, size_t(nLen) * sizeof(OLECHAR));
        SysFreeString(m_str);
        m_str = joined;
        return S_OK;
    }
    HRESULT Append(LPCOLESTR lpsz) { return Append(lpsz, static_cast<int>(win::StrLen(lpsz))); }
    HRESULT Append(const CComBSTR& bstrSrc) { return Append(bstrSrc.m_str, static_cast<int>(bstrSrc.Length())); }
    HRESULT Append(OLECHAR ch) { return Append(&ch, 1); }
    HRESULT AppendBSTR(BSTR p) { return Append(p, static_cast<int>(SysStringLen(p))); }
    CComBSTR& operator+=(const CComBSTR& bstrSrc)
    {
        Append(bstrSrc);
        return *this;
    }
    CComBSTR& operator+=(LPCOLESTR pszSrc)
    {
        Append(pszSrc);
        return *this;
    }

    // A null string equals the empty string, except when compared with nullptr.
    bool operator==(std::nullptr_t) const { return m_str == nullptr; }
    bool operator==(const CComBSTR& other) const { return View() == other.View(); }
    bool operator==(LPCOLESTR psz) const { return View() == std::u16string_view(psz ? psz : u""); }
    bool operator<(const CComBSTR& other) const { return View() < other.View(); }

private:
    void Assign(std::u16string_view text)
    {
        m_str = SysAllocStringLen(text.data() ? text.data() : u"", static_cast<UINT>(text.size()));
    }
};

class CComVariant : public VARIANT {
public:
    // As VariantInit, without the call.
    CComVariant() { InitEmpty(); }
    ~CComVariant() { Clear(); }

    CComVariant(const CComVariant& src) : CComVariant() { InternalCopy(&src); }
    CComVariant(const VARIANT& src) : CComVariant() { InternalCopy(&src); }
    CComVariant(CComVariant&& src) noexcept
    {
        std::memcpy(static_cast<VARIANT*>(this), static_cast<VARIANT*>(&src), sizeof(VARIANT));
        src.vt = VT_EMPTY;
    }
    CComVariant(LPCOLESTR lpszSrc) : CComVariant() { *this = lpszSrc; }
    CComVariant(LPCSTR lpszSrc) : CComVariant() { *this = lpszSrc; }
    CComVariant(const CComBSTR& bstrSrc) : CComVariant() { SetText(bstrSrc.View()); }
    CComVariant(bool bSrc) { Set(VT_BOOL, &VARIANT::boolVal, bSrc ? VARIANT_TRUE : VARIANT_FALSE); }
    // VT_I4 by default; vtSrc may also be VT_INT or VT_ERROR.
    CComVariant(int nSrc, VARTYPE vtSrc = VT_I4)
    {
        if (vtSrc == VT_ERROR)
            Set(VT_ERROR, &VARIANT::scode, nSrc);
        else
            Set(vtSrc == VT_INT ? VT_INT : VT_I4, &VARIANT::lVal, nSrc);
    }
    // VT_UI4 by default; vtSrc may also be VT_UINT.
    CComVariant(unsigned int nSrc, VARTYPE vtSrc = VT_UI4)
    {
        Set(vtSrc == VT_UINT ? VT_UINT : VT_UI4, &VARIANT::ulVal, nSrc);
    }
    CComVariant(char cSrc) { Set(VT_I1, &VARIANT::cVal, cSrc); }
    CComVariant(BYTE nSrc) { Set(VT_UI1, &VARIANT::bVal, nSrc); }
    CComVariant(short nSrc) { Set(VT_I2, &VARIANT::iVal, nSrc); }
    CComVariant(unsigned short nSrc) { Set(VT_UI2, &VARIANT::uiVal, nSrc); }
    CComVariant(LONGLONG nSrc) { Set(VT_I8, &VARIANT::llVal, nSrc); }
    CComVariant(ULONGLONG nSrc) { Set(VT_UI8, &VARIANT::ullVal, nSrc); }
    CComVariant(float fltSrc) { Set(VT_R4, &VARIANT::fltVal, fltSrc); }
    // VT_R8 by default; vtSrc may also be VT_DATE.
    CComVariant(double dblSrc, VARTYPE vtSrc = VT_R8)
    {
        Set(vtSrc == VT_DATE ? VT_DATE : VT_R8, &VARIANT::dblVal, dblSrc);
    }
    CComVariant(CY cySrc) { Set(VT_CY, &VARIANT::cyVal, cySrc); }
    CComVariant(const DECIMAL& decSrc)
    {
        decVal = decSrc;
        vt = VT_DECIMAL;
    }
    CComVariant(IDispatch* pSrc) { SetObject(VT_DISPATCH, pSrc); }
    CComVariant(IUnknown* pSrc) { SetObject(VT_UNKNOWN, pSrc); }
    // A copy of the array, typed by the array's own element type.
    CComVariant(const SAFEARRAY* pSrc) : CComVariant() { *this = pSrc; }

    CComVariant& operator=(const CComVariant& src)
    {
        if (this != &src) InternalCopy(&src);
        return *this;
    }
    CComVariant& operator=(CComVariant&& src) noexcept
    {
        if (this != &src) {
            Clear();
            *static_cast<VARIANT*>(this) = static_cast<const VARIANT&>(src);
            src.vt = VT_EMPTY;
        }
        return *this;
    }
    CComVariant& operator=(const VARIANT& src)
    {
        if (static_cast<const VARIANT*>(this) != &src) InternalCopy(&src);
        return *this;
    }
    CComVariant& operator=(LPCOLESTR lpszSrc)
    {
        BSTR copy = SysAllocString(lpszSrc);
        Clear();
        if (copy == nullptr && lpszSrc != nullptr) return Fail(E_OUTOFMEMORY);
        vt = VT_BSTR;
        bstrVal = copy;
        return *this;
    }
    CComVariant& operator=(LPCSTR lpszSrc)
    {
        if (lpszSrc == nullptr) return *this = static_cast<LPCOLESTR>(nullptr);
        SetText(win::Utf8ToUtf16(lpszSrc));
        return *this;
    }
    CComVariant& operator=(const SAFEARRAY* pSrc)
    {
        Clear();
        auto* psa = const_cast<SAFEARRAY*>(pSrc);
        VARTYPE elementType = VT_EMPTY;
        HRESULT hr = SafeArrayGetVartype(psa, &elementType);
        SAFEARRAY* copy = nullptr;
        if (SUCCEEDED(hr)) hr = SafeArrayCopy(psa, &copy);
        if (FAILED(hr)) return Fail(hr);
        vt = VT_ARRAY | elementType;
        parray = copy;
        return *this;
    }
    template <class T>
    requires requires(T v) { CComVariant(v); }
    CComVariant& operator=(T value) { return *this = CComVariant(value); }

    HRESULT Clear()
    {
        // A value held wholly in the VARIANT is cleared here as VariantClear would.
        if (IsPlainKind(vt)) {
            vt = VT_EMPTY;
            return S_OK;
        }
        return VariantClear(this);
    }
    HRESULT Copy(const VARIANT* pSrc) { return VariantCopy(this, pSrc); }
    // A copy of the string held; E_INVALIDARG unless this is VT_BSTR.
    HRESULT CopyTo(BSTR* pstrDest) const
    {
        if (pstrDest == nullptr) return E_POINTER;
        *pstrDest = nullptr;
        if (vt != VT_BSTR) return E_INVALIDARG;
        if (bstrVal == nullptr) return S_OK;
        *pstrDest = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(bstrVal), SysStringByteLen(bstrVal));
        return *pstrDest ? S_OK : E_OUTOFMEMORY;
    }
    // Takes over pSrc's value; pSrc is left VT_EMPTY.
    HRESULT Attach(VARIANT* pSrc)
    {
        if (pSrc == nullptr) return E_INVALIDARG;
        const HRESULT hr = Clear();
        if (FAILED(hr)) return hr;
        *static_cast<VARIANT*>(this) = *pSrc;
        pSrc->vt = VT_EMPTY;
        return S_OK;
    }
    // Hands the value to pDest (cleared first); this is left VT_EMPTY.
    HRESULT Detach(VARIANT* pDest)
    {
        if (pDest == nullptr) return E_POINTER;
        const HRESULT hr = VariantClear(pDest);
        if (FAILED(hr)) return hr;
        std::memcpy(pDest, static_cast<VARIANT*>(this), sizeof(VARIANT));
        vt = VT_EMPTY;
        return S_OK;
    }
    // Converts pSrc (this when null) into this.
    HRESULT ChangeType(VARTYPE vtNew, const VARIANT* pSrc = nullptr)
    {
        return VariantChangeType(this, pSrc ? pSrc : this, 0, vtNew);
    }

    // Same type and same value (VarCmp); two VT_EMPTY or two VT_NULL are equal.
    bool operator==(const VARIANT& other) const
    {
        if (static_cast<const VARIANT*>(this) == &other) return true;
        if (vt != other.vt) return false;
        if (vt == VT_EMPTY || vt == VT_NULL) return true;
        if (vt == VT_DISPATCH || vt == VT_UNKNOWN) return punkVal == other.punkVal;
        if (vt == VT_ERROR) return scode == other.scode;
        // The common kinds at once; VarCmp gives the same answer for them.
        if (vt == VT_I4) return lVal == other.lVal;
        if (vt == VT_BOOL) return boolVal == other.boolVal;
        return Compare(other) == VARCMP_EQ;
    }
    bool operator!=(const VARIANT& other) const { return !(*this == other); }
    // Between two CComVariants the comparison above and its reversed form
    // would match equally well.
    bool operator==(const CComVariant& other) const { return *this == static_cast<const VARIANT&>(other); }
    bool operator!=(const CComVariant& other) const { return !(*this == other); }
    bool operator<(const VARIANT& other) const { return Compare(other) == VARCMP_LT; }
    bool operator>(const VARIANT& other) const { return Compare(other) == VARCMP_GT; }

private:
    template <class M, class V> void Set(VARTYPE type, M VARIANT::*member, V value)
    {
        InitEmpty();
        this->*member = static_cast<M>(value);
        vt = type;
    }
    void SetObject(VARTYPE type, IUnknown* p)
    {
        InitEmpty();
        vt = type;
        punkVal = p;
        if (p != nullptr) p->AddRef();
    }
    void SetText(std::u16string_view text)
    {
        BSTR copy = SysAllocStringLen(text.data() ? text.data() : u"", static_cast<UINT>(text.size()));
        Clear();
        if (copy == nullptr) {
            Fail(E_OUTOFMEMORY);
            return;
        }
        vt = VT_BSTR;
        bstrVal = copy;
    }
    // Whether a VARIANT of this type holds its whole value in itself (a
    // number, date, currency, error, Boolean, decimal or nothing): nothing
    // to free when cleared, nothing to allocate when copied.
    static bool IsPlainKind(VARTYPE type)
    {
        switch (type) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_I1:
        case VT_UI1:
        case VT_I2:
        case VT_UI2:
        case VT_I4:
        case VT_UI4:
        case VT_I8:
        case VT_UI8:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
        case VT_R8:
        case VT_CY:
        case VT_DATE:
        case VT_ERROR:
        case VT_BOOL:
        case VT_DECIMAL: return true;
        default: return false;
        }
    }
    void InitEmpty()
    {
        vt = VT_EMPTY;
        wReserved1 = wReserved2 = wReserved3 = 0;
    }
    void InternalCopy(const VARIANT* pSrc)
    {
        // Plain over plain is a copy of the struct, as VariantCopy makes it.
        if (IsPlainKind(pSrc->vt) && IsPlainKind(vt)) {
            *static_cast<VARIANT*>(this) = *pSrc;
            return;
        }
        const HRESULT hr = VariantCopy(this, pSrc);
        if (FAILED(hr)) Fail(hr);
    }
    CComVariant& Fail(HRESULT hr)
    {
        Clear();
        vt = VT_ERROR;
        scode = hr;
        return *this;
    }
    HRESULT Compare(const VARIANT& other) const
    {
        return VarCmp(const_cast<CComVariant*>(this), const_cast<VARIANT*>(&other), LOCALE_USER_DEFAULT, 0);
    }
};
