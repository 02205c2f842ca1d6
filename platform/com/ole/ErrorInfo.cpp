// Error objects and the per-thread error slot.
#include <string>

#include "platform/com/ole/AtlCom.h"

namespace {

// The error object made by CreateErrorInfo: written once through
// ICreateErrorInfo by the failing method, read through IErrorInfo by its
// caller, possibly on another thread; m_lock guards the fields.
class CErrorObject : public ICreateErrorInfo, public IErrorInfo, public CComObjectRootEx<CComMultiThreadModel> {
public:
    BEGIN_COM_MAP(CErrorObject)
    COM_INTERFACE_ENTRY(IErrorInfo)
    COM_INTERFACE_ENTRY(ICreateErrorInfo)
    END_COM_MAP()

    STDMETHOD(GetGUID)(GUID* pGUID) override
    {
        if (pGUID == nullptr) return E_INVALIDARG;
        std::scoped_lock lock(m_lock);
        *pGUID = m_guid;
        return S_OK;
    }
    STDMETHOD(GetSource)(BSTR* pBstr) override { return Get(m_source, pBstr); }
    STDMETHOD(GetDescription)(BSTR* pBstr) override { return Get(m_description, pBstr); }
    STDMETHOD(GetHelpFile)(BSTR* pBstr) override { return Get(m_helpFile, pBstr); }
    STDMETHOD(GetHelpContext)(DWORD* pdw) override
    {
        if (pdw == nullptr) return E_INVALIDARG;
        std::scoped_lock lock(m_lock);
        *pdw = m_helpContext;
        return S_OK;
    }

    STDMETHOD(SetGUID)(REFGUID rguid) override
    {
        std::scoped_lock lock(m_lock);
        m_guid = rguid;
        return S_OK;
    }
    STDMETHOD(SetSource)(LPOLESTR sz) override { return Set(m_source, sz); }
    STDMETHOD(SetDescription)(LPOLESTR sz) override { return Set(m_description, sz); }
    STDMETHOD(SetHelpFile)(LPOLESTR sz) override { return Set(m_helpFile, sz); }
    STDMETHOD(SetHelpContext)(DWORD dw) override
    {
        std::scoped_lock lock(m_lock);
        m_helpContext = dw;
        return S_OK;
    }

private:
    // An empty text is handed out as a null BSTR, which means the same.
    HRESULT Get(const std::u16string& field, BSTR* pBstr)
    {
        if (pBstr == nullptr) return E_INVALIDARG;
        std::scoped_lock lock(m_lock);
        *pBstr = nullptr;
        // An unset or empty field leaves the null already stored in *pBstr and still returns S_OK,
        // so callers must accept a null BSTR on success.
        if (field.empty()) return S_OK;
        *pBstr = SysAllocStringLen(field.data(), UINT(field.size()));
        return *pBstr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT Set(std::u16string& field, LPCOLESTR sz)
    {
        try {
            // The copy, the one step that can throw, is made before the field is touched, so after
            // E_OUTOFMEMORY the old text is still there. A null sz stores an empty text. value is
            // declared before lock and so outlives it: the old text, swapped into value, is freed
            // after the mutex is released.
            std::u16string value = sz ? sz : u"";
            std::scoped_lock lock(m_lock);
            field.swap(value);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    std::mutex m_lock;
    GUID m_guid = GUID_NULL;
    std::u16string m_source;
    std::u16string m_description;
    std::u16string m_helpFile;
    DWORD m_helpContext = 0;
};

// The slot owns one reference to its object, and each thread sees its own slot.
thread_local CComPtr<IErrorInfo> t_errorInfo;

} // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo)
{
    if (pperrinfo == nullptr) return E_INVALIDARG;
    *pperrinfo = nullptr;
    CComObject<CErrorObject>* p = nullptr;
    HRESULT hr = CComObject<CErrorObject>::CreateInstance(&p);
    if (FAILED(hr)) return hr;
    *pperrinfo = p;
    // CreateInstance returns an object with a reference count of zero; this AddRef makes the one
    // reference that the caller must release.
    p->AddRef();
    return S_OK;
}

HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo)
{
    if (dwReserved != 0) return E_INVALIDARG;
    // Releasing the old object may run its destructor; by then the slot already holds its new
    // value. It also keeps an object alive when it is set again over itself. A null perrinfo just
    // empties the slot.
    CComPtr<IErrorInfo> old = std::move(t_errorInfo); // released after the slot is set
    t_errorInfo = perrinfo;
    return S_OK;
}

HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo)
{
    if (pperrinfo == nullptr) return E_INVALIDARG;
    *pperrinfo = nullptr;
    if (dwReserved != 0) return E_INVALIDARG;
    *pperrinfo = t_errorInfo.Detach();
    // Detach moved the slot's reference to the caller and left the slot empty, so an error is
    // delivered once: a second call in a row returns S_FALSE and a null pointer.
    return *pperrinfo ? S_OK : S_FALSE;
}

HRESULT AtlReportError(REFCLSID clsid, LPCOLESTR lpszDesc, REFIID iid, HRESULT hRes)
{
    // Zero is S_OK, which would tell the caller that nothing failed.
    if (hRes == 0) hRes = DISP_E_EXCEPTION;
    CComPtr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(&create))) return hRes;
    create->SetDescription(const_cast<LPOLESTR>(lpszDesc));
    create->SetGUID(iid);
    LPOLESTR progId = nullptr;
    // The source is optional: without a registered ProgID it stays empty. SetSource copies the
    // text, so progId can be freed right after it.
    if (clsid != CLSID_NULL && SUCCEEDED(ProgIDFromCLSID(clsid, &progId))) {
        create->SetSource(progId);
        CoTaskMemFree(progId);
    }
    // The slot takes the reading interface of the same object. Once create and info go out of
    // scope, the slot's reference is the one that remains.
    CComQIPtr<IErrorInfo> info(create.p);
    SetErrorInfo(0, info);
    return hRes;
}

HRESULT AtlReportError(REFCLSID clsid, LPCSTR lpszDesc, REFIID iid, HRESULT hRes)
{
    std::u16string text = win::Utf8ToUtf16(lpszDesc);
    return AtlReportError(clsid, text.c_str(), iid, hRes);
}
