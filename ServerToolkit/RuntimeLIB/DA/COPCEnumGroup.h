// The group enumerator of IOPCServer::CreateGroupEnumerator: a snapshot of
// a server's groups taken when it is made, listed as the groups' interfaces
// (IEnumUnknown) or as their names (IEnumString, read at each Next). Groups
// whose names begin with "$$" (the server's temporary groups) are left out.
// Both faces share one cursor.
//
// Threads: any; m_lock guards every field.
#pragma once

#include <mutex>
#include <vector>

#include "ServerToolkit/RuntimeLIB/interfaces/IDAComponent.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKGroup.h"
#include "platform/com/ole/AtlCom.h"

DEFINE_GUID(IID_IOPCTKEnumGroup, 0xC25C16E1, 0x4F30, 0x11D2, 0x89, 0xE4, 0x00, 0x20, 0xAF, 0xD0, 0xAF, 0xD1);

struct IOPCTKEnumGroup : IUnknown {
    STDMETHOD(SetServer)(IDAServerInternal* server) PURE;
    // Keeps the groups whose names do not begin with "$$"; cursor to 0.
    STDMETHOD(SetGroups)(DWORD count, IOPCTKGroup** groups) PURE;
    STDMETHOD(SetCursor)(DWORD index) PURE;
    // OPCENUMSCOPE 1 to 6, else E_INVALIDARG.
    STDMETHOD(SetScope)(DWORD scope) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKEnumGroup, IID_IOPCTKEnumGroup);

class COPCEnumGroup : public CComObjectRootEx<CComMultiThreadModel>,
                      public IOPCTKEnumGroup,
                      public IEnumUnknown,
                      public IEnumString {
public:
    BEGIN_COM_MAP(COPCEnumGroup)
    COM_INTERFACE_ENTRY(IOPCTKEnumGroup)
    COM_INTERFACE_ENTRY(IEnumUnknown)
    COM_INTERFACE_ENTRY(IEnumString)
    END_COM_MAP()

    static HRESULT Create(IOPCTKEnumGroup** enumerator);

    // IOPCTKEnumGroup
    STDMETHOD(SetServer)(IDAServerInternal* server) override;
    STDMETHOD(SetGroups)(DWORD count, IOPCTKGroup** groups) override;
    STDMETHOD(SetCursor)(DWORD index) override;
    STDMETHOD(SetScope)(DWORD scope) override;

    // IEnumUnknown and IEnumString (Skip and Reset serve both)
    STDMETHOD(Next)(ULONG celt, IUnknown** rgelt, ULONG* pceltFetched) override;
    STDMETHOD(Next)(ULONG celt, LPOLESTR* rgelt, ULONG* pceltFetched) override;
    STDMETHOD(Skip)(ULONG celt) override;
    STDMETHOD(Reset)() override;
    STDMETHOD(Clone)(IEnumUnknown** ppenum) override;
    STDMETHOD(Clone)(IEnumString** ppenum) override;

private:
    // Nothing is listed for the public scopes or an unknown one.
    bool ListsNothingLocked() const;
    HRESULT CloneAs(REFIID riid, void** ppenum);

    std::mutex m_lock;
    CComPtr<IDAServerInternal> m_server;
    std::vector<CComPtr<IOPCTKGroup>> m_groups;
    DWORD m_scope = 0;
    DWORD m_cursor = 0;
};
