// Device operations: COPCDeviceOperation collects one batch (a group's
// requests or a channel's pairs, grouped per tag and sub-item);
// COPCReadOperation reads every (tag, sub-item) once, stores the samples in
// the tags and fills the request arrays; COPCWriteOperation checks, converts
// and writes every request and reports each write as an AE event when write
// tracking is on. The device layer derives from the read and write classes
// and replaces Prepare and Execute.
//
// Threads: an operation has one user at a time (a slot of the scanner's
// pool, a channel's tick, a group's own read). Each entry marks it in use by
// the calling thread for its length, so the tags' calls back from the same
// thread pass and another thread's entry is refused (kOperationInUse), never
// kept waiting: no lock is held across the exchange with a device or the
// calls into tags, items and groups.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKGroup.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKItem.h"
#include "ServerToolkit/RuntimeLIB/base/public/CInstanceCounter.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKDeviceOperation.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKScanner.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKTag.h"
#include "platform/com/Atl.h"

// The AE categories of write events.
inline constexpr DWORD kCategoryWriteSimple = 0xEC000007;
inline constexpr DWORD kCategoryWriteTracking = 0xEC00000A;

// An entry from a second thread while the operation is in use.
inline constexpr HRESULT kOperationInUse = RPC_E_CALL_REJECTED;

class COPCDeviceOperation : public CComObjectRootEx<CComMultiThreadModel>, public IOPCTKDeviceOperation {
public:
    BEGIN_COM_MAP(COPCDeviceOperation)
    COM_INTERFACE_ENTRY(IOPCTKDeviceOperation)
    END_COM_MAP()

    // IOPCTKDeviceOperation
    STDMETHOD(SetScanner)(IOPCTKScanner* scanner) override;
    STDMETHOD(SetName)(LPCWSTR name) override;
    STDMETHOD(GetKind)(DWORD* kind) override;
    STDMETHOD(GetScanner)(IOPCTKScanner** scanner) override;
    STDMETHOD(AddItem)(DWORD index, IOPCTKItem* item) override;
    STDMETHOD(FindOrAddEntry)(IOPCTKTag* tag, DWORD subItemId, CRequestIndexList** list) override;
    STDMETHOD(AddTagEntry)(IOPCTKTag* tag, DWORD subItemId) override;
    STDMETHOD_(DWORD, NormalizeSubItem)(DWORD subItemId) override;
    STDMETHOD(AddTagToOperation)(IOPCTKTag* tag, DWORD count, DWORD* subItemIds) override;
    STDMETHOD(SetItems)(DWORD count, IOPCTKTag** tags, DWORD* subItemIds) override;
    STDMETHOD(Prepare)(IOPCTKGroup* source, DWORD count, OPCHANDLE* serverHandles, IOPCTKItem** items) override;
    STDMETHOD(SetTagItems)(DWORD count, IOPCTKTag** tags, DWORD* subItemIds) override;
    STDMETHOD(SetRequests)(IOPCTKGroup* source, DWORD count, OPCHANDLE* serverHandles, IOPCTKItem** items) override;

    STDMETHOD(GetLCID)(LCID* lcid);

protected:
    // A tag's sub-items, each with the requests that asked for it. A tag
    // nearly always has one: a short list, not a tree, keeps a channel's
    // entry small.
    struct CTagEntry {
        CComPtr<IOPCTKTag> tag;
        std::vector<std::pair<DWORD, CRequestIndexList>> subItems;
    };

    // The tag registers with the operation's read or write face.
    virtual HRESULT RegisterTag(IOPCTKTag* tag, DWORD count, DWORD* subItemIds) = 0;
    HRESULT AddTagsToOperation();
    void ClearRequests();
    void Reset();
    HRESULT SetSource(IOPCTKGroup* source);

    CComPtr<IOPCTKScanner> Scanner();

    // Marks the operation in use by the calling thread while it lives;
    // false when another thread uses it.
    class CUse {
    public:
        explicit CUse(COPCDeviceOperation& operation);
        ~CUse();
        CUse(const CUse&) = delete;
        CUse& operator=(const CUse&) = delete;
        explicit operator bool() const { return m_entered; }

    private:
        COPCDeviceOperation& m_operation;
        bool m_entered = false;
    };

    std::atomic<std::thread::id> m_user{}; // the thread using the operation
    int m_useDepth = 0;                    // its nested entries; the user's own
    std::mutex m_fieldLock;                // a leaf lock over the scanner and the name
    CComPtr<IOPCTKScanner> m_scanner;
    std::u16string m_name;
    CComPtr<IOPCTKGroup> m_source;
    LCID m_lcid = 0;
    DWORD m_kind = 0;
    std::vector<OPCHANDLE> m_clientHandles;
    std::vector<CComPtr<IOPCTKItem>> m_items;
    std::vector<HRESULT> m_errors;
    std::map<IOPCTKTag*, CTagEntry> m_tagEntries;
    // Moves whenever m_tagEntries changes: what a driver found for the
    // batch holds while it stays.
    std::uint64_t m_batchSequence = 0;
};

class COPCReadOperation : public COPCDeviceOperation, public IOPCTKReadOperation {
public:
    COPCReadOperation() { s_instances.Construct(); }
    ~COPCReadOperation() override { s_instances.Destruct(); }

    BEGIN_COM_MAP(COPCReadOperation)
    COM_INTERFACE_ENTRY(IOPCTKReadOperation)
    COM_INTERFACE_ENTRY(IOPCTKDeviceOperation)
    END_COM_MAP()

    // Both faces.
    STDMETHOD(Execute)
    (DWORD count, OPCHANDLE* clientHandles, FILETIME* times, WORD* qualities, VARIANT* values,
     HRESULT* errors) override;
    STDMETHOD(Prepare)(IOPCTKGroup* source, DWORD count, OPCHANDLE* serverHandles, IOPCTKItem** items) override;
    STDMETHOD(SetItems)(DWORD count, IOPCTKTag** tags, DWORD* subItemIds) override;
    STDMETHOD(GetLCID)(LCID* lcid) override { return COPCDeviceOperation::GetLCID(lcid); }

    // IOPCTKReadOperation
    STDMETHOD(ExecuteFrom)
    (DWORD kind, DWORD count, OPCHANDLE* clientHandles, FILETIME* times, WORD* qualities, VARIANT* values,
     HRESULT* errors) override;
    STDMETHOD(Run)() override;

    // One (tag, sub-item) of the batch: its value as the client sees it.
    virtual HRESULT ReadItem(IOPCTKTag* tag, DWORD subItemId, FILETIME* time, WORD* quality, VARIANT* value);

    static LONG GetLiveCount() { return s_instances.Live(); }
    static LONG GetTotalCount() { return s_instances.Total(); }

protected:
    HRESULT RegisterTag(IOPCTKTag* tag, DWORD count, DWORD* subItemIds) override;
    // How ReadItem takes a property from the device: the tag's own
    // ReadProperty unless a driver hands over what its device answered.
    struct CDeviceRead {
        // clang-format off
        HRESULT (*read)(const void* context, IOPCTKTag* tag, DWORD propertyId, FILETIME* time, WORD* quality,
                        VARIANT* value);
        // clang-format on
        const void* context;
    };
    // One step of Execute: reads the (tag, sub-item) and keeps the sample
    // in the tag (now being the read's start); the read's result. Stores
    // of different tags may run on several threads at once. With
    // deviceRead, the device's part of ReadItem comes from it.
    HRESULT ReadAndStore(IOPCTKTag* tag, DWORD subItemId, const FILETIME& now, FILETIME* time, WORD* quality,
                         VARIANT* value, const CDeviceRead* deviceRead = nullptr);
    HRESULT ReadItemFrom(IOPCTKTag* tag, DWORD subItemId, FILETIME* time, WORD* quality, VARIANT* value,
                         const CDeviceRead* deviceRead);

private:
    static CInstanceCounter s_instances;
};

class COPCWriteOperation : public COPCDeviceOperation, public IOPCTKWriteOperation {
public:
    COPCWriteOperation() { s_instances.Construct(); }
    ~COPCWriteOperation() override { s_instances.Destruct(); }

    BEGIN_COM_MAP(COPCWriteOperation)
    COM_INTERFACE_ENTRY(IOPCTKWriteOperation)
    COM_INTERFACE_ENTRY(IOPCTKDeviceOperation)
    END_COM_MAP()

    // IOPCTKDeviceOperation: values in, errors out.
    STDMETHOD(Execute)
    (DWORD count, OPCHANDLE* clientHandles, FILETIME* times, WORD* qualities, VARIANT* values,
     HRESULT* errors) override;
    // Both faces.
    STDMETHOD(Prepare)(IOPCTKGroup* source, DWORD count, OPCHANDLE* serverHandles, IOPCTKItem** items) override;
    STDMETHOD(GetLCID)(LCID* lcid) override { return COPCDeviceOperation::GetLCID(lcid); }

    // IOPCTKWriteOperation
    STDMETHOD(Write)
    (DWORD count, VARIANT* values, BOOL* qualitySpecified, WORD* qualities, BOOL* timestampSpecified,
     FILETIME* timestamps, HRESULT* errors) override;
    STDMETHOD(WriteFrom)
    (DWORD kind, DWORD count, VARIANT* values, BOOL* qualitySpecified, WORD* qualities, BOOL* timestampSpecified,
     FILETIME* timestamps, HRESULT* errors) override;
    STDMETHOD(SetTrackingWrites)(DWORD mode) override;
    STDMETHOD(SetAutoUpdateCache)(BOOL update) override;

    // One request: value is in the canonical type (engineering units).
    virtual HRESULT WriteItem(IOPCTKTag* tag, DWORD subItemId, FILETIME time, WORD quality, VARIANT* value);
    // The AE event of one write, as write tracking asks.
    virtual HRESULT RaiseWriteEvent(IOPCTKTag* tag, LPCWSTR text, HRESULT result);
    // The event of a write that went its way (to the device, the manual
    // value or the cache), as succeeded or failed. A device layer that
    // learns only later whether its device took the value raises it then.
    virtual void RaiseWriteResultEvent(IOPCTKTag* tag, HRESULT result);

    static LONG GetLiveCount() { return s_instances.Live(); }
    static LONG GetTotalCount() { return s_instances.Total(); }

protected:
    HRESULT RegisterTag(IOPCTKTag* tag, DWORD count, DWORD* subItemIds) override;
    // Keeps a written value in the tag's cache, as the cache kept up to date
    // by writes asks; here at once, stamped now. A device layer that learns
    // only later when its device took the value stores it then.
    virtual void CacheWrittenValue(IOPCTKTag* tag, DWORD subItemId, const FILETIME& now, const FILETIME& time,
                                   WORD quality, VARIANT* value, HRESULT result);

    DWORD m_trackingWrites = 0;
    BOOL m_autoUpdateCache = 0;
    // The value-quality-time arrays of the running Write, empty otherwise.
    std::vector<BOOL> m_qualitySpecified;
    std::vector<WORD> m_qualities;
    std::vector<BOOL> m_timestampSpecified;
    std::vector<FILETIME> m_timestamps;
    // Whether the client gave the time stamp of the request being written.
    bool m_timestampGiven = false;

private:
    static CInstanceCounter s_instances;
};
