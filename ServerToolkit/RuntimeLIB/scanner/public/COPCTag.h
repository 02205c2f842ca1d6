// COPCTag: the base tag, complete except for the device hooks (reading and
// writing through a device operation do nothing). COPCMemoryTag binds it to
// a leaf of the memory address space, COPCCounterTag to a counter.
//
// Threads: client threads (items, reads, writes), channel ticks and device
// operations on the scheduler pools, and the scanner. The requester lock
// guards the requester map, the scan rate and the channel attachment; it is
// held while the tag calls into the channel and the scanner's channel map,
// never while items are notified. The value lock guards the samples; it is
// a leaf. The requester map's entries and their items and flags (not
// their rates) change under both locks, so that a store reads them under
// the value lock alone. The usage count and its times are guarded by the
// scanner's lock; the set-up fields are written before the tag is
// published.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKConversion.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKItem.h"
#include "ServerToolkit/RuntimeLIB/base/public/CSmallLock.h"
#include "ServerToolkit/RuntimeLIB/base/public/CInstanceCounter.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKChannel.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKRequester.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKTag.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKValueSource.h"
#include "ServerToolkit/RuntimeLIB/scanner/public/CSubItemMap.h"
#include "platform/com/Atl.h"

// Its own locks guard it: the root keeps no object lock, one fewer mutex
// per tag.
class COPCTag : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IOPCTKTag {
public:
    COPCTag();
    ~COPCTag() override;

    BEGIN_COM_MAP(COPCTag)
    COM_INTERFACE_ENTRY(IOPCTKTag)
    END_COM_MAP()

    // IOPCTKTag
    STDMETHOD(AddRequester)(IOPCTKRequester* requester, DWORD subItemId, IOPCTKItem* item) override;
    STDMETHOD(CheckRequestedType)(DWORD subItemId, VARTYPE vt) override;
    STDMETHOD(UpdateRequesterRate)(IOPCTKRequester* requester, DWORD rateMs) override;
    STDMETHOD(ConvertToRequestedType)(VARIANT* value, VARTYPE vt, LCID lcid) override;
    STDMETHOD(ConvertToCanonicalType)(VARIANT* value, VARTYPE vt, LCID lcid) override;
    STDMETHOD(ConvertFromDevice)(DWORD subItemId, const VARIANT* source, VARIANT* destination) override;
    STDMETHOD(ConvertToDevice)(DWORD subItemId, const VARIANT* source, VARIANT* destination) override;
    STDMETHOD(AddUsage)(LONG delta, LONG* count) override;
    STDMETHOD(ReadProperty)
    (IOPCTKReadOperation* operation, DWORD propertyId, FILETIME* time, WORD* quality, VARIANT* value) override;
    STDMETHOD(WriteProperty)
    (IOPCTKWriteOperation* operation, DWORD propertyId, FILETIME time, WORD quality, VARIANT* value) override;
    STDMETHOD(GetAccessPath)(LPWSTR* accessPath) override;
    STDMETHOD(GetAccessRights)(DWORD subItemId, DWORD* rights) override;
    STDMETHOD(GetRequesterCount)(DWORD subItemId, DWORD* count) override;
    STDMETHOD(GetTotalRequesterCount)(DWORD* count) override;
    STDMETHOD(GetItemID)(LPWSTR* itemId) override;
    STDMETHOD_(LPCWSTR, ItemIDText)() override { return m_itemId ? m_itemId.get() : u""; }
    STDMETHOD(GetCanonicalDataType)(DWORD subItemId, VARTYPE* vt) override;
    STDMETHOD(GetChannel)(IOPCTKChannel** channel) override;
    STDMETHOD(IsExpired)(BOOL* expired) override;
    STDMETHOD(GetValueType)(DWORD subItemId, VARTYPE* vt) override;
    STDMETHOD(GetDeviceDataType)(DWORD subItemId, VARTYPE* vt) override;
    STDMETHOD(GetEUInfo)(VARIANT* info) override;
    STDMETHOD(GetEUSpan)(double* span) override;
    STDMETHOD(GetEUType)(DWORD* type) override;
    STDMETHOD(GetInUseSince)(FILETIME* time) override;
    STDMETHOD(GetUnusedSince)(FILETIME* time) override;
    STDMETHOD(IsManual)(BOOL* manual) override;
    STDMETHOD(GetManualValue)(VARIANT* value) override;
    STDMETHOD(GetExpiryPeriod)(DWORD subItemId, DWORD* periodMs) override;
    STDMETHOD(GetServerScanRate)(DWORD subItemId, FLOAT* rate) override;
    STDMETHOD(GetSubItemRate)(DWORD subItemId, DWORD* rateMs) override;
    STDMETHOD(GetReserved)(LONG* value) override;
    STDMETHOD(GetSimulationSignal)(IOPCTKValueSource** signal) override;
    STDMETHOD(GetTimeToExpiry)(DWORD subItemId, FILETIME* span) override;
    STDMETHOD(GetLastReadTime)(DWORD subItemId, FILETIME* time) override;
    STDMETHOD(GetSampleTime)(DWORD subItemId, FILETIME* time) override;
    STDMETHOD(HasBackgroundUsers)(DWORD unused, BOOL* has) override;
    STDMETHOD(HasForegroundUsers)(DWORD unused, BOOL* has) override;
    STDMETHOD(IsSampleBad)(DWORD subItemId) override;
    STDMETHOD(IsSampleGood)(DWORD subItemId) override;
    STDMETHOD(IsSampleUncertain)(DWORD subItemId) override;
    STDMETHOD(CountRequest)() override;
    STDMETHOD(OnRegistered)() override { return S_OK; }
    STDMETHOD(CountRelease)() override;
    STDMETHOD(OnUnregistered)() override { return S_OK; }
    STDMETHOD(SetAccessPath)(LPCWSTR accessPath) override;
    STDMETHOD(SetConversion)(IOPCTKConversion* conversion) override;
    STDMETHOD(SetItemID)(LPCWSTR itemId) override;
    STDMETHOD(SetChannel)(IOPCTKChannel* channel) override;
    STDMETHOD(SetAnalogEURange)(double low, double high) override;
    STDMETHOD(ClearEUInfo)() override;
    STDMETHOD(SetManual)(BOOL manual) override;
    STDMETHOD(SetManualValue)(const VARIANT* value) override;
    STDMETHOD(SetSimulationSignal)(IOPCTKValueSource* signal) override;
    STDMETHOD(SetPositions)
    (IOPCTKAddressSpace* addressSpace, DWORD count, COPCBranchPos** branchPositions,
     COPCLeafPos* leafPosition) override;
    STDMETHOD(Initialize)(IOPCTKAddressSpace*, DWORD, COPCBranchPos**, COPCLeafPos*) override { return S_OK; }
    STDMETHOD(SetScanner)(IOPCTKScanner* scanner) override;
    STDMETHOD(SetSimulated)(BOOL simulated) override;
    STDMETHOD(SetConversionEnabled)(BOOL enabled) override;
    STDMETHOD(RemoveRequester)(IOPCTKRequester* requester, DWORD subItemId, IOPCTKItem* item) override;
    STDMETHOD(AddToReadOperation)(IOPCTKReadOperation*, DWORD, DWORD*) override { return S_OK; }
    STDMETHOD(AddToWriteOperation)(IOPCTKWriteOperation*, DWORD, DWORD*) override { return S_OK; }
    STDMETHOD(ReadCachedValue)
    (DWORD subItemId, FILETIME* lastReadTime, FILETIME* sampleTime, WORD* quality, VARIANT* value,
     HRESULT* result) override;
    STDMETHOD(UpdateValue)
    (DWORD subItemId, const FILETIME* lastReadTime, const FILETIME* sampleTime, WORD quality, const VARIANT* value,
     HRESULT result) override;
    STDMETHOD(StoreValue)
    (DWORD subItemId, const FILETIME* lastReadTime, const FILETIME* sampleTime, WORD quality, const VARIANT* value,
     HRESULT result) override;
    STDMETHOD(ResendNextSample)(DWORD subItemId) override;
    STDMETHOD(GetStoredTimes)(DWORD subItemId, FILETIME* lastReadTime, FILETIME* sampleTime) override;
    STDMETHOD(SetConversionStrictness)(DWORD level) override;
    STDMETHOD(IsShutDown)(BOOL* shutDown) override;
    STDMETHOD(CheckConfiguration)() override { return S_OK; }
    STDMETHOD(IsConfigurationCurrent)() override { return S_OK; }
    STDMETHOD(GetPropertyValue)
    (IOPCTKReadOperation* operation, DWORD propertyId, FILETIME* time, WORD* quality, VARIANT* value) override;
    STDMETHOD(WritePropertyValue)
    (IOPCTKWriteOperation* operation, DWORD propertyId, FILETIME time, WORD quality, VARIANT* value) override;

    // Hooks and helpers, called on the object inside the runtime.
    virtual DWORD GetFixedExpiryPeriod(DWORD subItemId);
    virtual HRESULT ChangeType(VARIANT* destination, const VARIANT* source, DWORD flags, VARTYPE vt);
    virtual HRESULT IsConvertibleTo(DWORD subItemId, VARTYPE vt);
    virtual void OnFirstBackgroundUser() {}
    virtual void OnFirstForegroundUser() {}
    virtual void OnLastBackgroundUser() {}
    virtual void OnLastForegroundUser() {}
    virtual HRESULT AddRequesterEntry(IOPCTKRequester* requester, DWORD subItemId, IOPCTKItem* item,
                                      bool* firstOfSubItem);
    virtual HRESULT RemoveRequesterEntry(IOPCTKRequester* requester, DWORD subItemId, IOPCTKItem* item,
                                         bool* lastOfSubItem);
    virtual HRESULT LoadConfiguration() { return S_OK; }
    virtual HRESULT Shutdown();
    virtual HRESULT AttachToChannel(IOPCTKChannel** channel);
    virtual std::u16string GetChannelName();

    // Whether strictness level allows a canonical type to be delivered as vt.
    static bool StrictnessAllows(DWORD level, VARTYPE canonical, VARTYPE vt);

    // Process-wide tag statistics (counter ids 163, 164, 177 to 179).
    static LONG ReadStatistic(LONG counterId);
    // How many tags were shut down so far in the process: a scanner whose
    // dormant tags may be among them looks for them when it grew.
    static ULONGLONG ShutdownCount() { return s_shutdowns.load(std::memory_order_acquire); }
    // How many stores so far in the process renewed a tag's times without
    // telling its items (the sample equal to the one they were told). A
    // store renews only while no store of the sample is telling the items
    // (else it tells them too): while the count stays, an item a tag told
    // holds the tag's latest times.
    static ULONGLONG TimesRenewedCount();
    static void ClearPerformanceCounts();
    static void CountDeviceRead();
    static void CountDeviceWrite();

    static LONG GetLiveCount() { return s_instances.Live(); }
    static LONG GetTotalCount() { return s_instances.Total(); }

    // Asks for the lines of the item a store tells first: a poll calls it
    // for the next value while it stores one. No lock: the item named may
    // be gone meanwhile, which a prefetch does not mind.
    void PrefetchFirstItem() const;

protected:
    struct CSample {
        FILETIME sampleTime{};
        FILETIME lastReadTime{};
        CComVariant value;
        HRESULT result = S_OK;
        WORD quality = 0;
        bool asIs = false;    // kept as it came (a later equal sample may skip the items)
        bool overlap = false; // two stores told the items at once: the next tells them again
        BYTE notifying = 0;   // stores telling the items of a sample now
    };
    struct CRegistration {
        CComPtr<IOPCTKRequester> requester;
        CComPtr<IOPCTKItem> item;
    };
    // The registrations of one sub-item. Most tags have one item: that one
    // is kept in place, two or more share a list that is never changed once
    // made, so a store holds what it tells unlocked (Hold).
    class CRegistrationList {
    public:
        const CRegistration* begin() const { return m_many ? m_many->data() : &m_one; }
        const CRegistration* end() const { return begin() + size(); }
        size_t size() const { return m_many ? m_many->size() : m_one.item ? 1 : 0; }
        // A new list: this one's and added after them.
        CRegistrationList With(CRegistration added) const;
        // A new list: this one's but the one at index.
        CRegistrationList Without(size_t index) const;

        // The items of the list, held while a store tells them: the one
        // item alone (not its requester, whose count all the items of a
        // group share between the threads that store), or the shared list.
        class CHeldItems {
        public:
            template <class Tell> void ForEach(Tell tell) const
            {
                if (m_many)
                    for (const CRegistration& registration : *m_many) tell(registration.item.p);
                else if (m_one)
                    tell(m_one.p);
            }

        private:
            friend class CRegistrationList;
            CComPtr<IOPCTKItem> m_one;
            std::shared_ptr<const std::vector<CRegistration>> m_many;
        };
        CHeldItems Hold() const
        {
            CHeldItems held;
            if (m_many)
                held.m_many = m_many;
            else
                held.m_one = m_one.item;
            return held;
        }

    private:
        CRegistration m_one;
        std::shared_ptr<const std::vector<CRegistration>> m_many;
    };
    struct CRequesterEntry {
        // One per AddRequester; never empty once the entry is made. Never
        // changed in place: a join or a leave puts a new list here.
        CRegistrationList registrations;
        DWORD rate = kNoScanRate;
        DWORD everySampleItems = 0; // items that see every sample, equal or not
        bool resend = false;        // the next sample goes to every item
    };
    // Engineering units: set before the tag is published, only for the few
    // items that have them.
    struct CEngineeringUnits {
        DWORD type = 0;
        CComVariant info;
        double span = 0;
    };

    // The smallest GetUpdateRate of the entry's requesters.
    static DWORD LowestRequesterRate(const CRequesterEntry& entry);
    // Joins the channel of the current scan rate when it changed.
    HRESULT RefreshChannel();
    void DetachChannel();
    // Keeps m_firstItem up with the requester map (requester lock held).
    void NoteFirstItemLocked();
    bool TryGetSample(DWORD subItemId, CSample& sample);
    static FILETIME Now();

    // The conversion and simulation set-up, copied under the value lock: a
    // configuration reload may change it while reads run. The conversion is
    // copied only when asked for and in use (on and not simulated), the
    // signal only while simulated. A plain set-up needs no lock.
    struct CDeviceSetup {
        BOOL conversionEnabled = 0;
        bool hasConversion = false;
        CComPtr<IOPCTKConversion> conversion;
        BOOL simulated = 0;
        CComPtr<IOPCTKValueSource> simulationSignal;
    };
    CDeviceSetup GetDeviceSetup(bool withConversion = false);
    HRESULT ConvertBetween(DWORD subItemId, const VARIANT* source, VARIANT* destination, bool toDevice);

    IOPCTKScanner* m_scanner = nullptr;
    CComPtr<IOPCTKChannel> m_channel;              // requester lock
    BOOL m_conversionEnabled = 0;                  // value lock
    BOOL m_simulated = 0;                          // value lock
    CComPtr<IOPCTKConversion> m_conversion;        // value lock
    CComPtr<IOPCTKValueSource> m_simulationSignal; // value lock
    // Neither converted nor simulated: set with the two flags under the value
    // lock, so that a poll reads the common set-up without taking it.
    std::atomic<bool> m_plainSetup{true};
    std::atomic<BOOL> m_manual{0};              // set under the value lock
    std::unique_ptr<CComVariant> m_manualValue; // value lock; null while none was set
    CComPtr<IOPCTKAddressSpace> m_addressSpace;
    // The leaf's position, owned; once the tag is made it names no parent
    // and its handle no parent handle: the tag answers its item ID itself.
    COPCLeafPos* m_leafPosition = nullptr;
    std::unique_ptr<std::u16string> m_accessPath; // null when empty
    std::unique_ptr<char16_t[]> m_itemId;         // null when empty: a block of its own, not a string in every tag
    std::unique_ptr<CEngineeringUnits> m_engineeringUnits;
    LONG m_usageCount = 0;
    FILETIME m_inUseSince{};
    FILETIME m_unusedSince{};
    DWORD m_conversionStrictness = 5;

    CSmallLock m_valueLock;
    std::atomic<BOOL> m_shutDown{0};
    CSubItemMap<CSample> m_samples; // value lock

    CSmallLock m_requesterLock;
    std::atomic<DWORD> m_scanRate{kNoScanRate};
    CSubItemMap<CRequesterEntry> m_requesters; // requester lock; changed under the value lock too
    // The first entry's first item, as the requester lock last left it;
    // only a hint for PrefetchFirstItem.
    std::atomic<const void*> m_firstItem{nullptr};
    std::atomic<LONG> m_foregroundUsers{0};
    std::atomic<LONG> m_backgroundUsers{0};

private:
    static CInstanceCounter s_instances;
    static std::atomic<ULONGLONG> s_shutdowns;
};
