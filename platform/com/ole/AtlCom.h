// Reusable implementations of the standard OLE interfaces, on the templates
// of Atl.h: enumerators over copied arrays, connection points with their
// container, error information, and IDispatch served from a per-class table
// of members (there are no type library files). Code that uses these links
// platform_ole.
#pragma once

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/com/Atl.h"
#include "platform/com/oleaut/OAIdl.h"
#include "platform/com/OCIdl.h"
#include "platform/com/ObjIdl.h"
#include "platform/com/oleaut/OleAuto.h"
#include "platform/win/WinString.h"

// ---- Copy policies of enumerated elements ---------------------------------------
// copy makes an element the receiver owns (a failed copy owns nothing),
// destroy frees one, init empties one. The enumerator keeps its own copies
// and hands out further copies.

template <class T> struct _Copy {
    static HRESULT copy(T* to, const T* from)
    {
        *to = *from;
        return S_OK;
    }
    static void init(T*) {}
    static void destroy(T*) {}
};

// Strings in task memory.
template <> struct _Copy<LPOLESTR> {
    static HRESULT copy(LPOLESTR* to, const LPOLESTR* from)
    {
        *to = nullptr;
        if (*from == nullptr) return S_OK;
        size_t bytes = (win::StrLen(*from) + 1) * sizeof(OLECHAR);
        *to = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
        if (*to == nullptr) return E_OUTOFMEMORY;
        std::memcpy(*to, *from, bytes);
        return S_OK;
    }
    static void init(LPOLESTR* p) { *p = nullptr; }
    static void destroy(LPOLESTR* p) { CoTaskMemFree(*p); }
};

// Interface pointers, one reference each.
template <class T> struct _CopyInterface {
    static HRESULT copy(T** to, T* const* from)
    {
        *to = *from;
        if (*to) (*to)->AddRef();
        return S_OK;
    }
    static void init(T** p) { *p = nullptr; }
    static void destroy(T** p)
    {
        if (*p) (*p)->Release();
    }
};

template <> struct _Copy<CONNECTDATA> {
    static HRESULT copy(CONNECTDATA* to, const CONNECTDATA* from)
    {
        *to = *from;
        if (to->pUnk) to->pUnk->AddRef();
        return S_OK;
    }
    static void init(CONNECTDATA* p) { *p = CONNECTDATA{}; }
    static void destroy(CONNECTDATA* p)
    {
        if (p->pUnk) p->pUnk->Release();
    }
};

// A copy of a target device in task memory; null for null or out of memory.
inline DVTARGETDEVICE* AtlCopyTargetDevice(const DVTARGETDEVICE* ptd)
{
    if (ptd == nullptr) return nullptr;
    size_t size = std::max<size_t>(ptd->tdSize, sizeof(DVTARGETDEVICE));
    auto* copy = static_cast<DVTARGETDEVICE*>(CoTaskMemAlloc(size));
    if (copy == nullptr) return nullptr;
    std::memset(copy, 0, size);
    std::memcpy(copy, ptd, std::min<size_t>(ptd->tdSize, size));
    return copy;
}

template <> struct _Copy<FORMATETC> {
    static HRESULT copy(FORMATETC* to, const FORMATETC* from)
    {
        *to = *from;
        if (from->ptd == nullptr) return S_OK;
        to->ptd = AtlCopyTargetDevice(from->ptd);
        return to->ptd ? S_OK : E_OUTOFMEMORY;
    }
    static void init(FORMATETC* p) { *p = FORMATETC{}; }
    static void destroy(FORMATETC* p) { CoTaskMemFree(p->ptd); }
};

template <> struct _Copy<STATDATA> {
    static HRESULT copy(STATDATA* to, const STATDATA* from)
    {
        *to = *from;
        HRESULT hr = _Copy<FORMATETC>::copy(&to->formatetc, &from->formatetc);
        if (FAILED(hr)) return hr;
        if (to->pAdvSink) to->pAdvSink->AddRef();
        return S_OK;
    }
    static void init(STATDATA* p) { *p = STATDATA{}; }
    static void destroy(STATDATA* p)
    {
        _Copy<FORMATETC>::destroy(&p->formatetc);
        if (p->pAdvSink) p->pAdvSink->Release();
    }
};

// ---- Enumerators -------------------------------------------------------------------

// An enumerator (Base: IEnumString, IEnumConnections ...) over its own copy
// of an array. Clones share the copy and start at the clone's position. Next
// answers S_FALSE when fewer elements than asked were left, Skip when it ran
// past the end. Free-threaded: the position is guarded by m_lock.
template <class Base, const IID* piid, class T, class Copy, class ThreadModel = CComObjectThreadModel>
class CComEnum : public Base, public CComObjectRootEx<ThreadModel> {
public:
    BEGIN_COM_MAP(CComEnum)
    COM_INTERFACE_ENTRY_IID(*piid, Base)
    END_COM_MAP()

    // A new enumerator over copies of [begin, end), answering *ppEnum.
    static HRESULT CreateInstance(const T* begin, const T* end, Base** ppEnum)
    {
        if (ppEnum == nullptr) return E_POINTER;
        *ppEnum = nullptr;
        CComObject<CComEnum>* p = nullptr;
        HRESULT hr = CComObject<CComEnum>::CreateInstance(&p);
        if (FAILED(hr)) return hr;
        CComPtr<Base> hold(p);
        if (FAILED(hr = p->Init(begin, end))) return hr;
        *ppEnum = hold.Detach();
        return S_OK;
    }

    HRESULT Init(const T* begin, const T* end)
    {
        std::shared_ptr<CItems> items;
        try {
            items = std::make_shared<CItems>();
            items->items.reserve(size_t(end - begin));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        for (const T* p = begin; p != end; ++p) {
            T copy;
            Copy::init(&copy);
            HRESULT hr = Copy::copy(&copy, p);
            if (FAILED(hr)) return hr;
            items->items.push_back(copy); // reserved: does not throw
        }
        std::scoped_lock lock(m_lock);
        m_items = std::move(items);
        m_pos = 0;
        return S_OK;
    }

    STDMETHOD(Next)(ULONG celt, T* rgelt, ULONG* pceltFetched) override
    {
        if (pceltFetched) *pceltFetched = 0;
        if (rgelt == nullptr || (celt > 1 && pceltFetched == nullptr)) return E_POINTER;
        std::scoped_lock lock(m_lock);
        ULONG n = ULONG(std::min<size_t>(celt, CountLocked() - m_pos));
        for (ULONG i = 0; i < n; ++i) {
            Copy::init(&rgelt[i]);
            HRESULT hr = Copy::copy(&rgelt[i], &m_items->items[m_pos + i]);
            if (FAILED(hr)) {
                for (ULONG j = 0; j <= i; ++j) {
                    if (j < i) Copy::destroy(&rgelt[j]);
                    Copy::init(&rgelt[j]);
                }
                return hr;
            }
        }
        m_pos += n;
        if (pceltFetched) *pceltFetched = n;
        return n == celt ? S_OK : S_FALSE;
    }
    STDMETHOD(Skip)(ULONG celt) override
    {
        std::scoped_lock lock(m_lock);
        size_t left = CountLocked() - m_pos;
        m_pos += std::min<size_t>(celt, left);
        return celt <= left ? S_OK : S_FALSE;
    }
    STDMETHOD(Reset)() override
    {
        std::scoped_lock lock(m_lock);
        m_pos = 0;
        return S_OK;
    }
    STDMETHOD(Clone)(Base** ppEnum) override
    {
        if (ppEnum == nullptr) return E_POINTER;
        *ppEnum = nullptr;
        CComObject<CComEnum>* p = nullptr;
        HRESULT hr = CComObject<CComEnum>::CreateInstance(&p);
        if (FAILED(hr)) return hr;
        CComPtr<Base> hold(p);
        {
            std::scoped_lock lock(m_lock);
            p->m_items = m_items;
            p->m_pos = m_pos;
        }
        *ppEnum = hold.Detach();
        return S_OK;
    }

private:
    struct CItems {
        std::vector<T> items;
        ~CItems()
        {
            for (T& item : items) Copy::destroy(&item);
        }
    };

    size_t CountLocked() const { return m_items ? m_items->items.size() : 0; }

    std::mutex m_lock;
    std::shared_ptr<const CItems> m_items; // null until Init: no elements
    size_t m_pos = 0;
};

using CComEnumUnknown = CComEnum<IEnumUnknown, &IID_IEnumUnknown, IUnknown*, _CopyInterface<IUnknown>>;
using CComEnumString = CComEnum<IEnumString, &IID_IEnumString, LPOLESTR, _Copy<LPOLESTR>>;
using CComEnumFORMATETC = CComEnum<IEnumFORMATETC, &IID_IEnumFORMATETC, FORMATETC, _Copy<FORMATETC>>;
using CComEnumSTATDATA = CComEnum<IEnumSTATDATA, &IID_IEnumSTATDATA, STATDATA, _Copy<STATDATA>>;
using CComEnumConnections = CComEnum<IEnumConnections, &IID_IEnumConnections, CONNECTDATA, _Copy<CONNECTDATA>>;
using CComEnumConnectionPoints =
    CComEnum<IEnumConnectionPoints, &IID_IEnumConnectionPoints, IConnectionPoint*, _CopyInterface<IConnectionPoint>>;

// ---- Connection points --------------------------------------------------------------

// The sinks of one connection point, by cookie. Cookies are counters: never
// 0, never one still in use, also after the counter wraps. Sinks are
// released outside the lock (m_lock guards the list), since a sink's Release
// may call back in.
class CComConnectionList {
public:
    // Keeps sink (one reference) and gives its new cookie.
    HRESULT Add(IUnknown* sink, DWORD* pdwCookie)
    {
        std::scoped_lock lock(m_lock);
        DWORD cookie = m_lastCookie;
        do {
            if (++cookie == 0) cookie = 1;
        } while (FindLocked(cookie) != m_sinks.end());
        try {
            m_sinks.emplace_back(cookie, sink);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        m_lastCookie = cookie;
        *pdwCookie = cookie;
        return S_OK;
    }

    HRESULT Remove(DWORD dwCookie)
    {
        CComPtr<IUnknown> sink; // declared before the lock: released after it is left
        std::scoped_lock lock(m_lock);
        auto it = FindLocked(dwCookie);
        if (it == m_sinks.end()) return CONNECT_E_NOCONNECTION;
        sink.Attach(it->second.Detach());
        m_sinks.erase(it);
        return S_OK;
    }

    // The connections as they stand now, in the order they were made.
    HRESULT Enumerate(IEnumConnections** ppEnum)
    {
        // The snapshot's references keep the sinks while the enumerator
        // takes its own; they are released after the lock is left.
        std::vector<CONNECTDATA> data;
        std::vector<CComPtr<IUnknown>> hold;
        try {
            std::scoped_lock lock(m_lock);
            data.reserve(m_sinks.size());
            hold.reserve(m_sinks.size());
            for (const auto& [cookie, sink] : m_sinks) {
                hold.push_back(sink);
                data.push_back(CONNECTDATA{sink.p, cookie});
            }
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return CComEnumConnections::CreateInstance(data.data(), data.data() + data.size(), ppEnum);
    }

private:
    using Sinks = std::list<std::pair<DWORD, CComPtr<IUnknown>>>;
    Sinks::iterator FindLocked(DWORD cookie)
    {
        return std::find_if(m_sinks.begin(), m_sinks.end(), [&](const auto& s) { return s.first == cookie; });
    }

    std::mutex m_lock;
    Sinks m_sinks;
    DWORD m_lastCookie = 0;
};

// The connection point of the outgoing interface *piid, as a base of the
// object class T (which also derives from IConnectionPointContainerImpl<T>
// and lists the point in its connection point map). The point is an
// interface of its own identity that counts its references on the object.
template <class T, const IID* piid> class IConnectionPointImpl {
public:
    IConnectionPointImpl() = default;
    IConnectionPointImpl(const IConnectionPointImpl&) = delete;
    IConnectionPointImpl& operator=(const IConnectionPointImpl&) = delete;

    IConnectionPoint* GetConnectionPoint() { return &m_point; }

private:
    class CPoint final : public IConnectionPoint {
    public:
        explicit CPoint(IConnectionPointImpl* outer) : m_outer(outer) {}

        STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
        {
            if (ppv == nullptr) return E_POINTER;
            *ppv = nullptr;
            if (riid != IID_IUnknown && riid != IID_IConnectionPoint) return E_NOINTERFACE;
            *ppv = static_cast<IConnectionPoint*>(this);
            AddRef();
            return S_OK;
        }
        STDMETHOD_(ULONG, AddRef)() override { return Owner()->AddRef(); }
        STDMETHOD_(ULONG, Release)() override { return Owner()->Release(); }

        STDMETHOD(GetConnectionInterface)(IID* pIID) override
        {
            if (pIID == nullptr) return E_POINTER;
            *pIID = *piid;
            return S_OK;
        }
        STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** ppCPC) override
        {
            if (ppCPC == nullptr) return E_POINTER;
            *ppCPC = nullptr;
            return Owner()->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(ppCPC));
        }
        // Keeps the sink as the outgoing interface; a sink without it
        // cannot connect.
        STDMETHOD(Advise)(IUnknown* pUnkSink, DWORD* pdwCookie) override
        {
            if (pdwCookie == nullptr) return E_POINTER;
            *pdwCookie = 0;
            if (pUnkSink == nullptr) return E_POINTER;
            CComPtr<IUnknown> sink;
            if (FAILED(pUnkSink->QueryInterface(*piid, reinterpret_cast<void**>(&sink.p))) || !sink)
                return CONNECT_E_CANNOTCONNECT;
            return m_connections.Add(sink, pdwCookie);
        }
        STDMETHOD(Unadvise)(DWORD dwCookie) override { return m_connections.Remove(dwCookie); }
        STDMETHOD(EnumConnections)(IEnumConnections** ppEnum) override
        {
            if (ppEnum == nullptr) return E_POINTER;
            *ppEnum = nullptr;
            return m_connections.Enumerate(ppEnum);
        }

    private:
        T* Owner() { return static_cast<T*>(m_outer); }

        IConnectionPointImpl* m_outer;
        CComConnectionList m_connections;
    };

    CPoint m_point{this};
};

// One entry of a connection point map: the outgoing interface and how to
// reach its point in an object of the map's class.
struct _ATL_CONNMAP_ENTRY {
    const IID* piid;
    IConnectionPoint* (*pGet)(void* pThis);
};

#define BEGIN_CONNECTION_POINT_MAP(x)                                                                                  \
public:                                                                                                                \
    using _CPMapClass = x;                                                                                             \
    static const _ATL_CONNMAP_ENTRY* GetConnMap()                                                                      \
    {                                                                                                                  \
        static const _ATL_CONNMAP_ENTRY _entries[] = {
#define CONNECTION_POINT_ENTRY(iid)                                                                                    \
    {&iid, [](void* pThis) -> IConnectionPoint* {                                                                      \
         return static_cast<IConnectionPointImpl<_CPMapClass, &iid>*>(static_cast<_CPMapClass*>(pThis))                \
             ->GetConnectionPoint();                                                                                   \
     }},
#define END_CONNECTION_POINT_MAP()                                                                                     \
    {                                                                                                                  \
        nullptr, nullptr                                                                                               \
    }                                                                                                                  \
    }                                                                                                                  \
    ;                                                                                                                  \
    return _entries;                                                                                                   \
    }

// IConnectionPointContainer over the class's connection point map.
template <class T> class IConnectionPointContainerImpl : public IConnectionPointContainer {
public:
    STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** ppEnum) override
    {
        if (ppEnum == nullptr) return E_POINTER;
        *ppEnum = nullptr;
        const _ATL_CONNMAP_ENTRY* map = T::GetConnMap();
        size_t count = 0;
        while (map[count].piid) ++count;
        std::unique_ptr<IConnectionPoint*[]> points(new (std::nothrow) IConnectionPoint*[count + 1]);
        if (!points) return E_OUTOFMEMORY;
        for (size_t i = 0; i < count; ++i) points[i] = map[i].pGet(Self());
        return CComEnumConnectionPoints::CreateInstance(points.get(), points.get() + count, ppEnum);
    }
    STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** ppCP) override
    {
        if (ppCP == nullptr) return E_POINTER;
        *ppCP = nullptr;
        for (const _ATL_CONNMAP_ENTRY* e = T::GetConnMap(); e->piid; ++e) {
            if (*e->piid != riid) continue;
            *ppCP = e->pGet(Self());
            (*ppCP)->AddRef();
            return S_OK;
        }
        return CONNECT_E_NOCONNECTION;
    }

private:
    void* Self() { return static_cast<void*>(static_cast<T*>(this)); }
};

// ---- Error information ----------------------------------------------------------------

// ISupportErrorInfo for an object whose failures of *piid carry error info.
template <const IID* piid> class ISupportErrorInfoImpl : public ISupportErrorInfo {
public:
    STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid) override { return riid == *piid ? S_OK : S_FALSE; }
};

// Leaves an error object in the thread's slot: the description, iid as its
// GUID and the ProgID of clsid (when registered) as its source. Returns hRes,
// or DISP_E_EXCEPTION when hRes is 0, for the method to return.
HRESULT AtlReportError(REFCLSID clsid, LPCOLESTR lpszDesc, REFIID iid = GUID_NULL, HRESULT hRes = 0);
HRESULT AtlReportError(REFCLSID clsid, LPCSTR lpszDesc, REFIID iid = GUID_NULL, HRESULT hRes = 0);

// ---- IDispatch from a table of members ---------------------------------------------------
//
// A class lists its automation members in a dispatch map:
//
//   BEGIN_DISP_MAP(CBrowseFile)
//       DISP_METHOD_RETVAL(u"DoModal", 1, &CBrowseFile::DoModal, u"FileName", u"Filter")
//       DISP_PROPGET(u"HoldDA", 2, &CManager::get_HoldDA)
//       DISP_PROPPUT(u"HoldDA", 2, &CManager::put_HoldDA)
//   END_DISP_MAP()
//
// Each member is a method returning HRESULT whose parameters are automation
// types: SHORT, LONG, ULONG, USHORT, BYTE, CHAR, FLOAT, DOUBLE (also DATE),
// LONGLONG, ULONGLONG, CY, BSTR, IDispatch*, IUnknown*, VARIANT and const
// VARIANT& are [in] parameters; a pointer to one of them is an [in, out]
// parameter: it arrives holding a copy of the caller's value, which the
// method owns (frees when it replaces it), and what it leaves there goes back
// into the caller's VT_BYREF argument, converted to that argument's type. In
// _RETVAL, PROPGET and PROPGET_VT members the last parameter is the result
// (PROPGET_VT converts it to the VARTYPE given, e.g. VT_DATE); in PROPPUT and
// PROPPUTREF members the last parameter is the value assigned. Member names
// and the optional parameter names that follow (for named arguments, at most
// eight) compare without regard to ASCII case. Arguments are coerced with
// VariantChangeType.

constexpr size_t kDispMaxParamNames = 8;

using _ATL_DISPINVOKEFUNC = HRESULT (*)(void* pThis, VARIANT** args, VARIANT* result, VARTYPE vtResult,
                                        UINT* failedArg);

struct _ATL_DISPMAP_ENTRY {
    LPCOLESTR name; // null ends the map
    DISPID dispid;
    WORD kind;        // one DISPATCH_ flag
    UINT argCount;    // arguments the caller passes
    VARTYPE vtResult; // VT_EMPTY: the result's own type
    _ATL_DISPINVOKEFUNC invoke;
    LPCOLESTR paramNames[kDispMaxParamNames];
};

// The table-driven bodies of GetIDsOfNames and Invoke. pUnk is the object
// (asked for ISupportErrorInfo on itf when a member fails).
HRESULT AtlDispGetIDsOfNames(const _ATL_DISPMAP_ENTRY* map, LPOLESTR* rgszNames, UINT cNames, DISPID* rgDispId);
HRESULT AtlDispInvoke(const _ATL_DISPMAP_ENTRY* map, void* pThis, IUnknown* pUnk, REFIID itf, DISPID dispIdMember,
                      WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr);

namespace atldisp {

// Values of failedArg besides an argument's position.
constexpr UINT kMemberFailed = UINT(-1); // the member itself returned the failure
constexpr UINT kResultFailed = UINT(-2); // its result could not be converted

// Argument traffic of the binder below.
// LoadArg: slot becomes the argument (dereferenced) coerced to vt; VT_EMPTY
// gives vt's zero value, a missing optional argument suits VT_VARIANT only.
HRESULT LoadArg(VARIANT& slot, const VARIANT* arg, VARTYPE vt);
// StoreArg: slot's value goes into a VT_BYREF argument (nothing for others).
HRESULT StoreArg(VARIANT* arg, VARIANT& slot);
// ResetSlot: slot becomes the zero value of vt (VT_EMPTY for VT_VARIANT).
void ResetSlot(VARIANT& slot, VARTYPE vt);
// FinishResult: slot's value, converted to vtResult unless that is
// VT_EMPTY, goes into *result when result is given.
HRESULT FinishResult(VARIANT& slot, VARIANT* result, VARTYPE vtResult);

template <class P> struct CType;
#define ATLDISP_TYPE(type, vtype, member)                                                                              \
    template <> struct CType<type> {                                                                                   \
        static constexpr VARTYPE vt = vtype;                                                                           \
        static type& Ref(VARIANT& v) { return v.member; }                                                              \
    }
ATLDISP_TYPE(SHORT, VT_I2, iVal);
ATLDISP_TYPE(LONG, VT_I4, lVal);
ATLDISP_TYPE(ULONG, VT_UI4, ulVal);
ATLDISP_TYPE(USHORT, VT_UI2, uiVal);
ATLDISP_TYPE(BYTE, VT_UI1, bVal);
ATLDISP_TYPE(CHAR, VT_I1, cVal);
ATLDISP_TYPE(FLOAT, VT_R4, fltVal);
ATLDISP_TYPE(DOUBLE, VT_R8, dblVal);
ATLDISP_TYPE(LONGLONG, VT_I8, llVal);
ATLDISP_TYPE(ULONGLONG, VT_UI8, ullVal);
ATLDISP_TYPE(CY, VT_CY, cyVal);
ATLDISP_TYPE(BSTR, VT_BSTR, bstrVal);
ATLDISP_TYPE(IDispatch*, VT_DISPATCH, pdispVal);
ATLDISP_TYPE(IUnknown*, VT_UNKNOWN, punkVal);
#undef ATLDISP_TYPE
template <> struct CType<VARIANT> {
    static constexpr VARTYPE vt = VT_VARIANT;
    static VARIANT& Ref(VARIANT& v) { return v; }
};

template <class P>
concept Value = requires
{
    CType<P>::vt;
};

// One argument or result, held in a VARIANT of its own.
class CSlot {
public:
    CSlot() { std::memset(&v, 0, sizeof v); }
    CSlot(const CSlot&) = delete;
    CSlot& operator=(const CSlot&) = delete;
    ~CSlot() { VariantClear(&v); }
    VARIANT v;
};

template <class P> struct CArg;

template <Value P> struct CArg<P> {
    static constexpr bool kResult = false;
    CSlot slot;
    HRESULT Load(const VARIANT* arg) { return LoadArg(slot.v, arg, CType<P>::vt); }
    P Get() { return CType<P>::Ref(slot.v); }
    HRESULT Out(VARIANT*, VARIANT*, VARTYPE) { return S_OK; }
};

template <> struct CArg<const VARIANT&> {
    static constexpr bool kResult = false;
    CSlot slot;
    HRESULT Load(const VARIANT* arg) { return LoadArg(slot.v, arg, VT_VARIANT); }
    const VARIANT& Get() { return slot.v; }
    HRESULT Out(VARIANT*, VARIANT*, VARTYPE) { return S_OK; }
};

template <Value X> struct CArg<X*> {
    static constexpr bool kResult = false;
    CSlot slot;
    HRESULT Load(const VARIANT* arg) { return LoadArg(slot.v, arg, CType<X>::vt); }
    X* Get() { return &CType<X>::Ref(slot.v); }
    HRESULT Out(VARIANT* arg, VARIANT*, VARTYPE) { return StoreArg(arg, slot.v); }
};

template <class P> struct CRet;

template <Value X> struct CRet<X*> {
    static constexpr bool kResult = true;
    CSlot slot;
    HRESULT Load(const VARIANT*)
    {
        ResetSlot(slot.v, CType<X>::vt);
        return S_OK;
    }
    X* Get() { return &CType<X>::Ref(slot.v); }
    HRESULT Out(VARIANT*, VARIANT* result, VARTYPE vtResult) { return FinishResult(slot.v, result, vtResult); }
};

template <class F> struct CSignature;
template <class C, class... A> struct CSignature<HRESULT (C::*)(A...)> {
    using Class = C;
    using Args = std::tuple<A...>;
    static constexpr size_t kCount = sizeof...(A);
};

// Calls member pmf of a T with the arguments of one Invoke, in parameter
// order (args[i] is the caller's argument for parameter i).
template <class T, auto pmf, bool kRetval> class CBinder {
    using Sig = CSignature<decltype(pmf)>;
    static_assert(!kRetval || Sig::kCount > 0, "a member with a result needs a parameter for it");
    template <size_t I> using Param = std::tuple_element_t<I, typename Sig::Args>;
    template <size_t I>
    using Holder = std::conditional_t<kRetval && I + 1 == Sig::kCount, CRet<Param<I>>, CArg<Param<I>>>;

public:
    static constexpr UINT kArgs = UINT(Sig::kCount - (kRetval ? 1 : 0));

    static HRESULT Invoke(void* pThis, VARIANT** args, VARIANT* result, VARTYPE vtResult, UINT* failedArg)
    {
        return Call(pThis, args, result, vtResult, failedArg, std::make_index_sequence<Sig::kCount>());
    }

private:
    template <size_t... I>
    static HRESULT Call(void* pThis, VARIANT** args, VARIANT* result, VARTYPE vtResult, UINT* failedArg,
                        std::index_sequence<I...>)
    {
        std::tuple<Holder<I>...> holders;
        HRESULT hr = S_OK;
        [[maybe_unused]] auto load = [&](auto& holder, UINT i) {
            if (SUCCEEDED(hr) && FAILED(hr = holder.Load(i < kArgs ? args[i] : nullptr))) *failedArg = i;
        };
        (load(std::get<I>(holders), UINT(I)), ...);
        if (FAILED(hr)) return hr;

        auto& object = static_cast<typename Sig::Class&>(*static_cast<T*>(pThis));
        hr = (object.*pmf)(std::get<I>(holders).Get()...);
        if (FAILED(hr)) return hr;

        [[maybe_unused]] auto out = [&](auto& holder, UINT i) {
            if (FAILED(hr)) return;
            hr = holder.Out(i < kArgs ? args[i] : nullptr, result, vtResult);
            if (FAILED(hr)) *failedArg = std::remove_reference_t<decltype(holder)>::kResult ? kResultFailed : i;
        };
        (out(std::get<I>(holders), UINT(I)), ...);
        return hr;
    }
};

} // namespace atldisp

#define BEGIN_DISP_MAP(x)                                                                                              \
public:                                                                                                                \
    using _DispMapClass = x;                                                                                           \
    static const _ATL_DISPMAP_ENTRY* GetDispMap()                                                                      \
    {                                                                                                                  \
        static const _ATL_DISPMAP_ENTRY _entries[] = {
#define DISP_ENTRY_(name, dispid, kind, pmf, retval, vt, ...)                                                          \
    {name,         dispid,                                                                                             \
     kind,         ::atldisp::CBinder<_DispMapClass, pmf, retval>::kArgs,                                              \
     vt,           &::atldisp::CBinder<_DispMapClass, pmf, retval>::Invoke,                                            \
     {__VA_ARGS__}},
#define DISP_METHOD(name, dispid, pmf, ...)                                                                            \
    DISP_ENTRY_(name, dispid, DISPATCH_METHOD, pmf, false, VT_EMPTY, __VA_ARGS__)
#define DISP_METHOD_RETVAL(name, dispid, pmf, ...)                                                                     \
    DISP_ENTRY_(name, dispid, DISPATCH_METHOD, pmf, true, VT_EMPTY, __VA_ARGS__)
#define DISP_PROPGET(name, dispid, pmf, ...)                                                                           \
    DISP_ENTRY_(name, dispid, DISPATCH_PROPERTYGET, pmf, true, VT_EMPTY, __VA_ARGS__)
#define DISP_PROPGET_VT(name, dispid, pmf, vt, ...)                                                                    \
    DISP_ENTRY_(name, dispid, DISPATCH_PROPERTYGET, pmf, true, vt, __VA_ARGS__)
#define DISP_PROPPUT(name, dispid, pmf, ...)                                                                           \
    DISP_ENTRY_(name, dispid, DISPATCH_PROPERTYPUT, pmf, false, VT_EMPTY, __VA_ARGS__)
#define DISP_PROPPUTREF(name, dispid, pmf, ...)                                                                        \
    DISP_ENTRY_(name, dispid, DISPATCH_PROPERTYPUTREF, pmf, false, VT_EMPTY, __VA_ARGS__)
#define END_DISP_MAP()                                                                                                 \
    {                                                                                                                  \
        nullptr, 0, 0, 0, VT_EMPTY, nullptr, {}                                                                        \
    }                                                                                                                  \
    }                                                                                                                  \
    ;                                                                                                                  \
    return _entries;                                                                                                   \
    }

// IDispatch (or the dual interface Itf) of class T, served from T's dispatch
// map. There is no type information: GetTypeInfoCount answers 0.
template <class T, class Itf = IDispatch> class IDispatchImpl : public Itf {
public:
    STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override
    {
        if (pctinfo == nullptr) return E_POINTER;
        *pctinfo = 0;
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo** ppTInfo) override
    {
        if (ppTInfo == nullptr) return E_POINTER;
        *ppTInfo = nullptr;
        return DISP_E_BADINDEX;
    }
    STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override
    {
        if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        return AtlDispGetIDsOfNames(T::GetDispMap(), rgszNames, cNames, rgDispId);
    }
    STDMETHOD(Invoke)
    (DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
     EXCEPINFO* pExcepInfo, UINT* puArgErr) override
    {
        if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        return AtlDispInvoke(T::GetDispMap(), static_cast<void*>(static_cast<T*>(this)), static_cast<Itf*>(this),
                             __uuidof(Itf), dispIdMember, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
    }
};
