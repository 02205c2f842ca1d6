/*
 * Turns due times into bounded waits on events kept in a fixed table. Arming or signalling stores
 * the slot's state first and sets its event last, so a woken waiter reads the new state and works
 * out its wait again. TimedEvent holds one slot number and adds a loop that watches the wall clock
 * for jumps between the single waits. Create has to come before Wait, which reads the time through
 * the clock given there.
 */
#include "ServerToolkit/RuntimeLIB/scheduling/TimedEvent.h"

#include <atomic>

#include "ServerToolkit/RuntimeLIB/base/FileTimeHelpers.h"

namespace {

// armed and due are atomic because arming threads write them while the waiter reads them without a
// lock.
struct Slot {
    std::atomic<bool> used{false};
    HANDLE event = nullptr;
    ISchedulerClock* clock = nullptr;
    std::atomic<bool> armed{false};
    std::atomic<ULONGLONG> due{0};
};

Slot g_slots[kTimedEventSlots];

Slot* FindSlot(DWORD slot)
{
    // Numbers start at 1, so the 0 of a TimedEvent that holds no slot finds nothing.
    if (slot < 1 || slot > kTimedEventSlots || !g_slots[slot - 1].used.load()) return nullptr;
    return &g_slots[slot - 1];
}

} // namespace

DWORD OsCreateTimedEvent(LPSECURITY_ATTRIBUTES, BOOL manualReset, LPCWSTR, ISchedulerClock& clock)
{
    HANDLE event = CreateEventW(nullptr, manualReset, FALSE, nullptr);
    if (event == nullptr) return 0;
    for (DWORD i = 0; i < kTimedEventSlots; ++i) {
        bool expected = false;
        // The exchange lets just one of several creating threads win a free slot; the others go on
        // to the next.
        if (g_slots[i].used.compare_exchange_strong(expected, true)) {
            Slot& slot = g_slots[i];
            slot.event = event;
            slot.clock = &clock;
            slot.armed = false;
            // A new event starts set, so the first wait on it ends at once and looks at the slot
            // again.
            SetEvent(event);
            return i + 1;
        }
    }
    CloseHandle(event);
    return 0;
}

BOOL OsArmTimedEvent(DWORD slotNumber, const FILETIME* due, LONG period, void* routine, void* argument, BOOL resume)
{
    Slot* slot = FindSlot(slotNumber);
    if (slot == nullptr || due == nullptr || period != 0 || routine != nullptr || argument != nullptr || resume)
        return FALSE;
    // The due time goes in before the flag, so a waiter that sees the slot newly armed does not
    // read the due time of an earlier arming.
    slot->due = FileTimeToUInt64(*due);
    slot->armed = true;
    return SetEvent(slot->event);
}

BOOL OsSignalTimedEvent(DWORD slotNumber)
{
    Slot* slot = FindSlot(slotNumber);
    if (slot == nullptr) return FALSE;
    slot->armed = false;
    return SetEvent(slot->event);
}

DWORD OsWaitTimedEvent(DWORD slotNumber, DWORD ms)
{
    Slot* slot = FindSlot(slotNumber);
    if (slot == nullptr) return 0;
    for (;;) {
        DWORD waitMs = ms;
        if (slot->armed) {
            // Counted in units of 100 ns; the signed cast makes a due time already past negative.
            // With 10001 units left the wait is (10001 + 9999) / 10000 = 2 ms.
            const LONGLONG remaining = LONGLONG(slot->due.load() - FileTimeToUInt64(slot->clock->Now()));
            // Rounded up, so that the due time has been reached when the wait ends.
            const ULONGLONG remainingMs = remaining <= 0 ? 0 : (ULONGLONG(remaining) + 9999) / 10000;
            if (remainingMs < waitMs) waitMs = DWORD(remainingMs);
        }
        const DWORD result = slot->clock->WaitOrWallClockStep(slot->event, waitMs);
        if (result == WAIT_OBJECT_0) continue; // armed or signalled anew: look again
        if (result == kWaitWallClockWentBack || result == kWaitWallClockWentForward) return result;
        if (result != WAIT_TIMEOUT) return WAIT_FAILED;
        // Only a due time shortens the wait: with ms 500 and 120 ms left, waitMs is 120 and its
        // timeout means due. A due time no nearer than ms ends as WAIT_TIMEOUT and stays armed for
        // the next call.
        if (waitMs < ms) {
            slot->armed = false;
            return 0;
        }
        return WAIT_TIMEOUT;
    }
}

DWORD OsWaitTimedEventUnarmed(DWORD slotNumber)
{
    Slot* slot = FindSlot(slotNumber);
    if (slot == nullptr) return WAIT_FAILED;
    // Armed first, then set: an arming after this look leaves the event set.
    if (slot->armed) return WAIT_OBJECT_0;
    return slot->clock->Wait(slot->event, INFINITE) == WAIT_OBJECT_0 ? WAIT_OBJECT_0 : WAIT_FAILED;
}

BOOL OsCloseTimedEvent(DWORD slotNumber)
{
    Slot* slot = FindSlot(slotNumber);
    if (slot == nullptr) return FALSE;
    CloseHandle(slot->event);
    slot->event = nullptr;
    slot->clock = nullptr;
    // Cleared last, since from here on another thread may claim the slot and fill in its own event
    // and clock.
    slot->used = false;
    return TRUE;
}

bool TimedEvent::Create(ISchedulerClock& clock)
{
    // A slot held from an earlier Create goes back to the table first, or its number would be
    // lost.
    Close();
    m_slot = OsCreateTimedEvent(nullptr, FALSE, nullptr, clock);
    m_clock = &clock;
    return m_slot != 0;
}

bool TimedEvent::SetDueTime(const FILETIME& due)
{
    return OsArmTimedEvent(m_slot, &due, 0, nullptr, nullptr, FALSE);
}

bool TimedEvent::Signal()
{
    return OsSignalTimedEvent(m_slot);
}

void TimedEvent::Close()
{
    if (m_slot) OsCloseTimedEvent(m_slot);
    m_slot = 0;
}

bool TimedEvent::Armed() const
{
    const Slot* slot = FindSlot(m_slot);
    return slot != nullptr && slot->armed;
}

DWORD TimedEvent::WaitOnce(DWORD ms)
{
    return OsWaitTimedEvent(m_slot, ms);
}

// Waits in slices and compares the clock around each. With slices of 100 and ms 250 it waits 100,
// 100 and 50, and only the last timeout is returned.
DWORD TimedEvent::Wait(DWORD ms)
{
    const DWORD sliceMs = m_clock->WallClockLookMs();
    ULONGLONG before = FileTimeToUInt64(m_clock->Now());
    for (;;) {
        if (ms == INFINITE && !Armed()) {
            if (OsWaitTimedEventUnarmed(m_slot) == WAIT_FAILED) return WAIT_FAILED;
            // A step of the clock while nothing was due moves nothing.
            before = FileTimeToUInt64(m_clock->Now());
            continue;
        }
        const DWORD waitMs = ms < sliceMs ? ms : sliceMs;
        const DWORD result = WaitOnce(waitMs);
        const ULONGLONG now = FileTimeToUInt64(m_clock->Now());
        // Tested before the result, so a backward jump outranks a due time reached in the same
        // slice.
        if (result == kWaitWallClockWentBack || now < before) return kWaitClockWentBack;
        if (result == WAIT_TIMEOUT && waitMs < ms) {
            if (ms != INFINITE) ms -= waitMs;
        } else if (result != kWaitWallClockWentForward) {
            return result;
        }
        before = now;
    }
}
