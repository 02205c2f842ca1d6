// COPCChannel: polls a batch of (tag, sub-item) pairs at one rate. It owns
// one read operation, kept prepared for its pairs, and a periodic task on
// the DA scheduler whose run (Tick) waits for the scanner's gate, applies
// the queued changes, re-prepares the operation when the set changed and
// runs it (a background read is only started: its devices answer on
// threads of their own, and the task waits parked until the read is
// stored, which begins the next poll at once when it is due already, or
// waits for it on its own thread when it is due soon). The first tick after
// its last pair left stops the channel.
//
// Threads: Tick on a DA worker; ReadDone on the thread that stored a
// background read; QueueAdd, QueueRemove and RemoveTag from
// client threads (through the tags) and other ticks. Only the tick changes
// the pair set. Lock order: tick lock, pair-set lock, pending lock; the tick
// calls out (operation, tags, scanner) holding only the tick lock, and only
// the tick takes it (tags ask for channels holding their own lock, which a
// tick takes to deliver samples). The pending lock is a leaf lock.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ServerToolkit/RuntimeLIB/base/public/CCriticalSectionLock.h"
#include "ServerToolkit/RuntimeLIB/base/public/CInstanceCounter.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKChannel.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKDeviceOperation.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKScanner.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKTag.h"
#include "platform/com/Atl.h"

class COPCChannel : public CComObjectRootEx<CComMultiThreadModel>, public IOPCTKChannel, public IOPCTKReadOwner {
public:
    // The shortest period of a channel.
    static constexpr DWORD kMinimumRateMs = 2;
    // The longest wait for the next mark that a stored read may spend on
    // its own thread instead of the task's queueing in the scheduler; it
    // watches no wall clock, so a step of it moves the next poll by no more.
    static constexpr DWORD kReadWaitMs = 100;

    COPCChannel() { s_instances.Construct(); }
    ~COPCChannel() override { s_instances.Destruct(); }

    BEGIN_COM_MAP(COPCChannel)
    COM_INTERFACE_ENTRY(IOPCTKChannel)
    COM_INTERFACE_ENTRY(IOPCTKReadOwner)
    END_COM_MAP()

    STDMETHOD(Start)() override;
    STDMETHOD(SetScanner)(IOPCTKScanner* scanner) override;
    STDMETHOD(SetRate)(DWORD rateMs) override;
    STDMETHOD(SetName)(LPCWSTR name) override;
    STDMETHOD(GetRate)(DWORD* rateMs) override;
    STDMETHOD(GetTagCount)(DWORD* count) override;
    STDMETHOD(QueueAdd)(IOPCTKTag* tag, DWORD subItemId) override;
    STDMETHOD(QueueRemove)(IOPCTKTag* tag, DWORD subItemId) override;
    STDMETHOD(RemoveTag)(IOPCTKTag* tag) override;
    STDMETHOD(Wake)() override;
    STDMETHOD(Stop)() override;
    STDMETHOD(Tick)() override;
    STDMETHOD(Schedule)() override;
    STDMETHOD(Unschedule)() override;
    // IOPCTKReadOwner: the background read that a tick started is stored.
    STDMETHOD(ReadDone)(BOOL mayContinue, DWORD* waitMs) override;

    static LONG GetLiveCount() { return s_instances.Live(); }
    static LONG GetTotalCount() { return s_instances.Total(); }

private:
    struct CPair {
        CComPtr<IOPCTKTag> tag;
        DWORD subItemId = 0;
    };
    using PairMap = std::multimap<IOPCTKTag*, CPair>;
    // The polled pairs ordered by tag, in one block: sixteen bytes a pair
    // where a tree took a node of 64.
    using PairList = std::vector<CPair>;
    struct CPairTagLess {
        bool operator()(const CPair& a, IOPCTKTag* b) const { return std::less<IOPCTKTag*>()(a.tag.p, b); }
        bool operator()(IOPCTKTag* a, const CPair& b) const { return std::less<IOPCTKTag*>()(a, b.tag.p); }
    };
    template <class List> static auto TagRange(List& pairs, IOPCTKTag* tag)
    {
        return std::equal_range(pairs.begin(), pairs.end(), tag, CPairTagLess());
    }

    static DWORD WINAPI TickCallback(void* context);
    static void EraseFirst(PairMap& pairs, IOPCTKTag* tag, DWORD subItemId);
    // Applies the queued changes; false when the tick ends here.
    bool Flush(bool* changed);
    // Starts a background read with the task parked until it is stored.
    void StartParked(IOPCTKBackgroundRead* read);
    CComPtr<IOPCTKScanner> GetScannerRef();
    std::u16string Name();

    CComPtr<IOPCTKScanner> m_scanner; // pending lock
    std::atomic<DWORD> m_rate{kMinimumRateMs};
    std::u16string m_name;                    // pending lock
    CComPtr<IOPCTKReadOperation> m_operation; // pending lock; used by the tick
    PairList m_pairs;                         // pair-set lock; changed only by the tick
    PairMap m_pendingAdditions;               // pending lock
    PairMap m_pendingRemovals;                // pending lock
    bool m_running = false;                   // pair-set lock
    bool m_closing = false;                   // pending lock: the pair set ran empty
    DWORD m_taskId = 0;                       // pending lock
    bool m_stopped = false;                   // tick lock
    std::atomic<bool> m_wake{false};

    CCriticalSectionOwner m_tickLock;
    CCriticalSectionOwner m_pairLock;
    CCriticalSectionOwner m_pendingLock;

    static CInstanceCounter s_instances;
};
