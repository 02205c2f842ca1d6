// OPC Data Access 1.0, 2.0 and 3.0: the server, group and callback
// interfaces with their interface ids, the records they exchange, the
// enumerations, access-rights and quality bits, the DA 1.0 stream headers and
// the component categories of DA servers.
//
// Ownership across every interface: arrays, strings and blobs that a method
// hands out are blocks of the task allocator (CoTaskMemFree), VARIANTs inside
// them are released with VariantClear. The records are plain C layouts; code
// that writes them to a stream or a socket does so field by field.
#pragma once

#include "platform/com/ObjIdl.h"
#include "platform/com/oleaut/OleAuto.h"
#include "platform/com/oleaut/Unknwn.h"
#include "platform/opc/OpcCommon.h"
#include "platform/win/WinTypes.h"

// ---- Component categories ------------------------------------------------------------
DEFINE_GUID(CATID_OPCDAServer10, 0x63D5F430, 0xCFE4, 0x11D1, 0xB2, 0xC8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB);
// A client can look up installed servers by category, so a server that supports several versions
// appears under each category it registers.
DEFINE_GUID(CATID_OPCDAServer20, 0x63D5F432, 0xCFE4, 0x11D1, 0xB2, 0xC8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB);
DEFINE_GUID(CATID_OPCDAServer30, 0xCC603642, 0x66D7, 0x48F1, 0xB6, 0x9A, 0xB6, 0x25, 0xE7, 0x36, 0x52, 0xD7);
inline constexpr const WCHAR OPC_CATEGORY_DESCRIPTION_DA10[] = u"OPC Data Access Servers Version 1.0";
inline constexpr const WCHAR OPC_CATEGORY_DESCRIPTION_DA20[] = u"OPC Data Access Servers Version 2.0";
inline constexpr const WCHAR OPC_CATEGORY_DESCRIPTION_DA30[] = u"OPC Data Access Servers Version 3.0";

// ---- Interface ids -------------------------------------------------------------------
DEFINE_GUID(IID_IOPCServer, 0x39C13A4D, 0x011E, 0x11D0, 0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3);
DEFINE_GUID(IID_IOPCServerPublicGroups, 0x39C13A4E, 0x011E, 0x11D0, 0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3);
DEFINE_GUID(IID_IOPCBrowseServerAddressSpace, 0x39C13A4F, 0x011E, 0x11D0, 0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD,
            0xB3);
DEFINE_GUID(IID_IOPCGroupStateMgt, 0x39C13A50, 0x011E, 0x11D0, 0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3);
DEFINE_GUID(IID_IOPCPublicGroupStateMgt, 0x39C13A51, 0x011E, 0x11D0, 0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3);
DEFINE_GUID(IID_IOPCSyncIO, 0x39C13A52, 0x011E, 0x11D0, 0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3);
DEFINE_GUID(IID_IOPCAsyncIO, 0x39C13A53, 0x011E, 0x11D0, 0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3);
DEFINE_GUID(IID_IOPCItemMgt, 0x39C13A54, 0x011E, 0x11D0, 0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3);
DEFINE_GUID(IID_IEnumOPCItemAttributes, 0x39C13A55, 0x011E, 0x11D0, 0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3);
DEFINE_GUID(IID_IOPCDataCallback, 0x39C13A70, 0x011E, 0x11D0, 0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3);
DEFINE_GUID(IID_IOPCAsyncIO2, 0x39C13A71, 0x011E, 0x11D0, 0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3);
DEFINE_GUID(IID_IOPCItemProperties, 0x39C13A72, 0x011E, 0x11D0, 0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3);
DEFINE_GUID(IID_IOPCItemDeadbandMgt, 0x5946DA93, 0x8B39, 0x4EC8, 0xAB, 0x3D, 0xAA, 0x73, 0xDF, 0x5B, 0xC8, 0x6F);
DEFINE_GUID(IID_IOPCItemSamplingMgt, 0x3E22D313, 0xF08B, 0x41A5, 0x86, 0xC8, 0x95, 0xE9, 0x5C, 0xB4, 0x9F, 0xFC);
DEFINE_GUID(IID_IOPCBrowse, 0x39227004, 0xA18F, 0x4B57, 0x8B, 0x0A, 0x52, 0x35, 0x67, 0x0F, 0x44, 0x68);
DEFINE_GUID(IID_IOPCItemIO, 0x85C0B427, 0x2893, 0x4CBC, 0xBD, 0x78, 0xE5, 0xFC, 0x51, 0x46, 0xF0, 0x8F);
DEFINE_GUID(IID_IOPCSyncIO2, 0x730F5F0F, 0x55B1, 0x4C81, 0x9E, 0x18, 0xFF, 0x8A, 0x09, 0x04, 0xE1, 0xFA);
DEFINE_GUID(IID_IOPCAsyncIO3, 0x0967B97B, 0x36EF, 0x423E, 0xB6, 0xF8, 0x6B, 0xFF, 0x1E, 0x40, 0xD3, 0x9D);
DEFINE_GUID(IID_IOPCGroupStateMgt2, 0x8E368666, 0xD72E, 0x4F78, 0x87, 0xED, 0x64, 0x76, 0x11, 0xC6, 0x1C, 0x9F);

// ---- Enumerations ----------------------------------------------------------------------
// A fixed 32-bit type keeps every value a client may send representable, so
// servers can range-check what arrives.
enum OPCDATASOURCE : DWORD {
    OPC_DS_CACHE = 1,
    // Asks for a read from the device itself, where OPC_DS_CACHE accepts the value the server
    // already holds.
    OPC_DS_DEVICE = 2,
};

// Filter of BrowseOPCItemIDs. Branch and leaf choose between the two kinds of children at the
// current position; flat asks for the items below it without the levels between.
enum OPCBROWSETYPE : DWORD {
    OPC_BRANCH = 1,
    OPC_LEAF = 2,
    OPC_FLAT = 3,
};

enum OPCNAMESPACETYPE : DWORD {
    OPC_NS_HIERARCHIAL = 1,
    OPC_NS_FLAT = 2,
};

enum OPCBROWSEDIRECTION : DWORD {
    OPC_BROWSE_UP = 1,
    OPC_BROWSE_DOWN = 2,
    OPC_BROWSE_TO = 3,
};

// Tells how to read vEUInfo in OPCITEMATTRIBUTES: nothing for 0, the range limits for analog
// items, the state names for enumerated ones.
enum OPCEUTYPE : DWORD {
    OPC_NOENUM = 0,
    OPC_ANALOG = 1,
    OPC_ENUMERATED = 2,
};

enum OPCSERVERSTATE : DWORD {
    OPC_STATUS_RUNNING = 1,
    OPC_STATUS_FAILED = 2,
    OPC_STATUS_NOCONFIG = 3,
    OPC_STATUS_SUSPENDED = 4,
    OPC_STATUS_TEST = 5,
    OPC_STATUS_COMM_FAULT = 6,
};

// A choice and not a mask: 3 happens to equal 1 | 2, but 4 to 6 run through private, public and
// all a second time, so the values must be compared whole.
enum OPCENUMSCOPE : DWORD {
    OPC_ENUM_PRIVATE_CONNECTIONS = 1,
    OPC_ENUM_PUBLIC_CONNECTIONS = 2,
    OPC_ENUM_ALL_CONNECTIONS = 3,
    OPC_ENUM_PRIVATE = 4,
    OPC_ENUM_PUBLIC = 5,
    OPC_ENUM_ALL = 6,
};

// Filter of IOPCBrowse::Browse. The numbers do not match OPCBROWSETYPE: 1 is all here but branch
// there, and 3 is items here but flat there, so one cannot be passed for the other.
enum OPCBROWSEFILTER : DWORD {
    OPC_BROWSE_FILTER_ALL = 1,
    OPC_BROWSE_FILTER_BRANCHES = 2,
    OPC_BROWSE_FILTER_ITEMS = 3,
};

// Access-rights bits of an item (dwAccessRights, property 5).
enum OPCACCESSRIGHTS : DWORD {
    OPC_READABLE = 0x1,
    // The rights are bits, so an item that can be both read and written carries 0x3.
    OPC_WRITEABLE = 0x2,
};

// dwFlagValue bits of an OPCBROWSEELEMENT.
inline constexpr DWORD OPC_BROWSE_HASCHILDREN = 0x01;
// Independent of OPC_BROWSE_HASCHILDREN: 0x03 marks an element that is an item and can be browsed
// into as well.
inline constexpr DWORD OPC_BROWSE_ISITEM = 0x02;

// ---- Quality word ------------------------------------------------------------------------
// Low byte: quality (2 bits), sub-status (4 bits), limit (2 bits); the high
// byte belongs to the vendor.
inline constexpr WORD OPC_QUALITY_MASK = 0xC0;
// Keeps quality and sub-status together and drops the limit. For 0xDA, the quality mask gives 0xC0
// (good), this one 0xD8 (local override) and the limit mask 0x02 (high).
inline constexpr WORD OPC_STATUS_MASK = 0xFC;
inline constexpr WORD OPC_LIMIT_MASK = 0x03;

inline constexpr WORD OPC_QUALITY_BAD = 0x00;
inline constexpr WORD OPC_QUALITY_UNCERTAIN = 0x40;
// Both quality bits are set, so a plain bit test is not enough: 0x40 & 0xC0 is non-zero for an
// uncertain value too. Mask with OPC_QUALITY_MASK and compare for equality.
inline constexpr WORD OPC_QUALITY_GOOD = 0xC0;

// Sub-status under bad quality.
inline constexpr WORD OPC_QUALITY_CONFIG_ERROR = 0x04;
inline constexpr WORD OPC_QUALITY_NOT_CONNECTED = 0x08;
inline constexpr WORD OPC_QUALITY_DEVICE_FAILURE = 0x0C;
inline constexpr WORD OPC_QUALITY_SENSOR_FAILURE = 0x10;
inline constexpr WORD OPC_QUALITY_LAST_KNOWN = 0x14;
inline constexpr WORD OPC_QUALITY_COMM_FAILURE = 0x18;
inline constexpr WORD OPC_QUALITY_OUT_OF_SERVICE = 0x1C;
// The sub-status sits above the two limit bits, so these codes rise in steps of 4: 0x20 is
// sub-status 8 shifted left by 2. The quality bits stay 0, which is bad.
inline constexpr WORD OPC_QUALITY_WAITING_FOR_INITIAL_DATA = 0x20;

// Sub-status under uncertain quality.
inline constexpr WORD OPC_QUALITY_LAST_USABLE = 0x44;
// Includes the quality bits: 0x40 for uncertain plus sub-status 4 shifted left by 2, 0x10. Compare
// it with the word masked by OPC_STATUS_MASK, or a limit bit will spoil the match.
inline constexpr WORD OPC_QUALITY_SENSOR_CAL = 0x50;
inline constexpr WORD OPC_QUALITY_EGU_EXCEEDED = 0x54;
inline constexpr WORD OPC_QUALITY_SUB_NORMAL = 0x58;

// Sub-status under good quality.
inline constexpr WORD OPC_QUALITY_LOCAL_OVERRIDE = 0xD8;

// Limit bits.
inline constexpr WORD OPC_LIMIT_OK = 0x00;
inline constexpr WORD OPC_LIMIT_LOW = 0x01;
inline constexpr WORD OPC_LIMIT_HIGH = 0x02;
// Has the bits of both low and high, so testing the low bit alone also catches constant values;
// compare the masked limit whole.
inline constexpr WORD OPC_LIMIT_CONST = 0x03;

// ---- Records ----------------------------------------------------------------------------
struct OPCSERVERSTATUS {
    FILETIME ftStartTime;
    FILETIME ftCurrentTime;
    FILETIME ftLastUpdateTime;
    OPCSERVERSTATE dwServerState;
    DWORD dwGroupCount;
    DWORD dwBandWidth;
    WORD wMajorVersion;
    WORD wMinorVersion;
    WORD wBuildNumber;
    WORD wReserved;
    LPWSTR szVendorInfo;
};

struct OPCITEMDEF {
    LPWSTR szAccessPath;
    LPWSTR szItemID;
    BOOL bActive;
    // Chosen by the client and returned with the item's values, which lets the client find its own
    // record without a search by item id.
    OPCHANDLE hClient;
    // Length of pBlob in bytes. The blob is raw data without a terminator, so the two have to be
    // passed on together.
    DWORD dwBlobSize;
    BYTE* pBlob;
    // The type the client wants values in; VT_EMPTY asks for the item's canonical type, which
    // AddItems reports in OPCITEMRESULT.
    VARTYPE vtRequestedDataType;
    WORD wReserved;
};

struct OPCITEMRESULT {
    // The server's handle for the item, which later calls take in phServer. It has meaning only if
    // the entry of ppErrors at the same index reports success.
    OPCHANDLE hServer;
    VARTYPE vtCanonicalDataType;
    WORD wReserved;
    DWORD dwAccessRights;
    DWORD dwBlobSize;
    // A block of its own in each result, so the blobs are freed before the array that holds the
    // results.
    BYTE* pBlob;
};

struct OPCITEMSTATE {
    OPCHANDLE hClient;
    FILETIME ftTimeStamp;
    WORD wQuality;
    WORD wReserved;
    // May own a string or an array. Each entry needs VariantClear before the array of states is
    // freed, or that memory is lost.
    VARIANT vDataValue;
};

// Joins what the client asked for in OPCITEMDEF with what the server answered in OPCITEMRESULT, so
// an enumerator can describe an item completely. Two strings, a blob and a VARIANT have to be
// released per record.
struct OPCITEMATTRIBUTES {
    LPWSTR szAccessPath;
    LPWSTR szItemID;
    BOOL bActive;
    OPCHANDLE hClient;
    OPCHANDLE hServer;
    DWORD dwAccessRights;
    DWORD dwBlobSize;
    BYTE* pBlob;
    VARTYPE vtRequestedDataType;
    VARTYPE vtCanonicalDataType;
    OPCEUTYPE dwEUType;
    VARIANT vEUInfo;
};

// A value to write with an optional quality and time stamp (DA 3.0).
struct OPCITEMVQT {
    VARIANT vDataValue;
    // Decides whether wQuality counts. It has to be set explicitly, because a wQuality of 0 is a
    // real value, bad, and cannot stand for absent.
    BOOL bQualitySpecified;
    WORD wQuality;
    WORD wReserved;
    // Does the same for ftTimeStamp, independently of the quality: a write may carry either, both
    // or neither.
    BOOL bTimeStampSpecified;
    DWORD dwReserved;
    FILETIME ftTimeStamp;
};

struct OPCITEMPROPERTY {
    VARTYPE vtDataType;
    WORD wReserved;
    DWORD dwPropertyID;
    LPWSTR szItemID;
    LPWSTR szDescription;
    VARIANT vValue;
    // Result for this property alone; one property can fail while its neighbours in the array hold
    // valid values.
    HRESULT hrErrorID;
    DWORD dwReserved;
};

struct OPCITEMPROPERTIES {
    // Result for the item as a whole, apart from the hrErrorID inside each property.
    HRESULT hrErrorID;
    DWORD dwNumProperties;
    // Array of dwNumProperties records, each with two strings and a VARIANT of its own. They are
    // released first, then this array, then whatever holds the record.
    OPCITEMPROPERTY* pItemProperties;
    DWORD dwReserved;
};

struct OPCBROWSEELEMENT {
    LPWSTR szName;
    LPWSTR szItemID;
    DWORD dwFlagValue;
    DWORD dwReserved;
    // Held by value and not through a pointer, so it is not freed itself, but its property array
    // is released before the array of elements.
    OPCITEMPROPERTIES ItemProperties;
};

// ---- DA 1.0 stream headers ---------------------------------------------------------------
// The data-advise streams (IDataObject/IAdviseSink) start with a group
// header followed by one item header per item; the values follow at each
// item's dwValueOffset. Every field is 32 or 16 bits wide.
struct OPCGROUPHEADER {
    // The five fields make 20 bytes, and a timed item header is also 20. With two such items the
    // headers end at byte 20 + 2 * 20 = 60, and the values lie beyond them.
    DWORD dwSize;
    DWORD dwItemCount;
    OPCHANDLE hClientGroup;
    DWORD dwTransactionID;
    HRESULT hrStatus;
};

// Item header of the "data with time" stream.
struct OPCITEMHEADER1 {
    OPCHANDLE hClient;
    // Says where the item's value starts. Values differ in length, so a reader goes by this offset
    // and cannot step from one value to the next by a fixed size.
    DWORD dwValueOffset;
    WORD wQuality;
    WORD wReserved;
    FILETIME ftTimeStampItem;
};

// Item header of the "data" stream (no time stamp).
struct OPCITEMHEADER2 {
    OPCHANDLE hClient;
    DWORD dwValueOffset;
    WORD wQuality;
    WORD wReserved;
};

// Header of a write completion. It has no dwSize, and its item headers have no value offset: a
// completed write reports results and returns no values.
struct OPCGROUPHEADERWRITE {
    DWORD dwItemCount;
    OPCHANDLE hClientGroup;
    DWORD dwTransactionID;
    HRESULT hrStatus;
};

struct OPCITEMHEADERWRITE {
    OPCHANDLE hClient;
    // Result of writing this one item; hrStatus in the group header speaks for the whole request.
    HRESULT dwError;
};

// ---- Server object ---------------------------------------------------------------------
struct IOPCServer : IUnknown {
    // The update rate is a request, and the rate the server settled on comes back in
    // pRevisedUpdateRate. The two handles run in opposite directions: the client supplies
    // hClientGroup and finds it again in callbacks, while RemoveGroup expects the server's handle
    // from phServerGroup. ppUnk is the interface named by riid, to be released by the caller.
    STDMETHOD(AddGroup)
    (LPCWSTR szName, BOOL bActive, DWORD dwRequestedUpdateRate, OPCHANDLE hClientGroup, LONG* pTimeBias,
     FLOAT* pPercentDeadband, DWORD dwLCID, OPCHANDLE* phServerGroup, DWORD* pRevisedUpdateRate, REFIID riid,
     LPUNKNOWN* ppUnk) PURE;
    // Takes the locale as an argument, unlike GetErrorString of IOPCCommon, which relies on the
    // locale set there beforehand.
    STDMETHOD(GetErrorString)(HRESULT dwError, LCID dwLocale, LPWSTR* ppString) PURE;
    STDMETHOD(GetGroupByName)(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk) PURE;
    STDMETHOD(GetStatus)(OPCSERVERSTATUS** ppServerStatus) PURE;
    STDMETHOD(RemoveGroup)(OPCHANDLE hServerGroup, BOOL bForce) PURE;
    STDMETHOD(CreateGroupEnumerator)(OPCENUMSCOPE dwScope, REFIID riid, LPUNKNOWN* ppUnk) PURE;
};
DECLARE_INTERFACE_IID(IOPCServer, IID_IOPCServer);

struct IOPCServerPublicGroups : IUnknown {
    STDMETHOD(GetPublicGroupByName)(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk) PURE;
    STDMETHOD(RemovePublicGroup)(OPCHANDLE hServerGroup, BOOL bForce) PURE;
};
DECLARE_INTERFACE_IID(IOPCServerPublicGroups, IID_IOPCServerPublicGroups);

// Browsing has state: the server object keeps a current position that ChangeBrowsePosition moves
// and BrowseOPCItemIDs lists from. Two walks over one server object would disturb each other,
// whereas IOPCBrowse::Browse names its starting point in every call.
struct IOPCBrowseServerAddressSpace : IUnknown {
    STDMETHOD(QueryOrganization)(OPCNAMESPACETYPE* pNameSpaceType) PURE;
    STDMETHOD(ChangeBrowsePosition)(OPCBROWSEDIRECTION dwBrowseDirection, LPCWSTR szString) PURE;
    STDMETHOD(BrowseOPCItemIDs)
    (OPCBROWSETYPE dwBrowseFilterType, LPCWSTR szFilterCriteria, VARTYPE vtDataTypeFilter, DWORD dwAccessRightsFilter,
     LPENUMSTRING* ppIEnumString) PURE;
    // Turns a name found at the current position into the full item id that AddItems needs, so it
    // has to be called before the position moves on.
    STDMETHOD(GetItemID)(LPWSTR szItemDataID, LPWSTR* szItemID) PURE;
    STDMETHOD(BrowseAccessPaths)(LPCWSTR szItemID, LPENUMSTRING* ppIEnumString) PURE;
};
DECLARE_INTERFACE_IID(IOPCBrowseServerAddressSpace, IID_IOPCBrowseServerAddressSpace);

struct IOPCItemProperties : IUnknown {
    // Returns three parallel arrays of *pdwCount entries. The ids feed the next two methods, which
    // take a list of properties for the same item.
    STDMETHOD(QueryAvailableProperties)
    (LPWSTR szItemID, DWORD* pdwCount, DWORD** ppPropertyIDs, LPWSTR** ppDescriptions, VARTYPE** ppvtDataTypes) PURE;
    STDMETHOD(GetItemProperties)
    (LPWSTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs, VARIANT** ppvData, HRESULT** ppErrors) PURE;
    // Gives item ids for properties, where GetItemProperties gives their values; an item id can be
    // added to a group and watched.
    STDMETHOD(LookupItemIDs)
    (LPWSTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs, LPWSTR** ppszNewItemIDs, HRESULT** ppErrors) PURE;
};
DECLARE_INTERFACE_IID(IOPCItemProperties, IID_IOPCItemProperties);

struct IOPCBrowse : IUnknown {
    // Returns one OPCITEMPROPERTIES per item id. With bReturnPropertyValues false the records
    // still describe the properties but hold no values.
    STDMETHOD(GetProperties)
    (DWORD dwItemCount, LPWSTR* pszItemIDs, BOOL bReturnPropertyValues, DWORD dwPropertyCount, DWORD* pdwPropertyIDs,
     OPCITEMPROPERTIES** ppItemProperties) PURE;
    // *pszContinuationPoint is in and out: the server frees the one passed in
    // and returns a new one, or null when the browse is complete.
    STDMETHOD(Browse)
    (LPWSTR szItemID, LPWSTR* pszContinuationPoint, DWORD dwMaxElementsReturned, OPCBROWSEFILTER dwBrowseFilter,
     LPWSTR szElementNameFilter, LPWSTR szVendorFilter, BOOL bReturnAllProperties, BOOL bReturnPropertyValues,
     DWORD dwPropertyCount, DWORD* pdwPropertyIDs, BOOL* pbMoreElements, DWORD* pdwCount,
     OPCBROWSEELEMENT** ppBrowseElements) PURE;
};
DECLARE_INTERFACE_IID(IOPCBrowse, IID_IOPCBrowse);

struct IOPCItemIO : IUnknown {
    // Works by item id without a group or item handles. Ids and ages are parallel inputs, and each
    // of the four results has dwCount entries in the same order.
    STDMETHOD(Read)
    (DWORD dwCount, LPCWSTR* pszItemIDs, DWORD* pdwMaxAge, VARIANT** ppvValues, WORD** ppwQualities,
     FILETIME** ppftTimeStamps, HRESULT** ppErrors) PURE;
    STDMETHOD(WriteVQT)(DWORD dwCount, LPCWSTR* pszItemIDs, OPCITEMVQT* pItemVQT, HRESULT** ppErrors) PURE;
};
DECLARE_INTERFACE_IID(IOPCItemIO, IID_IOPCItemIO);

// ---- Group object ---------------------------------------------------------------------
struct IOPCGroupStateMgt : IUnknown {
    // Returns both handles of the group: the client's, which SetState can change, and the
    // server's, which it cannot.
    STDMETHOD(GetState)
    (DWORD* pUpdateRate, BOOL* pActive, LPWSTR* ppName, LONG* pTimeBias, FLOAT* pPercentDeadband, DWORD* pLCID,
     OPCHANDLE* phClientGroup, OPCHANDLE* phServerGroup) PURE;
    // Each input pointer may be null: that attribute stays as it is.
    STDMETHOD(SetState)
    (DWORD* pRequestedUpdateRate, DWORD* pRevisedUpdateRate, BOOL* pActive, LONG* pTimeBias, FLOAT* pPercentDeadband,
     DWORD* pLCID, OPCHANDLE* phClientGroup) PURE;
    STDMETHOD(SetName)(LPCWSTR szName) PURE;
    STDMETHOD(CloneGroup)(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk) PURE;
};
DECLARE_INTERFACE_IID(IOPCGroupStateMgt, IID_IOPCGroupStateMgt);

// Adds the keep-alive after the inherited slots, so the pointer still works as an
// IOPCGroupStateMgt. The server may revise the requested time, and a client has to judge silence
// by the revised one.
struct IOPCGroupStateMgt2 : IOPCGroupStateMgt {
    STDMETHOD(SetKeepAlive)(DWORD dwKeepAliveTime, DWORD* pdwRevisedKeepAliveTime) PURE;
    STDMETHOD(GetKeepAlive)(DWORD* pdwKeepAliveTime) PURE;
};
DECLARE_INTERFACE_IID(IOPCGroupStateMgt2, IID_IOPCGroupStateMgt2);

// Both this and IOPCGroupStateMgt have a GetState; the parameter lists differ, so one group class
// can implement the two as overloads.
struct IOPCPublicGroupStateMgt : IUnknown {
    STDMETHOD(GetState)(BOOL* pPublic) PURE;
    STDMETHOD(MoveToPublic)() PURE;
};
DECLARE_INTERFACE_IID(IOPCPublicGroupStateMgt, IID_IOPCPublicGroupStateMgt);

struct IOPCItemMgt : IUnknown {
    // Items succeed or fail one by one: ppErrors[i] and ppAddResults[i] both belong to
    // pItemArray[i], so a caller checks the code before it uses the handle.
    STDMETHOD(AddItems)(DWORD dwCount, OPCITEMDEF* pItemArray, OPCITEMRESULT** ppAddResults, HRESULT** ppErrors) PURE;
    // Checks the same definitions as AddItems and returns the same kind of records without adding
    // the items to the group. bBlobUpdate asks for refreshed blobs in the results.
    STDMETHOD(ValidateItems)
    (DWORD dwCount, OPCITEMDEF* pItemArray, BOOL bBlobUpdate, OPCITEMRESULT** ppValidationResults,
     HRESULT** ppErrors) PURE;
    STDMETHOD(RemoveItems)(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) PURE;
    STDMETHOD(SetActiveState)(DWORD dwCount, OPCHANDLE* phServer, BOOL bActive, HRESULT** ppErrors) PURE;
    // Replaces the client's handles: phServer[i] finds the item and phClient[i] becomes its new
    // number in later values and callbacks.
    STDMETHOD(SetClientHandles)(DWORD dwCount, OPCHANDLE* phServer, OPCHANDLE* phClient, HRESULT** ppErrors) PURE;
    STDMETHOD(SetDatatypes)(DWORD dwCount, OPCHANDLE* phServer, VARTYPE* pRequestedDatatypes, HRESULT** ppErrors) PURE;
    STDMETHOD(CreateEnumerator)(REFIID riid, LPUNKNOWN* ppUnk) PURE;
};
DECLARE_INTERFACE_IID(IOPCItemMgt, IID_IOPCItemMgt);

struct IEnumOPCItemAttributes : IUnknown {
    // *ppItemArray: task-allocated array of *pceltFetched records.
    STDMETHOD(Next)(ULONG celt, OPCITEMATTRIBUTES** ppItemArray, ULONG* pceltFetched) PURE;
    STDMETHOD(Skip)(ULONG celt) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumOPCItemAttributes** ppEnumItemAttributes) PURE;
};
DECLARE_INTERFACE_IID(IEnumOPCItemAttributes, IID_IEnumOPCItemAttributes);

struct IOPCSyncIO : IUnknown {
    // phServer holds the handles from AddItems. Each OPCITEMSTATE carries the client handle, so a
    // value can be matched by that or by its index.
    STDMETHOD(Read)
    (OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE* phServer, OPCITEMSTATE** ppItemValues, HRESULT** ppErrors) PURE;
    STDMETHOD(Write)(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, HRESULT** ppErrors) PURE;
};
DECLARE_INTERFACE_IID(IOPCSyncIO, IID_IOPCSyncIO);

struct IOPCSyncIO2 : IOPCSyncIO {
    // Takes an acceptable age per item in place of one source for all. Values, qualities and time
    // stamps come as three arrays here and not as OPCITEMSTATE, so each is freed separately.
    STDMETHOD(ReadMaxAge)
    (DWORD dwCount, OPCHANDLE* phServer, DWORD* pdwMaxAge, VARIANT** ppvValues, WORD** ppwQualities,
     FILETIME** ppftTimeStamps, HRESULT** ppErrors) PURE;
    STDMETHOD(WriteVQT)(DWORD dwCount, OPCHANDLE* phServer, OPCITEMVQT* pItemVQT, HRESULT** ppErrors) PURE;
};
DECLARE_INTERFACE_IID(IOPCSyncIO2, IID_IOPCSyncIO2);

// DA 1.0 asynchronous I/O; completions travel through the group's IDataObject.
struct IOPCAsyncIO : IUnknown {
    // The server assigns the transaction id and returns it in pTransactionID; Cancel expects that
    // number. dwConnection is the cookie of the client's advise on the data object.
    STDMETHOD(Read)
    (DWORD dwConnection, OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE* phServer, DWORD* pTransactionID,
     HRESULT** ppErrors) PURE;
    STDMETHOD(Write)
    (DWORD dwConnection, DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, DWORD* pTransactionID,
     HRESULT** ppErrors) PURE;
    STDMETHOD(Refresh)(DWORD dwConnection, OPCDATASOURCE dwSource, DWORD* pTransactionID) PURE;
    STDMETHOD(Cancel)(DWORD dwTransactionID) PURE;
};
DECLARE_INTERFACE_IID(IOPCAsyncIO, IID_IOPCAsyncIO);

// DA 2.0 asynchronous I/O; completions travel through IOPCDataCallback.
struct IOPCAsyncIO2 : IUnknown {
    // Two ids are in play: the client picks dwTransactionID and sees it again as dwTransid in the
    // callback, while the server returns pdwCancelID, the number that Cancel2 takes. ppErrors says
    // which items were accepted; the values follow later.
    STDMETHOD(Read)
    (DWORD dwCount, OPCHANDLE* phServer, DWORD dwTransactionID, DWORD* pdwCancelID, HRESULT** ppErrors) PURE;
    STDMETHOD(Write)
    (DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, DWORD dwTransactionID, DWORD* pdwCancelID,
     HRESULT** ppErrors) PURE;
    // Asks for a callback with the group's active items, which arrives through OnDataChange;
    // dwTransactionID tells it apart from an ordinary change.
    STDMETHOD(Refresh2)(OPCDATASOURCE dwSource, DWORD dwTransactionID, DWORD* pdwCancelID) PURE;
    STDMETHOD(Cancel2)(DWORD dwCancelID) PURE;
    // Switches the OnDataChange calls that the server makes on its own; requested reads, writes
    // and refreshes still complete.
    STDMETHOD(SetEnable)(BOOL bEnable) PURE;
    STDMETHOD(GetEnable)(BOOL* pbEnable) PURE;
};
DECLARE_INTERFACE_IID(IOPCAsyncIO2, IID_IOPCAsyncIO2);

// Repeats read, write and refresh with the age limits and OPCITEMVQT of DA 3.0. ReadMaxAge has one
// age per item, whereas RefreshMaxAge applies a single age to the whole group.
struct IOPCAsyncIO3 : IOPCAsyncIO2 {
    STDMETHOD(ReadMaxAge)
    (DWORD dwCount, OPCHANDLE* phServer, DWORD* pdwMaxAge, DWORD dwTransactionID, DWORD* pdwCancelID,
     HRESULT** ppErrors) PURE;
    STDMETHOD(WriteVQT)
    (DWORD dwCount, OPCHANDLE* phServer, OPCITEMVQT* pItemVQT, DWORD dwTransactionID, DWORD* pdwCancelID,
     HRESULT** ppErrors) PURE;
    STDMETHOD(RefreshMaxAge)(DWORD dwMaxAge, DWORD dwTransactionID, DWORD* pdwCancelID) PURE;
};
DECLARE_INTERFACE_IID(IOPCAsyncIO3, IID_IOPCAsyncIO3);

// Overrides the group's percent deadband for single items; after ClearItemDeadband the value of
// the group applies again.
struct IOPCItemDeadbandMgt : IUnknown {
    STDMETHOD(SetItemDeadband)(DWORD dwCount, OPCHANDLE* phServer, FLOAT* pPercentDeadband, HRESULT** ppErrors) PURE;
    STDMETHOD(GetItemDeadband)(DWORD dwCount, OPCHANDLE* phServer, FLOAT** ppPercentDeadband, HRESULT** ppErrors) PURE;
    STDMETHOD(ClearItemDeadband)(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) PURE;
};
DECLARE_INTERFACE_IID(IOPCItemDeadbandMgt, IID_IOPCItemDeadbandMgt);

// Gives single items a sampling rate apart from the group's update rate. With buffering enabled,
// samples taken between two updates are kept for the next callback, so one item can appear there
// more than once.
struct IOPCItemSamplingMgt : IUnknown {
    STDMETHOD(SetItemSamplingRate)
    (DWORD dwCount, OPCHANDLE* phServer, DWORD* pdwRequestedSamplingRate, DWORD** ppdwRevisedSamplingRate,
     HRESULT** ppErrors) PURE;
    STDMETHOD(GetItemSamplingRate)
    (DWORD dwCount, OPCHANDLE* phServer, DWORD** ppdwSamplingRate, HRESULT** ppErrors) PURE;
    STDMETHOD(ClearItemSamplingRate)(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) PURE;
    STDMETHOD(SetItemBufferEnable)(DWORD dwCount, OPCHANDLE* phServer, BOOL* pbEnable, HRESULT** ppErrors) PURE;
    STDMETHOD(GetItemBufferEnable)(DWORD dwCount, OPCHANDLE* phServer, BOOL** ppbEnable, HRESULT** ppErrors) PURE;
};
DECLARE_INTERFACE_IID(IOPCItemSamplingMgt, IID_IOPCItemSamplingMgt);

// ---- Client callback --------------------------------------------------------------------
// Implemented by the client and advised through the group's connection point.
// The arrays are the caller's: the client copies what it keeps.
struct IOPCDataCallback : IUnknown {
    // Five parallel arrays of dwCount entries. The two master codes sum them up: a master quality
    // other than S_OK means that some entry is not good, so the entries have to be looked at one
    // by one.
    STDMETHOD(OnDataChange)
    (DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality, HRESULT hrMastererror, DWORD dwCount,
     OPCHANDLE* phClientItems, VARIANT* pvValues, WORD* pwQualities, FILETIME* pftTimeStamps, HRESULT* pErrors) PURE;
    STDMETHOD(OnReadComplete)
    (DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality, HRESULT hrMastererror, DWORD dwCount,
     OPCHANDLE* phClientItems, VARIANT* pvValues, WORD* pwQualities, FILETIME* pftTimeStamps, HRESULT* pErrors) PURE;
    // Carries handles and results but no values, since a write returns none; a failed item shows
    // in pErrors.
    STDMETHOD(OnWriteComplete)
    (DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMastererr, DWORD dwCount, OPCHANDLE* pClienthandles,
     HRESULT* pErrors) PURE;
    // Answers Cancel2 with the client's transaction id and not with the cancel id, so a client has
    // to keep the link between the two.
    STDMETHOD(OnCancelComplete)(DWORD dwTransid, OPCHANDLE hGroup) PURE;
};
DECLARE_INTERFACE_IID(IOPCDataCallback, IID_IOPCDataCallback);
