// The DA server object: one client connection of the OPC DA server. It owns
// the groups the client adds (IOPCServer), reports the server status, passes
// IPersistFile to the configuration, serves IOPCCommon and the IOPCShutdown
// connection point. COPCInternalServer is the runtime's own DA server: it
// reaches the component without counting a connection; COPCServer (below)
// is the class that clients create, which counts one.
//
// Threads: any MTA thread; groups call SetLastUpdateTime from DA workers.
// Lock order (outermost first): the server lock (component, DA component,
// configuration, address space, scanner), the group lock (the name map and
// the name counter), then a group's own locks, then the process's group
// handle table; the update-time lock is innermost. Groups call RenameGroup
// only after leaving their own lock. No lock is held while a client is
// called back.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ServerToolkit/RuntimeLIB/interfaces/IDAComponent.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKGroup.h"
#include "ServerToolkit/RuntimeLIB/base/public/CInstanceCounter.h"
#include "ServerToolkit/RuntimeLIB/core/public/COPCCommon.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentManagerInternal.h"
#include "ServerToolkit/RuntimeLIB/core/public/RegistryScripts.h"
#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/com/oleaut/ComVariant.h"
#include "platform/com/ObjIdl.h"
#include "platform/opc/OpcDa.h"

class CBrowsePositions;
struct IOPCTKAddressSpace;
struct IOPCTKConfiguration;
struct IOPCTKScanner;

class COPCInternalServer : public CComObjectRootEx<CComMultiThreadModel>,
                           public IConnectionPointContainerImpl<COPCInternalServer>,
                           public IConnectionPointImpl<COPCInternalServer, &IID_IOPCShutdown>,
                           public COPCCommon,
                           public IOPCServer,
                           public IOPCServerPublicGroups,
                           public IPersistFile,
                           public IOPCBrowseServerAddressSpace,
                           public IOPCItemProperties,
                           public IOPCBrowse,
                           public IOPCItemIO,
                           public IDAServerInternal {
public:
    COPCInternalServer();
    ~COPCInternalServer() override;

    DECLARE_NOT_AGGREGATABLE(COPCInternalServer)
    DECLARE_PROTECT_FINAL_CONSTRUCT()

    BEGIN_COM_MAP(COPCInternalServer)
    COM_INTERFACE_ENTRY(IOPCServer)
    COM_INTERFACE_ENTRY(IOPCCommon)
    COM_INTERFACE_ENTRY(IPersist)
    COM_INTERFACE_ENTRY(IPersistFile)
    COM_INTERFACE_ENTRY(IOPCBrowseServerAddressSpace)
    COM_INTERFACE_ENTRY(IOPCItemProperties)
    COM_INTERFACE_ENTRY(IOPCBrowse)
    COM_INTERFACE_ENTRY(IOPCItemIO)
    COM_INTERFACE_ENTRY(IDAServerInternal)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(COPCInternalServer)
    CONNECTION_POINT_ENTRY(IID_IOPCShutdown)
    END_CONNECTION_POINT_MAP()

    HRESULT FinalConstruct();
    void FinalRelease();

    // IOPCServer
    STDMETHOD(AddGroup)
    (LPCWSTR szName, BOOL bActive, DWORD dwRequestedUpdateRate, OPCHANDLE hClientGroup, LONG* pTimeBias,
     FLOAT* pPercentDeadband, DWORD dwLCID, OPCHANDLE* phServerGroup, DWORD* pRevisedUpdateRate, REFIID riid,
     LPUNKNOWN* ppUnk) override;
    STDMETHOD(GetErrorString)(HRESULT dwError, LCID dwLocale, LPWSTR* ppString) override;
    STDMETHOD(GetGroupByName)(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk) override;
    STDMETHOD(GetStatus)(OPCSERVERSTATUS** ppServerStatus) override;
    STDMETHOD(RemoveGroup)(OPCHANDLE hServerGroup, BOOL bForce) override;
    STDMETHOD(CreateGroupEnumerator)(OPCENUMSCOPE dwScope, REFIID riid, LPUNKNOWN* ppUnk) override;
    // IOPCCommon::GetErrorString lands here as well.
    using COPCCommon::GetErrorString;

    // IOPCServerPublicGroups: carried, never handed out.
    STDMETHOD(GetPublicGroupByName)(LPCWSTR, REFIID, LPUNKNOWN* ppUnk) override;
    STDMETHOD(RemovePublicGroup)(OPCHANDLE, BOOL) override { return E_NOTIMPL; }

    // IPersist / IPersistFile, forwarded to the configuration.
    STDMETHOD(GetClassID)(CLSID* pClassID) override;
    STDMETHOD(IsDirty)() override;
    STDMETHOD(Load)(LPCOLESTR pszFileName, DWORD dwMode) override;
    STDMETHOD(Save)(LPCOLESTR pszFileName, BOOL fRemember) override;
    STDMETHOD(SaveCompleted)(LPCOLESTR pszFileName) override;
    STDMETHOD(GetCurFile)(LPOLESTR* ppszFileName) override;

    // IOPCBrowseServerAddressSpace (COPCServerBrowse.cpp)
    STDMETHOD(QueryOrganization)(OPCNAMESPACETYPE* pNameSpaceType) override;
    STDMETHOD(ChangeBrowsePosition)(OPCBROWSEDIRECTION dwBrowseDirection, LPCWSTR szString) override;
    STDMETHOD(BrowseOPCItemIDs)
    (OPCBROWSETYPE dwBrowseFilterType, LPCWSTR szFilterCriteria, VARTYPE vtDataTypeFilter, DWORD dwAccessRightsFilter,
     LPENUMSTRING* ppIEnumString) override;
    STDMETHOD(GetItemID)(LPWSTR szItemDataID, LPWSTR* szItemID) override;
    STDMETHOD(BrowseAccessPaths)(LPCWSTR szItemID, LPENUMSTRING* ppIEnumString) override;

    // IOPCItemProperties, IOPCBrowse, IOPCItemIO (COPCServerItemIO.cpp)
    STDMETHOD(QueryAvailableProperties)
    (LPWSTR szItemID, DWORD* pdwCount, DWORD** ppPropertyIDs, LPWSTR** ppDescriptions,
     VARTYPE** ppvtDataTypes) override;
    STDMETHOD(GetItemProperties)
    (LPWSTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs, VARIANT** ppvData, HRESULT** ppErrors) override;
    STDMETHOD(LookupItemIDs)
    (LPWSTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs, LPWSTR** ppszNewItemIDs, HRESULT** ppErrors) override;
    STDMETHOD(GetProperties)
    (DWORD dwItemCount, LPWSTR* pszItemIDs, BOOL bReturnPropertyValues, DWORD dwPropertyCount, DWORD* pdwPropertyIDs,
     OPCITEMPROPERTIES** ppItemProperties) override;
    STDMETHOD(Browse)
    (LPWSTR szItemID, LPWSTR* pszContinuationPoint, DWORD dwMaxElementsReturned, OPCBROWSEFILTER dwBrowseFilter,
     LPWSTR szElementNameFilter, LPWSTR szVendorFilter, BOOL bReturnAllProperties, BOOL bReturnPropertyValues,
     DWORD dwPropertyCount, DWORD* pdwPropertyIDs, BOOL* pbMoreElements, DWORD* pdwCount,
     OPCBROWSEELEMENT** ppBrowseElements) override;
    STDMETHOD(Read)
    (DWORD dwCount, LPCWSTR* pszItemIDs, DWORD* pdwMaxAge, VARIANT** ppvValues, WORD** ppwQualities,
     FILETIME** ppftTimeStamps, HRESULT** ppErrors) override;
    STDMETHOD(WriteVQT)(DWORD dwCount, LPCWSTR* pszItemIDs, OPCITEMVQT* pItemVQT, HRESULT** ppErrors) override;

    // A "$$<n>" group (inactive, no callbacks) with one item per property
    // of itemId; the server handles of those added, in request order. The
    // group stays until the caller removes it, except when the item itself
    // is unknown or invalid (that error is returned).
    HRESULT AddTemporaryGroup(LPCWSTR itemId, DWORD count, DWORD* propertyIds, IOPCTKGroup** group,
                              OPCHANDLE* groupHandle, HRESULT** errors, DWORD* added, OPCHANDLE** serverHandles);

    // IDAServerInternal
    STDMETHOD(RenameGroup)(LPCWSTR oldName, LPCWSTR newName) override;
    STDMETHOD(GetBrowser)(IOPCTKAddressSpace** addressSpace) override;
    STDMETHOD(GetConfiguration)(IOPCTKConfiguration** configuration) override;
    STDMETHOD(GetScanner)(IOPCTKScanner** scanner) override;
    STDMETHOD(GetGroupByHandle)(OPCHANDLE serverHandle, IOPCTKGroup** group) override;
    STDMETHOD(SetLastUpdateTime)(FILETIME time) override;
    STDMETHOD(ShutdownRequest)(LPCWSTR reason) override;
    STDMETHOD(AttachAddressSpace)(IOPCTKConfiguration* configuration) override;
    STDMETHOD(GetComponent)(IOPCComponentInternal** component) override;
    STDMETHOD(NotifyGroupReleased)(IOPCTKGroup*) override { return S_OK; }
    STDMETHOD(Disconnect)() override;
    STDMETHOD(AddRefIfAlive)() override;

    // Counts IOPCServer::GetErrorString, then the common lookup.
    HRESULT GetErrorText(HRESULT code, LCID lcid, LPWSTR* text) override;

    // The bodies behind the traced interface methods.
    virtual HRESULT _AddGroup(LPCWSTR szName, BOOL bActive, BOOL bEnable, DWORD dwRequestedUpdateRate,
                              OPCHANDLE hClientGroup, LONG* pTimeBias, FLOAT* pPercentDeadband, DWORD dwLCID,
                              OPCHANDLE* phServerGroup, DWORD* pRevisedUpdateRate, REFIID riid, LPUNKNOWN* ppUnk);
    virtual HRESULT _RemoveGroup(OPCHANDLE hServerGroup, BOOL bForce);
    virtual HRESULT _GetStatus(OPCSERVERSTATUS** ppServerStatus);
    virtual HRESULT _CreateGroupEnumerator(OPCENUMSCOPE dwScope, REFIID riid, LPUNKNOWN* ppUnk);
    virtual HRESULT CreateGroupObject(IOPCTKGroup** group);
    // "$Group_<n>", or "$$<n>" for temporary groups, not in use yet.
    virtual std::u16string _GenerateGroupName(bool temporary);
    virtual DWORD GetComponentIndex() { return 0; }

    static LONG GetLiveCount() { return s_instances.Live(); }
    static LONG GetTotalCount() { return s_instances.Total(); }

protected:
    // COPCServer counts a connection with the component; the internal
    // server only looks the component up.
    bool m_external = false;

private:
    // One property read from the device: its error, quality and value.
    struct CPropertyRead {
        HRESULT error = S_OK;
        WORD quality = 0;
        CComVariant value;
    };
    HRESULT ReadProperties(LPCWSTR itemId, DWORD count, DWORD* propertyIds, std::vector<CPropertyRead>& reads);
    // The values of an item's listed properties, read for IOPCBrowse.
    HRESULT FillPropertyValues(LPCWSTR itemId, OPCITEMPROPERTIES& properties, bool browse);
    template <class Io> HRESULT WithItemIOGroup(DWORD count, LPCWSTR* itemIds, HRESULT** errors, Io&& io);

    HRESULT ConnectComponent();
    void DisconnectComponent();
    HRESULT RegisterGroupHandle(IOPCTKGroup* group, const std::u16string& name, BOOL bActive, BOOL bEnable, DWORD rate,
                                OPCHANDLE clientHandle, LONG timeBias, FLOAT deadband, DWORD lcid, OPCHANDLE* handle);
    static HRESULT DeactivateGroup(IOPCTKGroup* group);
    // Runs body as the traced method name after counting counter.
    template <class Body> HRESULT Call(DWORD counter, const char16_t* name, Body&& body);
    // The configuration's IPersistFile and current file, under the server lock.
    CComPtr<IPersistFile> PersistFile();
    bool IsCurrentFile(IPersistFile* file, LPCOLESTR name);

    CComPtr<IOPCComponentManagerInternal> m_manager; // set while connected
    bool m_connected = false;
    CComPtr<IDAComponent> m_daComponent;
    CComPtr<IOPCTKConfiguration> m_configuration;
    CComPtr<IPersistFile> m_persistFile;
    CComPtr<IOPCTKAddressSpace> m_addressSpace;
    DWORD m_organization = 0;
    CComPtr<IOPCTKScanner> m_scanner;

    std::unique_ptr<CBrowsePositions> m_browse; // its lock comes after the server lock

    std::map<std::u16string, CComPtr<IOPCTKGroup>> m_groups; // by name, code unit order
    DWORD m_nameCounter = 1;

    std::mutex m_updateTimeLock;
    FILETIME m_lastUpdateTime{};

    CRITICAL_SECTION m_serverLock;
    CRITICAL_SECTION m_groupLock;

    static inline CInstanceCounter s_instances;
};

// The DA server class that clients create: it counts a DA connection with
// the component for its life, so the runtime runs while any client holds one.
class COPCServer : public COPCInternalServer, public CComCoClass<COPCServer, &CLSID_VelmoraRuntimeServer> {
public:
    COPCServer() { m_external = true; }

    DECLARE_REGISTRY_RESOURCEID(IDR_VELMORADA)
    DECLARE_NOT_AGGREGATABLE(COPCServer)

    BEGIN_CATEGORY_MAP(COPCServer)
    IMPLEMENTED_CATEGORY(CATID_OPCDAServer10)
    IMPLEMENTED_CATEGORY(CATID_OPCDAServer20)
    IMPLEMENTED_CATEGORY(CATID_OPCDAServer30)
    END_CATEGORY_MAP()
};
