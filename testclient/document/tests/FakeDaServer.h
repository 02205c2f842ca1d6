// An in-process DA server for the document's tests, registered under a
// ProgID in the test's state directory. Which interfaces its objects answer
// is set per test, so that the client's fall-backs and messages can be seen.
// Its address space is a few items below the branches "Dev" and "Dev.Sub";
// a value change is fired by the test through whichever advise the client made.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/com/AtlCom.h"
#include "platform/com/ComVariant.h"
#include "platform/opc/OpcDa.h"
#include "platform/opc/OpcError.h"
#include "platform/registry/CRegKey.h"
#include "platform/win/WinMemory.h"
#include "platform/win/WinString.h"
#include "testclient/document/tests/StreamBlock.h"

namespace testclient::fake {

DEFINE_GUID(CLSID_FakeDaServer, 0x3C7E2A10, 0x9B4D, 0x4F21, 0x8E, 0x55, 0x61, 0x0A, 0x2B, 0xC4, 0xD7, 0x93);
inline constexpr const char16_t* kFakeProgId = u"Fake.DaServer.1";

struct CFakeOptions {
    bool answersOpcServer = true;
    bool groupHasCallbacks = true;
    bool groupHasDataObject = true;
    bool browsable = true;
    bool refusesDataAdvise = false;
};

struct CFakeSpaceItem {
    std::u16string itemId;
    CComVariant value;
};

inline std::vector<CFakeSpaceItem> FakeAddressSpace()
{
    std::vector<CFakeSpaceItem> items;
    items.push_back({u"Dev.Sine", CComVariant(0.5)});
    items.push_back({u"Dev.Count", CComVariant(7)});
    items.push_back({u"Dev.Level", CComVariant(2.25)});
    items.push_back({u"Dev.Sub.Flag", CComVariant(true)});
    return items;
}

inline LPWSTR FakeTaskString(const std::u16string& s)
{
    auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(WCHAR)));
    if (p) std::memcpy(p, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
    return p;
}

// An entry answered only while the object's flag holds.
#define FAKE_INTERFACE_ENTRY_IF(x, flag)                                                      \
    {&__uuidof(x), nullptr,                                                                   \
     [](void* pThis, REFIID, void** ppv, DWORD_PTR) -> HRESULT {                              \
         auto* p = static_cast<_ComMapClass*>(pThis);                                         \
         if (!p->flag) return E_NOINTERFACE;                                                  \
         *ppv = static_cast<x*>(p);                                                           \
         p->GetUnknown()->AddRef();                                                           \
         return S_OK;                                                                         \
     },                                                                                       \
     0},

class CFakeGroup : public CComObjectRootEx<CComMultiThreadModel>,
                   public IOPCItemMgt,
                   public IOPCGroupStateMgt,
                   public IOPCSyncIO,
                   public IOPCAsyncIO,
                   public IOPCAsyncIO2,
                   public IDataObject,
                   public IConnectionPointContainerImpl<CFakeGroup>,
                   public IConnectionPointImpl<CFakeGroup, &IID_IOPCDataCallback> {
public:
    BEGIN_COM_MAP(CFakeGroup)
        COM_INTERFACE_ENTRY(IOPCItemMgt)
        COM_INTERFACE_ENTRY(IOPCGroupStateMgt)
        COM_INTERFACE_ENTRY(IOPCSyncIO)
        COM_INTERFACE_ENTRY(IOPCAsyncIO)
        COM_INTERFACE_ENTRY(IOPCAsyncIO2)
        FAKE_INTERFACE_ENTRY_IF(IDataObject, m_options.groupHasDataObject)
        FAKE_INTERFACE_ENTRY_IF(IConnectionPointContainer, m_options.groupHasCallbacks)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CFakeGroup)
        CONNECTION_POINT_ENTRY(IID_IOPCDataCallback)
    END_CONNECTION_POINT_MAP()

    struct CItem {
        std::u16string itemId;
        OPCHANDLE hClient;
        CComVariant value;
    };

    CFakeOptions m_options;
    std::map<OPCHANDLE, CItem> m_items;
    OPCHANDLE m_nextServer = 500;
    std::vector<std::pair<OPCHANDLE, CComVariant>> m_writes;
    std::vector<OPCHANDLE> m_removed;
    std::map<DWORD, CComPtr<IAdviseSink>> m_advises;   // connection -> sink
    std::map<DWORD, UINT> m_adviseFormats;
    DWORD m_nextConnection = 1;
    int m_asyncReads = 0;
    int m_refreshes = 0;
    // Group state.
    std::u16string m_name = u"GROUP1";
    DWORD m_rate = 100;
    BOOL m_active = TRUE;
    LONG m_timeBias = 0;
    FLOAT m_deadband = 0;
    DWORD m_lcid = 0;
    OPCHANDLE m_hClientGroup = 1324;
    int m_setStateCalls = 0;

    // The test's value change, delivered to the client's sinks.
    void Fire(OPCHANDLE hClient, const VARIANT& value, WORD quality)
    {
        FireCallback(hClient, value, quality, false);
        FireStream(hClient, value, quality);
    }
    void FireCallback(OPCHANDLE hClient, const VARIANT& value, WORD quality, bool readComplete)
    {
        CComPtr<IEnumConnections> connections;
        if (FAILED(GetConnectionPoint()->EnumConnections(&connections))) return;
        CONNECTDATA cd;
        while (connections->Next(1, &cd, nullptr) == S_OK) {
            CComQIPtr<IOPCDataCallback> sink(cd.pUnk);
            cd.pUnk->Release();
            VARIANT v = value;
            FILETIME ft{};
            HRESULT err = S_OK;
            if (readComplete) sink->OnReadComplete(1, 1324, S_OK, S_OK, 1, &hClient, &v, &quality, &ft, &err);
            else sink->OnDataChange(0, 1324, S_OK, S_OK, 1, &hClient, &v, &quality, &ft, &err);
        }
    }
    void FireStream(OPCHANDLE hClient, const VARIANT& value, WORD quality)
    {
        CStreamBlock block(1);
        block.Item(hClient, 40, quality);
        block.Variant(value.vt, uint64_t(value.llVal));
        SendBlock(block.Bytes(), RegisterClipboardFormat(u"OPCSTMFORMATDATATIME"));
    }
    void SendBlock(const std::vector<BYTE>& bytes, UINT format)
    {
        for (const auto& [connection, sink] : m_advises) {
            if (m_adviseFormats[connection] != format) continue;
            HGLOBAL memory = GlobalAlloc(GMEM_FIXED, bytes.size());
            std::memcpy(GlobalLock(memory), bytes.data(), bytes.size());
            GlobalUnlock(memory);
            FORMATETC fmt{CLIPFORMAT(format), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
            STGMEDIUM medium{};
            medium.tymed = TYMED_HGLOBAL;
            medium.hGlobal = memory;
            sink->OnDataChange(&fmt, &medium);
            GlobalFree(memory);
        }
    }

    // IOPCItemMgt
    STDMETHOD(AddItems)(DWORD dwCount, OPCITEMDEF* pItemArray, OPCITEMRESULT** ppAddResults,
                        HRESULT** ppErrors) override
    {
        CCoTaskArray<OPCITEMRESULT> results(dwCount);
        CCoTaskArray<HRESULT> errors(dwCount);
        HRESULT hr = S_OK;
        const auto space = FakeAddressSpace();
        for (DWORD i = 0; i < dwCount; ++i) {
            const std::u16string id = pItemArray[i].szItemID;
            const auto found = std::find_if(space.begin(), space.end(), [&](auto& s) { return s.itemId == id; });
            if (found == space.end()) {
                errors[i] = OPC_E_UNKNOWNITEMID;
                hr = S_FALSE;
                continue;
            }
            const OPCHANDLE hServer = m_nextServer++;
            m_items[hServer] = {id, pItemArray[i].hClient, found->value};
            results[i].hServer = hServer;
            results[i].vtCanonicalDataType = found->value.vt;
            results[i].dwAccessRights = 3;
        }
        *ppAddResults = results.Detach();
        *ppErrors = errors.Detach();
        return hr;
    }
    STDMETHOD(ValidateItems)(DWORD, OPCITEMDEF*, BOOL, OPCITEMRESULT**, HRESULT**) override { return E_NOTIMPL; }
    STDMETHOD(RemoveItems)(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) override
    {
        CCoTaskArray<HRESULT> errors(dwCount);
        for (DWORD i = 0; i < dwCount; ++i) {
            m_removed.push_back(phServer[i]);
            if (!m_items.erase(phServer[i])) errors[i] = OPC_E_INVALIDHANDLE;
        }
        *ppErrors = errors.Detach();
        return S_OK;
    }
    STDMETHOD(SetActiveState)(DWORD dwCount, OPCHANDLE*, BOOL, HRESULT** ppErrors) override
    {
        *ppErrors = CCoTaskArray<HRESULT>(dwCount).Detach();
        return S_OK;
    }
    STDMETHOD(SetClientHandles)(DWORD dwCount, OPCHANDLE* phServer, OPCHANDLE* phClient, HRESULT** ppErrors) override
    {
        for (DWORD i = 0; i < dwCount; ++i)
            if (m_items.count(phServer[i])) m_items[phServer[i]].hClient = phClient[i];
        *ppErrors = CCoTaskArray<HRESULT>(dwCount).Detach();
        return S_OK;
    }
    STDMETHOD(SetDatatypes)(DWORD dwCount, OPCHANDLE*, VARTYPE*, HRESULT** ppErrors) override
    {
        *ppErrors = CCoTaskArray<HRESULT>(dwCount).Detach();
        return S_OK;
    }
    STDMETHOD(CreateEnumerator)(REFIID, LPUNKNOWN* ppUnk) override
    {
        *ppUnk = nullptr;
        return S_FALSE;
    }

    // IOPCGroupStateMgt
    STDMETHOD(GetState)(DWORD* pUpdateRate, BOOL* pActive, LPWSTR* ppName, LONG* pTimeBias, FLOAT* pPercentDeadband,
                        DWORD* pLCID, OPCHANDLE* phClientGroup, OPCHANDLE* phServerGroup) override
    {
        *pUpdateRate = m_rate;
        *pActive = m_active;
        *ppName = FakeTaskString(m_name);
        *pTimeBias = m_timeBias;
        *pPercentDeadband = m_deadband;
        *pLCID = m_lcid;
        *phClientGroup = m_hClientGroup;
        *phServerGroup = 77;
        return S_OK;
    }
    STDMETHOD(SetState)(DWORD* pRequestedUpdateRate, DWORD* pRevisedUpdateRate, BOOL* pActive, LONG* pTimeBias,
                        FLOAT* pPercentDeadband, DWORD* pLCID, OPCHANDLE* phClientGroup) override
    {
        ++m_setStateCalls;
        if (pPercentDeadband && (*pPercentDeadband < 0 || *pPercentDeadband > 100)) return E_INVALIDARG;
        if (pRequestedUpdateRate) m_rate = std::max<DWORD>(*pRequestedUpdateRate, 50);   // the fastest it serves
        if (pRevisedUpdateRate) *pRevisedUpdateRate = m_rate;
        if (pActive) m_active = *pActive;
        if (pTimeBias) m_timeBias = *pTimeBias;
        if (pPercentDeadband) m_deadband = *pPercentDeadband;
        if (pLCID) m_lcid = *pLCID;
        if (phClientGroup) m_hClientGroup = *phClientGroup;
        return pRequestedUpdateRate && m_rate != *pRequestedUpdateRate ? OPC_S_UNSUPPORTEDRATE : S_OK;
    }
    STDMETHOD(SetName)(LPCWSTR szName) override
    {
        m_name = szName;
        return S_OK;
    }
    STDMETHOD(CloneGroup)(LPCWSTR, REFIID, LPUNKNOWN*) override { return E_NOTIMPL; }

    // IOPCSyncIO
    STDMETHOD(Read)(OPCDATASOURCE, DWORD dwCount, OPCHANDLE* phServer, OPCITEMSTATE** ppItemValues,
                    HRESULT** ppErrors) override
    {
        CCoTaskArray<OPCITEMSTATE> states(dwCount);
        CCoTaskArray<HRESULT> errors(dwCount);
        for (DWORD i = 0; i < dwCount; ++i) {
            auto it = m_items.find(phServer[i]);
            if (it == m_items.end()) {
                errors[i] = OPC_E_INVALIDHANDLE;
                continue;
            }
            states[i].hClient = it->second.hClient;
            states[i].wQuality = OPC_QUALITY_GOOD;
            VariantCopy(&states[i].vDataValue, &it->second.value);
        }
        *ppItemValues = states.Detach();
        *ppErrors = errors.Detach();
        return S_OK;
    }
    STDMETHOD(Write)(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, HRESULT** ppErrors) override
    {
        for (DWORD i = 0; i < dwCount; ++i) m_writes.emplace_back(phServer[i], CComVariant(pItemValues[i]));
        *ppErrors = CCoTaskArray<HRESULT>(dwCount).Detach();
        return S_OK;
    }

    // IOPCAsyncIO (DA 1.0): completions as streams.
    STDMETHOD(Read)(DWORD, OPCDATASOURCE, DWORD dwCount, OPCHANDLE* phServer, DWORD* pTransactionID,
                    HRESULT** ppErrors) override
    {
        ++m_asyncReads;
        *pTransactionID = 9;
        *ppErrors = CCoTaskArray<HRESULT>(dwCount).Detach();
        for (DWORD i = 0; i < dwCount; ++i)
            if (auto it = m_items.find(phServer[i]); it != m_items.end())
                FireStream(it->second.hClient, it->second.value, OPC_QUALITY_GOOD);
        return S_OK;
    }
    STDMETHOD(Write)(DWORD, DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, DWORD* pTransactionID,
                     HRESULT** ppErrors) override
    {
        *pTransactionID = 10;
        return Write(dwCount, phServer, pItemValues, ppErrors);
    }
    STDMETHOD(Refresh)(DWORD, OPCDATASOURCE, DWORD* pTransactionID) override
    {
        ++m_refreshes;
        *pTransactionID = 11;
        for (auto& [hServer, item] : m_items) FireStream(item.hClient, item.value, OPC_QUALITY_GOOD);
        return S_OK;
    }
    STDMETHOD(Cancel)(DWORD) override { return E_NOTIMPL; }

    // IOPCAsyncIO2: completions through the callback.
    STDMETHOD(Read)(DWORD dwCount, OPCHANDLE* phServer, DWORD, DWORD* pdwCancelID, HRESULT** ppErrors) override
    {
        ++m_asyncReads;
        *pdwCancelID = 1;
        *ppErrors = CCoTaskArray<HRESULT>(dwCount).Detach();
        for (DWORD i = 0; i < dwCount; ++i)
            if (auto it = m_items.find(phServer[i]); it != m_items.end())
                FireCallback(it->second.hClient, it->second.value, OPC_QUALITY_GOOD, true);
        return S_OK;
    }
    STDMETHOD(Write)(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, DWORD, DWORD* pdwCancelID,
                     HRESULT** ppErrors) override
    {
        *pdwCancelID = 2;
        return Write(dwCount, phServer, pItemValues, ppErrors);
    }
    STDMETHOD(Refresh2)(OPCDATASOURCE, DWORD, DWORD* pdwCancelID) override
    {
        ++m_refreshes;
        *pdwCancelID = 3;
        for (auto& [hServer, item] : m_items) FireCallback(item.hClient, item.value, OPC_QUALITY_GOOD, false);
        return S_OK;
    }
    STDMETHOD(Cancel2)(DWORD) override { return E_NOTIMPL; }
    STDMETHOD(SetEnable)(BOOL) override { return E_NOTIMPL; }
    STDMETHOD(GetEnable)(BOOL*) override { return E_NOTIMPL; }

    // IDataObject
    STDMETHOD(GetData)(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    STDMETHOD(GetDataHere)(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    STDMETHOD(QueryGetData)(FORMATETC*) override { return E_NOTIMPL; }
    STDMETHOD(GetCanonicalFormatEtc)(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    STDMETHOD(SetData)(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    STDMETHOD(EnumFormatEtc)(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    STDMETHOD(DAdvise)(FORMATETC* pformatetc, DWORD, IAdviseSink* pAdvSink, DWORD* pdwConnection) override
    {
        if (m_options.refusesDataAdvise) return DV_E_FORMATETC;
        if (pformatetc->lindex != -1) return DV_E_LINDEX;
        if (pformatetc->tymed != TYMED_HGLOBAL) return DV_E_TYMED;
        *pdwConnection = m_nextConnection++;
        m_advises[*pdwConnection] = pAdvSink;
        m_adviseFormats[*pdwConnection] = pformatetc->cfFormat;
        return S_OK;
    }
    STDMETHOD(DUnadvise)(DWORD dwConnection) override
    {
        return m_advises.erase(dwConnection) ? S_OK : OLE_E_NOCONNECTION;
    }
    STDMETHOD(EnumDAdvise)(IEnumSTATDATA**) override { return E_NOTIMPL; }

    // Connections of the DA 2.0 callback.
    size_t CallbackCount()
    {
        CComPtr<IEnumConnections> connections;
        GetConnectionPoint()->EnumConnections(&connections);
        size_t n = 0;
        CONNECTDATA cd;
        while (connections->Next(1, &cd, nullptr) == S_OK) {
            cd.pUnk->Release();
            ++n;
        }
        return n;
    }
};

class CFakeServer : public CComObjectRootEx<CComMultiThreadModel>,
                    public IOPCServer,
                    public IOPCBrowseServerAddressSpace {
public:
    BEGIN_COM_MAP(CFakeServer)
        COM_INTERFACE_ENTRY_IID(IID_IUnknown, IOPCServer)   // the identity, whatever else it answers
        FAKE_INTERFACE_ENTRY_IF(IOPCServer, m_options.answersOpcServer)
        FAKE_INTERFACE_ENTRY_IF(IOPCBrowseServerAddressSpace, m_options.browsable)
    END_COM_MAP()

    CFakeOptions m_options;
    CComPtr<CComObject<CFakeGroup>> m_group;
    bool m_groupRemoved = false;
    OPCSERVERSTATUS m_status{};
    std::u16string m_position;            // "" at the root, else "Dev" or "Dev.Sub"
    std::vector<std::u16string> m_filters;

    // IOPCServer
    STDMETHOD(AddGroup)(LPCWSTR szName, BOOL, DWORD, OPCHANDLE, LONG*, FLOAT*, DWORD, OPCHANDLE* phServerGroup,
                        DWORD* pRevisedUpdateRate, REFIID riid, LPUNKNOWN* ppUnk) override
    {
        CComObject<CFakeGroup>* group = nullptr;
        CComObject<CFakeGroup>::CreateInstance(&group);
        m_group = group;
        group->m_options = m_options;
        group->m_name = szName;
        *phServerGroup = 77;
        *pRevisedUpdateRate = 100;
        return group->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
    }
    STDMETHOD(GetErrorString)(HRESULT, LCID, LPWSTR*) override { return E_NOTIMPL; }
    STDMETHOD(GetGroupByName)(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk) override
    {
        *ppUnk = nullptr;
        if (!m_group || m_group->m_name != szName) return E_INVALIDARG;
        return m_group->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
    }
    STDMETHOD(GetStatus)(OPCSERVERSTATUS** ppServerStatus) override
    {
        auto* status = static_cast<OPCSERVERSTATUS*>(CoTaskMemAlloc(sizeof(OPCSERVERSTATUS)));
        *status = m_status;
        status->szVendorInfo = FakeTaskString(u"Fake vendor");
        *ppServerStatus = status;
        return S_OK;
    }
    STDMETHOD(RemoveGroup)(OPCHANDLE hServerGroup, BOOL) override
    {
        if (hServerGroup != 77) return E_INVALIDARG;
        m_groupRemoved = true;
        return S_OK;
    }
    STDMETHOD(CreateGroupEnumerator)(OPCENUMSCOPE, REFIID, LPUNKNOWN*) override { return E_NOTIMPL; }

    // IOPCBrowseServerAddressSpace
    STDMETHOD(QueryOrganization)(OPCNAMESPACETYPE* pNameSpaceType) override
    {
        *pNameSpaceType = OPC_NS_HIERARCHIAL;
        return S_OK;
    }
    STDMETHOD(ChangeBrowsePosition)(OPCBROWSEDIRECTION dir, LPCWSTR szString) override
    {
        if (dir == OPC_BROWSE_UP) {
            if (m_position.empty()) return E_FAIL;
            const auto dot = m_position.rfind(u'.');
            m_position = dot == std::u16string::npos ? u"" : m_position.substr(0, dot);
            return S_OK;
        }
        if (dir == OPC_BROWSE_TO) {
            m_position = szString;
            return S_OK;
        }
        const std::u16string next = m_position.empty() ? szString : m_position + u"." + szString;
        for (const auto& item : FakeAddressSpace())
            if (item.itemId.rfind(next + u".", 0) == 0) {
                m_position = next;
                return S_OK;
            }
        return E_INVALIDARG;
    }
    STDMETHOD(BrowseOPCItemIDs)(OPCBROWSETYPE type, LPCWSTR szFilterCriteria, VARTYPE vt, DWORD,
                                LPENUMSTRING* ppIEnumString) override
    {
        m_filters.push_back(szFilterCriteria ? szFilterCriteria : u"");
        std::vector<std::u16string> names;
        const std::u16string prefix = m_position.empty() ? u"" : m_position + u".";
        for (const auto& item : FakeAddressSpace()) {
            if (item.itemId.rfind(prefix, 0) != 0) continue;
            const std::u16string rest = item.itemId.substr(prefix.size());
            const auto dot = rest.find(u'.');
            if (type == OPC_BRANCH && dot != std::u16string::npos) {
                const std::u16string branch = rest.substr(0, dot);
                if (std::find(names.begin(), names.end(), branch) == names.end()) names.push_back(branch);
            } else if (type == OPC_LEAF && dot == std::u16string::npos && (vt == VT_EMPTY || vt == item.value.vt)) {
                names.push_back(rest);
            }
        }
        std::vector<LPOLESTR> pointers;
        for (auto& name : names) pointers.push_back(name.data());
        HRESULT hr = CComEnumString::CreateInstance(pointers.data(), pointers.data() + pointers.size(),
                                                    ppIEnumString);
        if (FAILED(hr)) return hr;
        return names.empty() ? S_FALSE : S_OK;
    }
    STDMETHOD(GetItemID)(LPWSTR szItemDataID, LPWSTR* szItemID) override
    {
        const std::u16string id = m_position.empty() ? szItemDataID : m_position + u"." + szItemDataID;
        for (const auto& item : FakeAddressSpace())
            if (item.itemId == id) {
                *szItemID = FakeTaskString(id);
                return S_OK;
            }
        *szItemID = nullptr;
        return OPC_E_UNKNOWNITEMID;
    }
    STDMETHOD(BrowseAccessPaths)(LPCWSTR, LPENUMSTRING*) override { return E_NOTIMPL; }
};

// The class factory: each instance gets the options of the moment; the
// last one made stays reachable for the test.
class CFakeFactory : public CComObjectRootEx<CComMultiThreadModel>, public IClassFactory {
public:
    BEGIN_COM_MAP(CFakeFactory)
        COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()

    CFakeOptions m_options;
    CComPtr<CComObject<CFakeServer>> m_last;

    STDMETHOD(CreateInstance)(IUnknown*, REFIID riid, void** ppv) override
    {
        CComObject<CFakeServer>* server = nullptr;
        HRESULT hr = CComObject<CFakeServer>::CreateInstance(&server);
        if (FAILED(hr)) return hr;
        m_last = server;
        server->m_options = m_options;
        return server->QueryInterface(riid, ppv);
    }
    STDMETHOD(LockServer)(BOOL) override { return S_OK; }
};

// Registers the factory under kFakeProgId for the life of the object.
class CFakeRegistration {
public:
    CFakeRegistration()
    {
        CComObject<CFakeFactory>* factory = nullptr;
        CComObject<CFakeFactory>::CreateInstance(&factory);
        m_factory = factory;
        CoRegisterClassObject(CLSID_FakeDaServer, factory->GetUnknown(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                              &m_cookie);
        WCHAR clsid[40];
        StringFromGUID2(CLSID_FakeDaServer, clsid, 40);
        CRegKey key;
        key.Create(HKEY_CLASSES_ROOT, std::u16string(kFakeProgId) + u"\\CLSID");
        key.SetStringValue(nullptr, clsid);
        CRegKey opc;
        opc.Create(HKEY_CLASSES_ROOT, std::u16string(kFakeProgId) + u"\\OPC");
    }
    ~CFakeRegistration() { CoRevokeClassObject(m_cookie); }

    CFakeOptions& Options() { return m_factory->m_options; }
    CComObject<CFakeServer>* Server() { return m_factory->m_last; }
    CComObject<CFakeGroup>* Group() { return m_factory->m_last ? m_factory->m_last->m_group.p : nullptr; }

private:
    CComPtr<CComObject<CFakeFactory>> m_factory;
    DWORD m_cookie = 0;
};

} // namespace testclient::fake
