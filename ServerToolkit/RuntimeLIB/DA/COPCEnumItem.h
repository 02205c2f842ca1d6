// The item attributes enumerator a group hands out from CreateEnumerator:
// IEnumOPCItemAttributes over a snapshot of the group's items taken when it
// was made. Next asks each item for its attributes at the time of the call,
// so later changes of an item show while the list of items stays fixed.
//
// Threads: any client thread; m_lock guards every field. Items are asked
// under it (each takes its own item lock); the group's locks are never
// taken.
#pragma once

#include <mutex>
#include <vector>

#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKEnumItem.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKGroup.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKItem.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/opc/OpcDa.h"

class COPCEnumItem : public CComObjectRootEx<CComMultiThreadModel>,
                     public IEnumOPCItemAttributes,
                     public IOPCTKEnumItem {
public:
    DECLARE_NOT_AGGREGATABLE(COPCEnumItem)

    BEGIN_COM_MAP(COPCEnumItem)
    COM_INTERFACE_ENTRY(IEnumOPCItemAttributes)
    COM_INTERFACE_ENTRY(IOPCTKEnumItem)
    END_COM_MAP()

    // IEnumOPCItemAttributes
    STDMETHOD(Next)(ULONG celt, OPCITEMATTRIBUTES** ppItemArray, ULONG* pceltFetched) override;
    STDMETHOD(Skip)(ULONG celt) override;
    STDMETHOD(Reset)() override;
    STDMETHOD(Clone)(IEnumOPCItemAttributes** ppEnum) override;

    // IOPCTKEnumItem
    STDMETHOD(SetItems)(DWORD count, IOPCTKItem** items) override;
    STDMETHOD(SetPosition)(DWORD position) override;
    STDMETHOD(SetGroup)(IOPCTKGroup* group) override;
    STDMETHOD(SetComponent)(IOPCComponentInternal* component) override;

private:
    void Count(DWORD counter);

    std::mutex m_lock;
    IOPCComponentInternal* m_component = nullptr; // not counted: only for counters
    CComPtr<IOPCTKGroup> m_group;
    std::vector<CComPtr<IOPCTKItem>> m_items;
    DWORD m_position = 0;
};
