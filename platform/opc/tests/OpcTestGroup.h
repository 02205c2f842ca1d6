// A fake OPC group served by opc_test_server, so that the tests can call the
// OPC descriptions across processes: its answers are computed from the
// arguments, so the client can tell a parameter that crossed wrongly.
//   AddItems: hServer = hClient + 1000, canonical type = requested type,
//             the blob reversed; an empty item ID fails (S_FALSE).
//   CreateEnumerator: the items added, with vEUInfo = {hClient, 0.5}.
//   IOPCSyncIO::Read: hClient = hServer - 1000, the value hServer * 1.5,
//             quality 192; Write: S_OK for VT_I4 values, else a mismatch.
//   SetState: each attribute passed is kept, the revised rate is twice the
//             requested one; GetState gives them back, with a bit per
//             attribute passed in the client handle.
//   Browse: "A" and "B" and a continuation point, then "C" and none; each
//             element carries one property per ID asked for.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/com/Atl.h"
#include "platform/com/oleaut/TaskMem.h"
#include "platform/opc/OpcDa.h"
#include "platform/opc/OpcError.h"
#include "platform/win/WinString.h"

// Each answer is computed from the call's own arguments and a little state kept in the group, so a
// client in another process can work out what must come back. AddItems appends to the group's
// list, and CreateEnumerator copies that list into a separate object that walks its own snapshot.
// SetState and GetState share the attribute fields under the group's lock, while Read and Write
// never look at the list, so their handles need not have been added. Result arrays are built in
// CCoTaskArray holders and reach the out parameters by Detach at the end.
DEFINE_GUID(CLSID_RpcOpcTest, 0x51E0A7C5, 0x6B2D, 0x4E83, 0x9F, 0x14, 0x2A, 0x7C, 0x5D, 0x90, 0x3B, 0x61);

// The copy comes from CoTaskMemAlloc because the COM caller frees it with CoTaskMemFree. The
// length counts the terminator, so "next" takes 5 units and an empty string still gives a pointer
// of its own. Null means the allocation failed.
inline LPWSTR TaskString(const std::u16string& s)
{
    auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(WCHAR)));
    if (p) std::memcpy(p, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
    return p;
}

// What AddItems keeps of an accepted definition. No server handle is stored, since it can be
// derived from hClient again.
struct CRpcOpcTestItem {
    std::u16string itemId;
    OPCHANDLE hClient;
    VARTYPE vt;
};

// Walks a copy of the items, which CreateEnumerator fills in before it hands out the interface.
// Items added to the group afterwards are not seen here.
class CRpcOpcTestEnum : public CComObjectRootEx<CComMultiThreadModel>, public IEnumOPCItemAttributes {
public:
    BEGIN_COM_MAP(CRpcOpcTestEnum)
    COM_INTERFACE_ENTRY(IEnumOPCItemAttributes)
    END_COM_MAP()

    std::vector<CRpcOpcTestItem> m_items;
    // Index of the next item to return. It never exceeds m_items.size(), which keeps the unsigned
    // subtraction in Next from wrapping.
    size_t m_next = 0;

    // With three items and celt 2, the first call returns two items and S_OK, the second returns
    // one and S_FALSE, and the third returns S_FALSE with a null array and a count of 0.
    STDMETHOD(Next)(ULONG celt, OPCITEMATTRIBUTES** ppItemArray, ULONG* pceltFetched) override
    {
        if (ppItemArray == nullptr || pceltFetched == nullptr) return E_POINTER;
        *ppItemArray = nullptr;
        *pceltFetched = 0;
        const size_t n = std::min<size_t>(celt, m_items.size() - m_next);
        if (n == 0) return S_FALSE;
        CCoTaskArray<OPCITEMATTRIBUTES> out(n);
        for (size_t i = 0; i < n; ++i) {
            const CRpcOpcTestItem& item = m_items[m_next + i];
            out[i].szAccessPath = TaskString(u"");
            out[i].szItemID = TaskString(item.itemId);
            out[i].bActive = TRUE;
            out[i].hClient = item.hClient;
            // The same offset as in AddItems, so client handle 7 shows up as 1007 in both answers.
            out[i].hServer = item.hClient + 1000;
            out[i].vtRequestedDataType = item.vt;
            out[i].vtCanonicalDataType = item.vt;
            out[i].dwEUType = OPC_ANALOG;
            // Two doubles with lower bound 0. The first differs by item and the second is a fixed
            // fraction, so both the element order and the floating point format are put to the
            // test.
            SAFEARRAY* limits = SafeArrayCreateVector(VT_R8, 0, 2);
            static_cast<double*>(limits->pvData)[0] = item.hClient;
            static_cast<double*>(limits->pvData)[1] = 0.5;
            // The type must say both array and double, as whoever copies or clears the variant
            // goes by it to find and free parray.
            out[i].vEUInfo.vt = VT_ARRAY | VT_R8;
            out[i].vEUInfo.parray = limits;
        }
        m_next += n;
        *pceltFetched = ULONG(n);
        *ppItemArray = out.Detach();
        return n == celt ? S_OK : S_FALSE;
    }
    STDMETHOD(Skip)(ULONG) override { return E_NOTIMPL; }
    STDMETHOD(Reset)() override
    {
        m_next = 0;
        return S_OK;
    }
    STDMETHOD(Clone)(IEnumOPCItemAttributes** ppEnum) override
    {
        // The out pointer is nulled even though the call fails, so that the caller or the
        // marshaling code does not take an old value for an interface.
        if (ppEnum) *ppEnum = nullptr;
        return E_NOTIMPL;
    }
};

// One object answers all four interfaces. CComCoClass ties it to its CLSID for the object map of
// the server process; the enumerator needs no such tie because only CreateEnumerator makes it.
class CRpcOpcTestGroup : public CComObjectRootEx<CComMultiThreadModel>,
                         public CComCoClass<CRpcOpcTestGroup, &CLSID_RpcOpcTest>,
                         public IOPCItemMgt,
                         public IOPCSyncIO,
                         public IOPCGroupStateMgt,
                         public IOPCBrowse {
public:
    DECLARE_NO_REGISTRY()
    DECLARE_NOT_AGGREGATABLE(CRpcOpcTestGroup)

    BEGIN_COM_MAP(CRpcOpcTestGroup)
    COM_INTERFACE_ENTRY(IOPCItemMgt)
    COM_INTERFACE_ENTRY(IOPCSyncIO)
    COM_INTERFACE_ENTRY(IOPCGroupStateMgt)
    COM_INTERFACE_ENTRY(IOPCBrowse)
    END_COM_MAP()

    // IOPCItemMgt
    STDMETHOD(AddItems)
    (DWORD dwCount, OPCITEMDEF* pItemArray, OPCITEMRESULT** ppAddResults, HRESULT** ppErrors) override
    {
        if (ppAddResults == nullptr || ppErrors == nullptr) return E_POINTER;
        *ppAddResults = nullptr;
        *ppErrors = nullptr;
        // Checked after the out pointers are nulled, so a refused call leaves the caller nothing
        // to free.
        if (dwCount == 0 || pItemArray == nullptr) return E_INVALIDARG;
        CCoTaskArray<OPCITEMRESULT> results(dwCount);
        CCoTaskArray<HRESULT> errors(dwCount);
        HRESULT hr = S_OK;
        // Held over the whole loop, so an enumerator made at the same time copies either all the
        // items of this call or none of them.
        std::scoped_lock lock(m_lock);
        for (DWORD i = 0; i < dwCount; ++i) {
            const OPCITEMDEF& def = pItemArray[i];
            // A refused item keeps its slot, so the results stay in step with the definitions.
            // With three items and the second ID empty, only errors[1] is set, m_items grows by
            // two and the call returns S_FALSE.
            if (def.szItemID == nullptr || def.szItemID[0] == 0) {
                errors[i] = OPC_E_INVALIDITEMID;
                hr = S_FALSE;
                continue;
            }
            m_items.push_back({def.szItemID, def.hClient, def.vtRequestedDataType});
            results[i].hServer = def.hClient + 1000;
            results[i].vtCanonicalDataType = def.vtRequestedDataType;
            // Makes bActive visible to the client: 3 when it arrived set, 1 when not.
            results[i].dwAccessRights = def.bActive ? 3 : 1;
            // Without both a pointer and a size, the result's blob fields are left as the array
            // holder made them. The bytes {1, 2, 3} come back as {3, 2, 1}: for b = 0 the source
            // index is 3 - 1 - 0 = 2.
            if (def.pBlob && def.dwBlobSize) {
                results[i].pBlob = static_cast<BYTE*>(CoTaskMemAlloc(def.dwBlobSize));
                results[i].dwBlobSize = def.dwBlobSize;
                for (DWORD b = 0; b < def.dwBlobSize; ++b) results[i].pBlob[b] = def.pBlob[def.dwBlobSize - 1 - b];
            }
        }
        *ppAddResults = results.Detach();
        *ppErrors = errors.Detach();
        return hr;
    }
    STDMETHOD(ValidateItems)(DWORD, OPCITEMDEF*, BOOL, OPCITEMRESULT**, HRESULT**) override { return E_NOTIMPL; }
    STDMETHOD(RemoveItems)(DWORD, OPCHANDLE*, HRESULT**) override { return E_NOTIMPL; }
    STDMETHOD(SetActiveState)(DWORD, OPCHANDLE*, BOOL, HRESULT**) override { return E_NOTIMPL; }
    STDMETHOD(SetClientHandles)(DWORD, OPCHANDLE*, OPCHANDLE*, HRESULT**) override { return E_NOTIMPL; }
    STDMETHOD(SetDatatypes)(DWORD, OPCHANDLE*, VARTYPE*, HRESULT**) override { return E_NOTIMPL; }
    STDMETHOD(CreateEnumerator)(REFIID riid, LPUNKNOWN* ppUnk) override
    {
        if (ppUnk == nullptr) return E_POINTER;
        *ppUnk = nullptr;
        CComObject<CRpcOpcTestEnum>* enumerator = nullptr;
        HRESULT hr = CComObject<CRpcOpcTestEnum>::CreateInstance(&enumerator);
        if (FAILED(hr)) return hr;
        // CreateInstance gives an object with a reference count of zero. This reference keeps it
        // alive until QueryInterface adds the caller's, and destroys it if riid is not supported.
        CComPtr<IUnknown> keep(enumerator->GetUnknown());
        {
            // The lock covers just the copy of the list; the query that follows needs nothing from
            // the group.
            std::scoped_lock lock(m_lock);
            enumerator->m_items = m_items;
        }
        return enumerator->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
    }

    // IOPCSyncIO
    STDMETHOD(Read)
    (OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE* phServer, OPCITEMSTATE** ppItemValues,
     HRESULT** ppErrors) override
    {
        if (ppItemValues == nullptr || ppErrors == nullptr) return E_POINTER;
        *ppItemValues = nullptr;
        *ppErrors = nullptr;
        // Only the device source is accepted, so a source that crossed wrongly shows up as
        // E_INVALIDARG.
        if (dwCount == 0 || phServer == nullptr || dwSource != OPC_DS_DEVICE) return E_INVALIDARG;
        CCoTaskArray<OPCITEMSTATE> states(dwCount);
        CCoTaskArray<HRESULT> errors(dwCount);
        // Handle 1007 gives client handle 7, the value 1510.5 and a time whose low half is 1007
        // and high half 7. The errors are not written, so S_OK for each item rests on the holder
        // starting out zeroed.
        for (DWORD i = 0; i < dwCount; ++i) {
            states[i].hClient = phServer[i] - 1000;
            states[i].wQuality = 192;
            states[i].ftTimeStamp = FILETIME{phServer[i], 7};
            states[i].vDataValue.vt = VT_R8;
            states[i].vDataValue.dblVal = phServer[i] * 1.5;
        }
        *ppItemValues = states.Detach();
        *ppErrors = errors.Detach();
        return S_OK;
    }
    STDMETHOD(Write)(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, HRESULT** ppErrors) override
    {
        if (ppErrors == nullptr) return E_POINTER;
        *ppErrors = nullptr;
        if (dwCount == 0 || phServer == nullptr || pItemValues == nullptr) return E_INVALIDARG;
        CCoTaskArray<HRESULT> errors(dwCount);
        HRESULT hr = S_OK;
        // The values are checked by type and not stored. For VT_I4 followed by VT_R8 the second
        // entry becomes OPC_E_BADTYPE and the call S_FALSE; the first entry is left as the holder
        // made it.
        for (DWORD i = 0; i < dwCount; ++i)
            if (pItemValues[i].vt != VT_I4) hr = S_FALSE, errors[i] = OPC_E_BADTYPE;
        *ppErrors = errors.Detach();
        return hr;
    }

    // IOPCGroupStateMgt
    STDMETHOD(GetState)
    (DWORD* pUpdateRate, BOOL* pActive, LPWSTR* ppName, LONG* pTimeBias, FLOAT* pPercentDeadband, DWORD* pLCID,
     OPCHANDLE* phClientGroup, OPCHANDLE* phServerGroup) override
    {
        // Keeps the attributes from being read halfway through a SetState. The client handle
        // returned is the m_passed mask, and the server handle is a fixed 42.
        std::scoped_lock lock(m_lock);
        *pUpdateRate = m_rate;
        *pActive = m_active;
        *ppName = TaskString(u"group");
        *pTimeBias = m_timeBias;
        *pPercentDeadband = m_deadband;
        *pLCID = m_lcid;
        *phClientGroup = m_passed;
        *phServerGroup = 42;
        return S_OK;
    }
    STDMETHOD(SetState)
    (DWORD* pRequestedUpdateRate, DWORD* pRevisedUpdateRate, BOOL* pActive, LONG* pTimeBias, FLOAT* pPercentDeadband,
     DWORD* pLCID, OPCHANDLE* phClientGroup) override
    {
        // The revised rate is the one pointer that must be given; a null for any other means that
        // the attribute stays as it is.
        if (pRevisedUpdateRate == nullptr) return E_POINTER;
        std::scoped_lock lock(m_lock);
        // Replaced on each call, not added to: a call with just a rate and a deadband gives 1 | 8
        // = 9. Of the client handle only its presence is kept, as bit 32, not its value.
        m_passed = (pRequestedUpdateRate ? 1 : 0) | (pActive ? 2 : 0) | (pTimeBias ? 4 : 0) |
                   (pPercentDeadband ? 8 : 0) | (pLCID ? 16 : 0) | (phClientGroup ? 32 : 0);
        // A request for 500 is kept and reported as 1000. Without a request the revised rate is
        // the one kept from before.
        if (pRequestedUpdateRate) m_rate = *pRequestedUpdateRate * 2;
        if (pActive) m_active = *pActive;
        if (pTimeBias) m_timeBias = *pTimeBias;
        if (pPercentDeadband) m_deadband = *pPercentDeadband;
        if (pLCID) m_lcid = *pLCID;
        *pRevisedUpdateRate = m_rate;
        return S_OK;
    }
    STDMETHOD(SetName)(LPCWSTR) override { return E_NOTIMPL; }
    STDMETHOD(CloneGroup)(LPCWSTR, REFIID, LPUNKNOWN* ppUnk) override
    {
        if (ppUnk) *ppUnk = nullptr;
        return E_NOTIMPL;
    }

    // IOPCBrowse
    STDMETHOD(GetProperties)(DWORD, LPWSTR*, BOOL, DWORD, DWORD*, OPCITEMPROPERTIES** pp) override
    {
        if (pp) *pp = nullptr;
        return E_NOTIMPL;
    }
    // The position is carried by the continuation point alone, so the group keeps nothing between
    // calls. pbMoreElements is FALSE for both steps; a continuation point that is not null tells
    // the client to call again.
    STDMETHOD(Browse)
    (LPWSTR szItemID, LPWSTR* pszContinuationPoint, DWORD, OPCBROWSEFILTER, LPWSTR, LPWSTR, BOOL,
     BOOL bReturnPropertyValues, DWORD dwPropertyCount, DWORD* pdwPropertyIDs, BOOL* pbMoreElements, DWORD* pdwCount,
     OPCBROWSEELEMENT** ppBrowseElements) override
    {
        if (pszContinuationPoint == nullptr || pbMoreElements == nullptr || pdwCount == nullptr ||
            ppBrowseElements == nullptr)
            return E_POINTER;
        // Compared by content, since the string that comes back is another allocation than the one
        // handed out. A null or any other text starts at the first step.
        const bool second = *pszContinuationPoint && std::u16string(*pszContinuationPoint) == u"next";
        // The string is an in/out parameter, so the old one is freed here before it is replaced.
        // This has to come after the comparison; freeing null does nothing.
        CoTaskMemFree(*pszContinuationPoint);
        *pszContinuationPoint = second ? nullptr : TaskString(u"next");
        // With "Area" as the parent the item IDs are "Area.A" and "Area.B"; with a null or empty
        // parent they are ".A" and ".B".
        const std::u16string parent = szItemID ? szItemID : u"";
        const std::vector<std::u16string> names =
            second ? std::vector<std::u16string>{u"C"} : std::vector<std::u16string>{u"A", u"B"};
        CCoTaskArray<OPCBROWSEELEMENT> out(names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            out[i].szName = TaskString(names[i]);
            out[i].szItemID = TaskString(parent + u"." + names[i]);
            out[i].dwFlagValue = OPC_BROWSE_ISITEM;
            OPCITEMPROPERTIES& props = out[i].ItemProperties;
            props.dwNumProperties = dwPropertyCount;
            props.pItemProperties =
                static_cast<OPCITEMPROPERTY*>(CoTaskMemAlloc(dwPropertyCount * sizeof(OPCITEMPROPERTY)));
            for (DWORD p = 0; p < dwPropertyCount; ++p) {
                OPCITEMPROPERTY& prop = props.pItemProperties[p];
                // CoTaskMemAlloc does not clear its memory, so the element is zeroed first;
                // otherwise the fields not set below, the variant among them, would hold garbage.
                prop = OPCITEMPROPERTY{};
                prop.vtDataType = VT_I4;
                prop.dwPropertyID = pdwPropertyIDs[p];
                prop.szDescription = TaskString(u"property");
                prop.szItemID = TaskString(u"");
                if (bReturnPropertyValues) {
                    prop.vValue.vt = VT_I4;
                    // Depends on both the property and the element: ID 5 gives 50 for "A" and 51
                    // for "B". On the second step "C" has index 0 again and gives 50.
                    prop.vValue.lVal = LONG(pdwPropertyIDs[p] * 10 + i);
                }
            }
        }
        *pbMoreElements = FALSE;
        *pdwCount = DWORD(names.size());
        *ppBrowseElements = out.Detach();
        return S_OK;
    }

private:
    // Guards the item list and the attributes below. CComMultiThreadModel covers just the
    // reference count.
    std::mutex m_lock;
    std::vector<CRpcOpcTestItem> m_items;
    DWORD m_rate = 0;
    BOOL m_active = FALSE;
    LONG m_timeBias = 0;
    FLOAT m_deadband = 0;
    DWORD m_lcid = 0;
    // Bits of the attributes that the last SetState passed; GetState returns them as the client
    // group handle.
    DWORD m_passed = 0;
};
