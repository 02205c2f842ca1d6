/*
 * Answers a group's IDataObject calls by passing them on to the subscription engine. Each public
 * method only picks a counter, a trace name and a lambda with the engine call; Forward does the
 * rest for them all: count, lock, removal test, lookup of the engine's IDataObject. Arguments go
 * through unchanged and the engine's HRESULT comes back as it is, so a check that should hold for
 * each method belongs in Forward.
 */
#include "ServerToolkit/RuntimeLIB/DA/COPCGroupDataObject.h"

#include "ServerToolkit/RuntimeLIB/DA/COPCGroup.h"
#include "ServerToolkit/RuntimeLIB/core/public/TreeLock.h"
#include "ServerToolkit/RuntimeLIB/core/public/CComponentTrace.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentInternal.h"

namespace {

// Each ID is passed to Forward together with the method's name; a new method needs its own pair.
enum : DWORD {
    kCounterDAdvise = 109,
    kCounterDUnadvise = 110,
    kCounterEnumDAdvise = 111,
    kCounterGetData = 112,
    kCounterQueryGetData = 113,
    kCounterGetDataHere = 114,
    kCounterGetCanonicalFormatEtc = 115,
    kCounterSetData = 116,
    kCounterEnumFormatEtc = 117,
};

} // namespace

// The template is defined in this source file, so only methods in this file can use it.
template <class Call> HRESULT COPCGroupDataObject::Forward(DWORD counter, const char16_t* name, Call call)
{
    COPCGroup& group = *m_pOwner;
    return CountedMethod(group.m_component.load(), counter, name, [&]() -> HRESULT {
        // Taken before m_removed and m_engine are read and held until the engine has answered, so
        // neither can change under the call by way of a thread that holds this lock.
        CWriteLock lock(&group.m_groupLock);
        if (group.m_removed) return E_FAIL;
        // A null engine, or one without IDataObject, leaves this pointer null and the client gets
        // E_FAIL. Otherwise it holds a reference on the engine for the length of the call.
        CComQIPtr<IDataObject> engine(group.m_engine);
        return engine ? call(engine.p) : E_FAIL;
    });
}

STDMETHODIMP COPCGroupDataObject::GetData(FORMATETC* pformatetcIn, STGMEDIUM* pmedium)
{
    return Forward(kCounterGetData, u"IDataObject::GetData",
                   [&](IDataObject* engine) { return engine->GetData(pformatetcIn, pmedium); });
}

STDMETHODIMP COPCGroupDataObject::GetDataHere(FORMATETC* pformatetc, STGMEDIUM* pmedium)
{
    return Forward(kCounterGetDataHere, u"IDataObject::GetDataHere",
                   [&](IDataObject* engine) { return engine->GetDataHere(pformatetc, pmedium); });
}

STDMETHODIMP COPCGroupDataObject::QueryGetData(FORMATETC* pformatetc)
{
    return Forward(kCounterQueryGetData, u"IDataObject::QueryGetData",
                   [&](IDataObject* engine) { return engine->QueryGetData(pformatetc); });
}

STDMETHODIMP COPCGroupDataObject::GetCanonicalFormatEtc(FORMATETC* pformatectIn, FORMATETC* pformatetcOut)
{
    return Forward(kCounterGetCanonicalFormatEtc, u"IDataObject::GetCanonicalFormatEtc",
                   [&](IDataObject* engine) { return engine->GetCanonicalFormatEtc(pformatectIn, pformatetcOut); });
}

// By the COM rule for fRelease the medium changes owner only on success, so after an E_FAIL from
// Forward it is still the caller's to release.
STDMETHODIMP COPCGroupDataObject::SetData(FORMATETC* pformatetc, STGMEDIUM* pmedium, BOOL fRelease)
{
    return Forward(kCounterSetData, u"IDataObject::SetData",
                   [&](IDataObject* engine) { return engine->SetData(pformatetc, pmedium, fRelease); });
}

STDMETHODIMP COPCGroupDataObject::EnumFormatEtc(DWORD dwDirection, IEnumFORMATETC** ppenumFormatEtc)
{
    return Forward(kCounterEnumFormatEtc, u"IDataObject::EnumFormatEtc",
                   [&](IDataObject* engine) { return engine->EnumFormatEtc(dwDirection, ppenumFormatEtc); });
}

// The connection number the engine returns here is the one a client names as dwConnection in
// IOPCAsyncIO's Read, Write and Refresh.
STDMETHODIMP COPCGroupDataObject::DAdvise(FORMATETC* pformatetc, DWORD advf, IAdviseSink* pAdvSink,
                                          DWORD* pdwConnection)
{
    return Forward(kCounterDAdvise, u"IDataObject::DAdvise",
                   [&](IDataObject* engine) { return engine->DAdvise(pformatetc, advf, pAdvSink, pdwConnection); });
}

STDMETHODIMP COPCGroupDataObject::DUnadvise(DWORD dwConnection)
{
    return Forward(kCounterDUnadvise, u"IDataObject::DUnadvise",
                   [&](IDataObject* engine) { return engine->DUnadvise(dwConnection); });
}

STDMETHODIMP COPCGroupDataObject::EnumDAdvise(IEnumSTATDATA** ppenumAdvise)
{
    return Forward(kCounterEnumDAdvise, u"IDataObject::EnumDAdvise",
                   [&](IDataObject* engine) { return engine->EnumDAdvise(ppenumAdvise); });
}
