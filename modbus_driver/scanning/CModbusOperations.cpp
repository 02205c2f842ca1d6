/*
 * Turns the addresses that tags need into device requests, sends them, and hands the answers back
 * to the tags. In both operations Prepare collects ranges through the Add methods and builds a
 * plan, which Execute then runs. A background read goes from StartFor through Begin to Finish and
 * GoOn, which may lead to StartFor again; StoreSettled can store part of the answers on the way.
 * CUse admits one user at a time, while m_running marks a background run that outlasts it. A write
 * first places values into the plan, then sends it, and only afterwards settles events, cached
 * values and item errors.
 */
#include "modbus_driver/scanning/CModbusOperations.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/base/public/Prefetch.h"
#include "ServerToolkit/RuntimeLIB/base/public/VariantHelpers.h"
#include "modbus_driver/interfaces/IModbusScanner.h"
#include "modbus_driver/scanning/CModbusDeviceWorker.h"
#include "platform/win/WinTime.h"

using namespace modbus;

namespace {

// Plans the sets in the order given; the plan is replaced even on failure.
HRESULT Plan(DWORD kind, std::initializer_list<std::pair<DWORD, const DeviceAddressSets*>> sets,
             std::unique_ptr<CModbusRequestPlanner>& plan)
{
    // Cleared first, so a failed build leaves no plan: RunPlan then has nothing to send, and the
    // write operation's Set methods return E_FAIL.
    plan.reset();
    auto made = std::make_unique<CModbusRequestPlanner>(kind);
    for (const auto& [type, addresses] : sets) {
        const HRESULT hr = made->BuildRequests(type, *addresses);
        if (FAILED(hr)) return hr;
    }
    plan = std::move(made);
    return S_OK;
}

// Executes a plan and leaves its transactions in table. Without a plan it succeeds with a null
// table, so callers must test the table as well as the result.
HRESULT RunPlan(IOPCTKScanner* scanner, CModbusRequestPlanner* plan, std::unique_ptr<CModbusTransactionTable>& table)
{
    // The previous run's answers go before anything can fail, so that they can't be taken for this
    // run's.
    table.reset();
    if (plan == nullptr) return S_OK;
    CComQIPtr<IModbusScanner> modbusScanner(scanner);
    if (!modbusScanner) return E_FAIL;
    return plan->Execute(modbusScanner, table);
}

// What makes two layouts the same, to keep each once.
auto LayoutKey(const ModbusValueLayout& l)
{
    // A tuple because it supplies the ordering that std::map needs. A layout field that affects
    // decoding has to be listed here, or two items that differ in it would share one m_layouts
    // entry.
    return std::tuple(l.locationType, l.modbusType, l.dataLength, l.registerCount, l.bitField, l.bitNumber, l.bitCount,
                      l.wordSwap, l.vector, l.vectorLowerBound, l.vectorNumElements);
}

} // namespace

STDMETHODIMP CModbusReadOperation::Prepare(IOPCTKGroup* source, DWORD count, OPCHANDLE* serverHandles,
                                           IOPCTKItem** items)
{
    CUse use(*this);
    if (!use) return kOperationInUse;
    // The base Prepare below has the tags add their ranges again; without clearing, ranges of
    // earlier items would stay in the plan.
    for (auto* sets : {&m_discreteInputs, &m_coils, &m_inputRegisters, &m_holdingRegisters}) sets->Clear();
    // The slots hold request indexes of the old plan, which would point at the wrong answers in a
    // new one.
    m_slotsSequence = ~std::uint64_t(0); // planned again at the next store
    const HRESULT prepared = COPCReadOperation::Prepare(source, count, serverHandles, items);
    if (FAILED(prepared)) return prepared;
    // This order is also that of m_planned. The comparison and the swap below go by index, so the
    // two must stay in step.
    std::array<DeviceAddressSets*, 4> sets = {&m_discreteInputs, &m_inputRegisters, &m_coils, &m_holdingRegisters};
    PlanSettings settings = ReadPlanSettings();
    // Empty settings mean that no device was listed or a setting could not be read. Neither proves
    // the devices unchanged, so the plan is built anew.
    bool same = m_plan && !settings.empty() && settings == m_plannedSettings;
    for (std::size_t i = 0; same && i < sets.size(); ++i) same = *sets[i] == m_planned[i];
    if (same) return prepared;
    const HRESULT hr =
        Plan(kReadKind,
             {{kDiscreteInputs, sets[0]}, {kInputRegisters, sets[1]}, {kCoils, sets[2]}, {kHoldingRegisters, sets[3]}},
             m_plan);
    if (FAILED(hr)) return hr;
    // Done only after planning succeeded. If it failed, m_planned still describes an older plan,
    // but m_plan is null and so the next Prepare can't match it. The swapped-out sets stay in the
    // members until the next Prepare clears them.
    for (std::size_t i = 0; i < sets.size(); ++i) std::swap(*sets[i], m_planned[i]);
    m_plannedSettings = std::move(settings);
    return prepared;
}

// Takes a snapshot to compare with m_plannedSettings. Slot 0 is the unit; then come two limits per
// type, in the order of the inner loop: discrete inputs at 1 and 2, input registers at 3 and 4,
// coils at 5 and 6, holding registers at 7 and 8.
CModbusReadOperation::PlanSettings CModbusReadOperation::ReadPlanSettings() const
{
    PlanSettings settings;
    for (const DeviceAddressSets* sets : {&m_discreteInputs, &m_inputRegisters, &m_coils, &m_holdingRegisters}) {
        for (const auto& [key, entry] : sets->Entries()) {
            // A device can appear in several of the four sets; its settings are read once.
            if (settings.contains(key)) continue;
            std::array<WORD, 9> values{};
            BYTE unit = 0;
            // One unreadable device empties the whole result, which forces Prepare to plan again.
            if (FAILED(key->GetUnitAddress(&unit))) return {};
            values[0] = unit;
            std::size_t at = 1;
            for (DWORD type : {kDiscreteInputs, kInputRegisters, kCoils, kHoldingRegisters}) {
                if (FAILED(key->GetReadLimits(LONG(type), &values[at], &values[at + 1]))) return {};
                at += 2;
            }
            settings.emplace(key, values);
        }
    }
    return settings;
}

STDMETHODIMP CModbusReadOperation::Execute(DWORD count, OPCHANDLE* clientHandles, FILETIME* times, WORD* qualities,
                                           VARIANT* values, HRESULT* errors)
{
    CUse use(*this);
    if (!use) return kOperationInUse;
    // The transactions must be in place before the base's Execute or StoreAll, since both take
    // their values from them.
    const HRESULT hr = RunPlan(Scanner(), m_plan.get(), m_transactions);
    if (FAILED(hr)) return hr;
    // A channel's batch run here stores as a background read's does.
    if (count == 0 && m_clientHandles.empty()) {
        StoreAll();
        return S_OK;
    }
    return COPCReadOperation::Execute(count, clientHandles, times, qualities, values, errors);
}

STDMETHODIMP CModbusReadOperation::SetItems(DWORD count, IOPCTKTag** tags, DWORD* subItemIds)
{
    // The running batch decodes its items when its devices are done.
    if (m_running) {
        // Finish reads this flag and then lets the run end instead of beginning the next poll, so
        // that the channel gets its chance to set the items.
        m_itemsWaiting = true;
        return kOperationInUse;
    }
    return COPCReadOperation::SetItems(count, tags, subItemIds);
}

// Without an owner nobody is asked about the next poll: a call that finds the read still running
// sets m_tickMissed, and Finish begins the next run from that.
STDMETHODIMP CModbusReadOperation::Start()
{
    return StartFor(nullptr);
}

STDMETHODIMP CModbusReadOperation::StartFor(IOPCTKReadOwner* owner)
{
    CComQIPtr<IModbusScanner> scanner;
    {
        // The use ends with this block, before Begin, because a device's thread may want the
        // operation for storing as soon as the requests are out. From then on m_running keeps a
        // second run away.
        CUse use(*this);
        if (!use || m_running) {
            // The refused start is remembered, not lost. S_FALSE also tells GoOn that this call
            // began no run.
            m_tickMissed = true;
            return S_FALSE;
        }
        if (!m_plan) {
            // No device to ask: read at once, and the owner goes on as usual.
            const HRESULT hr = Run();
            if (owner != nullptr) owner->ReadDone(FALSE, nullptr);
            return hr;
        }
        // Checked before m_running is set, so a failed start leaves no state to undo.
        scanner = Scanner();
        if (!scanner) return E_FAIL;
        m_running = true;
        m_owner = owner;
    }
    Begin(scanner);
    return S_OK;
}

void CModbusReadOperation::Begin(IModbusScanner* scanner)
{
    // Both callbacks hold this reference, which keeps the operation alive until the plan lets go
    // of them, even if its channel releases it during the run.
    CComPtr<IOPCTKBackgroundRead> self(this);
    // Only the run under way uses the plan until Finish: SetItems is
    // refused meanwhile. The device's thread stores each answer's values
    // while the next request is out, and the thread that received the last
    // answer stores the rest: handing the store to another thread would
    // cost a switch per poll.
    m_plan->Start(
        scanner,
        [self](std::unique_ptr<CModbusTransactionTable> table, HRESULT) {
            // The run's HRESULT is not passed on. Finish works from the table alone, and
            // FindAnswers fills in a default answer wherever a transaction is missing.
            static_cast<CModbusReadOperation*>(self.p)->Finish(std::move(table));
        },
        [self](std::size_t index, const CModbusRequestGroup& group, const CModbusTransactionList& list,
               std::size_t settled) {
            static_cast<CModbusReadOperation*>(self.p)->StoreSettled(index, group, list, settled);
        });
}

void CModbusReadOperation::StoreSettled(std::size_t index, const CModbusRequestGroup& group,
                                        const CModbusTransactionList& list, std::size_t settled)
{
    // Another user holds the operation only briefly: what is not stored
    // here, Finish stores.
    CUse use(*this);
    // The index must still lead to the very group that the callback came from; otherwise the plan
    // was replaced and the settled count says nothing about m_answers. A batch with client handles
    // is not stored here at all.
    if (!use || !m_clientHandles.empty() || !m_plan || m_plan->GroupAt(index) != &group) return;
    if (m_slotsSequence != m_batchSequence) PlanSlots();
    if (!m_storeEarly) return;
    LONG swapBits = 0;
    const HRESULT swap = group.Device()->GetSwapBits(&swapBits);
    // Converts only the answers that are new since the last call. With m_settledAnswers at 1 and
    // settled at 3, answers 1 and 2 are made. Request numbers serve as answer indexes because
    // m_storeEarly implies a single group, whose first answer is 0.
    for (; m_settledAnswers < settled && m_settledAnswers < m_answers.size(); ++m_settledAnswers)
        m_answers[m_settledAnswers] = AnswerOf(group, &list, m_settledAnswers, swapBits, swap);
    StoreSlots(true);
}

// Ends a background run: stores what is left, then decides how the next poll comes about. It can't
// give up when the operation is in use, since m_running would stay set and the owner would wait
// for a call that doesn't come; so it retries after a short sleep.
void CModbusReadOperation::Finish(std::unique_ptr<CModbusTransactionTable> table)
{
    // Another user holds the operation only briefly (a stopping channel's
    // reset, a tick of a channel that does not park).
    CComQIPtr<IModbusScanner> again;
    CComPtr<IOPCTKReadOwner> owner;
    for (;;) {
        CUse use(*this);
        if (use) {
            m_transactions = std::move(table);
            StoreAll();
            // Dropped once stored, so GetRegisterValues and GetBitValues return E_FAIL until
            // another run brings a table.
            m_transactions.reset();
            // Taken out under the use but called after it, and m_owner is left empty for the next
            // run.
            owner = std::move(m_owner);
            // Without an owner: a tick came while this read ran, so the next
            // poll is due already and begins at once, here, unless the
            // channel waits to hand over new items (or has stopped the
            // operation).
            const bool itemsWaiting = m_itemsWaiting.exchange(false);
            // Both flags are cleared whether or not they count now, so that an old one can't
            // influence a later run.
            const bool tickMissed = m_tickMissed.exchange(false);
            if (!owner && tickMissed && !itemsWaiting && m_plan) again = Scanner();
            // When another poll follows at once, m_running stays set across the gap before Begin,
            // so neither StartFor nor SetItems can slip in between.
            if (!again) m_running = false;
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Begin and GoOn come after the use is released: the first lets device threads store, and the
    // second may call StartFor, which takes the operation itself.
    if (again) Begin(again);
    if (owner) GoOn(owner);
}

// Runs once on the device's thread; dropped unrun (the device stopped, or
// this is no device's thread), it has the owner start the next poll.
class CModbusReadOperation::CPollWait : public CComObjectRootEx<CComMultiThreadModel>, public IUnknown {
public:
    BEGIN_COM_MAP(CPollWait)
    COM_INTERFACE_ENTRY(IUnknown)
    END_COM_MAP()

    void FinalRelease()
    {
        // Reached when the last reference goes. The flag separates a wait that was dropped from
        // one that ran, where GoOn has already dealt with the owner.
        if (!m_ran) m_owner->ReadDone(FALSE, nullptr);
    }
    static DWORD Run(void* context)
    {
        auto* wait = static_cast<CPollWait*>(context);
        // Set before GoOn, so that the final release doesn't report to the owner a second time.
        wait->m_ran = true;
        // The wait doesn't start the poll itself. GoOn asks the owner again, who may answer that
        // it is due, due soon once more, or neither.
        static_cast<CModbusReadOperation*>(wait->m_read.p)->GoOn(wait->m_owner);
        return 0;
    }

    // Keeps the operation alive while the job waits, when no run's callbacks hold it.
    CComPtr<IOPCTKBackgroundRead> m_read;
    CComPtr<IOPCTKReadOwner> m_owner;
    bool m_ran = false; // only the device's thread runs it
};

// Asks the owner what comes next. S_OK starts a poll now, kReadDueSoon waits for the milliseconds
// the owner filled in, and another answer ends the chain here without a further call.
void CModbusReadOperation::GoOn(IOPCTKReadOwner* owner)
{
    DWORD waitMs = 0;
    const HRESULT next = owner->ReadDone(TRUE, &waitMs);
    if (next == S_OK) {
        // A start can be refused because somebody else has the operation. The owner is then told
        // FALSE, which leaves the next poll to it.
        if (StartFor(owner) != S_OK) owner->ReadDone(FALSE, nullptr);
        return;
    }
    if (next != kReadDueSoon) return;
    // Waited for on the device's own wait, where its other jobs still run:
    // no scheduler or pool thread wakes for the next poll.
    CComObject<CPollWait>* wait = nullptr;
    if (FAILED(CComObject<CPollWait>::CreateInstance(&wait))) {
        owner->ReadDone(FALSE, nullptr);
        return;
    }
    // CreateInstance hands out an object with a reference count of zero, so this is its first
    // reference. If the job is not accepted, releasing it runs FinalRelease, which informs the
    // owner.
    CComPtr<IUnknown> hold(wait->GetUnknown());
    wait->m_read = static_cast<IOPCTKBackgroundRead*>(this);
    wait->m_owner = owner;
    // The context is a bare pointer; the hold passed beside it is what keeps the object there for
    // Run.
    CModbusDeviceWorker::PostHereAfter(std::chrono::milliseconds(waitMs), &CPollWait::Run, wait, hold);
}

void CModbusReadOperation::StoreAll()
{
    // A channel's batch has no client requests to fill.
    if (!m_clientHandles.empty()) return;
    // Has to precede FindAnswers, which fills the m_answers that PlanSlots sized. It also sets the
    // progress back to zero, so after a change of batch the slots are stored from the start.
    if (m_slotsSequence != m_batchSequence) PlanSlots();
    FindAnswers();
    StoreSlots(false);
    // The next poll stores the slots from the first one again.
    m_storedSlots = 0;
    m_settledAnswers = 0;
}

void CModbusReadOperation::StoreSlots(bool early)
{
    // One clock reading serves the whole call, so the samples stored together share the same
    // current time.
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // A driver's tag is asked for a few values ahead, and the item a tag
    // tells one value ahead, so that their fetches from memory overlap the
    // stores before them instead of each store waiting for its own.
    constexpr std::size_t kTagsAhead = 4;
    // The cast to CModbusTag holds only for slots with a planned answer; others may belong to tags
    // of another kind. Positions past the end give null, so the last slots need no special case.
    auto modbusTagAt = [this](std::size_t i) {
        return i < m_slots.size() && m_slots[i].answer != kNoAnswer ? static_cast<CModbusTag*>(m_slots[i].tag)
                                                                    : nullptr;
    };
    // The position is a member, so a later call resumes where this one broke off. If an early call
    // stops at slot 5, slots 0 to 4 are stored and StoreAll goes on with 5.
    for (; m_storedSlots < m_slots.size(); ++m_storedSlots) {
        const std::size_t i = m_storedSlots;
        // A slot without an answer also stops an early call, because kNoAnswer is the largest
        // 32-bit value and so is not below the settled count.
        const CSlot& slot = m_slots[i];
        // Early only a value in an answer settled, where the plan put it: one
        // read through the tag may need any answer of the poll.
        if (early && (slot.answer >= m_settledAnswers || NormalizeSubItem(slot.subItemId) != 0 ||
                      !static_cast<CModbusTag*>(slot.tag)->IsReadPlace(slot.generation)))
            break;
        if (CModbusTag* ahead = modbusTagAt(i + kTagsAhead)) PrefetchForWrite(ahead, sizeof(CComObject<CModbusTag>));
        if (CModbusTag* next = modbusTagAt(i + 1)) next->PrefetchFirstItem();
        FILETIME time{};
        WORD quality = 0;
        CComVariant value;
        // Both structs live on the stack and are used by pointer, for the duration of this one
        // ReadAndStore call.
        const CSlotRead context{this, &slot, early};
        const CDeviceRead fromAnswer{&CModbusReadOperation::ReadSlot, &context};
        const HRESULT read = ReadAndStore(slot.tag, slot.subItemId, now, &time, &quality, &value,
                                          slot.answer != kNoAnswer ? &fromAnswer : nullptr);
        // The tag's place can change between the check above and the read. The slot then stays
        // uncounted and is read again when the run finishes.
        if (read == kNotSettled) break;
    }
}

// Works out, once per batch and plan, which request holds each tag's value and at what offset, so
// that a poll can decode without searching.
void CModbusReadOperation::PlanSlots()
{
    m_slots.clear();
    m_layouts.clear();
    m_answers.clear();
    m_answerGroups.clear();
    m_slotsSequence = m_batchSequence;
    // Each group's requests by type and start, to find a value's request.
    struct CPlaced {
        DWORD registerType;
        WORD start;
        WORD quantity;
        std::uint32_t answer;
    };
    std::unordered_map<IModbusDeviceSettings*, std::vector<CPlaced>> requests;
    for (std::size_t g = 0; m_plan && g < CModbusRequestPlanner::kMaxDevices; ++g) {
        const CModbusRequestGroup* group = m_plan->GroupAt(g);
        if (group == nullptr) continue;
        const std::size_t first = m_answers.size();
        // Answers of all groups lie in one flat vector. With groups of 3 and 2 requests the first
        // answers are 0 and 3, and request 1 of the second group is answer 4.
        m_answerGroups.emplace_back(g, first);
        m_answers.resize(first + group->Requests().size());
        std::vector<CPlaced>& placed = requests[group->Device()];
        for (std::size_t r = 0; r < group->Requests().size(); ++r) {
            const CModbusRequest& request = *group->Requests()[r];
            placed.push_back({request.RegisterType(), request.Start(), request.Quantity(), std::uint32_t(first + r)});
        }
        // The binary search below relies on this order. The vectors don't change afterwards, so
        // the pointers into them stay valid while the slots are made.
        std::sort(placed.begin(), placed.end(), [](const CPlaced& a, const CPlaced& b) {
            return a.registerType != b.registerType ? a.registerType < b.registerType : a.start < b.start;
        });
    }
    std::map<decltype(LayoutKey(ModbusValueLayout{})), WORD> layouts;
    std::size_t count = 0;
    for (const auto& [pointer, entry] : m_tagEntries) count += entry.subItems.size();
    m_slots.reserve(count);
    for (const auto& [pointer, entry] : m_tagEntries) {
        // Only a tag that offers IModbusTag is cast to CModbusTag. For others within stays null,
        // and their slots are read through the tag.
        CComQIPtr<IModbusTag> modbusTag(entry.tag.p);
        CModbusTag::CReadPlace place;
        const CPlaced* within = nullptr;
        if (modbusTag) {
            place = static_cast<CModbusTag*>(modbusTag.p)->GetReadPlace();
            const ModbusValueLayout& layout = place.layout;
            auto found = requests.find(place.device);
            if (found != requests.end() && layout.registerCount > 0) {
                const std::vector<CPlaced>& placed = found->second;
                // Finds the first request that starts after the value; the one before it is the
                // last that starts at or before it. With requests 0 to 9 and 20 to 29, a
                // two-register value at 25 gets the second, as 27 <= 30, while one at 29 gets
                // none, as 31 > 30. The sums are DWORDs, so a value at the top of the address
                // range doesn't wrap.
                auto after = std::upper_bound(
                    placed.begin(), placed.end(), std::pair(layout.locationType, place.startingAddress),
                    [](const auto& key, const CPlaced& p) {
                        return key.first != p.registerType ? key.first < p.registerType : key.second < p.start;
                    });
                // The value's registers or bits all within that request.
                if (after != placed.begin() && (after - 1)->registerType == layout.locationType &&
                    DWORD(place.startingAddress) + layout.registerCount <=
                        DWORD((after - 1)->start) + (after - 1)->quantity)
                    within = &*(after - 1);
            }
        }
        // Items of one type share a layout: the slots keep an index.
        WORD layoutIndex = 0;
        if (within != nullptr) {
            const auto key = LayoutKey(place.layout);
            if (auto found = layouts.find(key); found != layouts.end()) {
                layoutIndex = found->second;
            } else if (m_layouts.size() <= 0xFFFF) {
                // With 65535 layouts kept, the new index is 65535, the highest a WORD holds. One
                // layout more takes the branch below.
                layoutIndex = WORD(m_layouts.size());
                layouts.emplace(key, layoutIndex);
                m_layouts.push_back(place.layout);
            } else {
                within = nullptr; // more layouts than an index holds: read through the tag
            }
        }
        for (const auto& [sub, indexes] : entry.subItems) {
            CSlot slot;
            slot.tag = entry.tag;
            slot.subItemId = sub;
            if (within != nullptr) {
                slot.answer = within->answer;
                // Can't be negative, since the request found starts at or before the value:
                // address 25 in a request from 20 gives 5.
                slot.index = WORD(place.startingAddress - within->start);
                // Lets IsReadPlace notice later that the tag's location is no longer the one
                // planned here.
                slot.generation = place.generation;
                slot.layout = layoutIndex;
            }
            m_slots.push_back(slot);
        }
    }
    m_storedSlots = 0;
    m_settledAnswers = 0;
    // With several devices the answers don't settle in one known order, so a single settled count
    // could not describe them.
    m_storeEarly = m_answerGroups.size() == 1;
    if (!m_storeEarly) return;
    // An early call stops at the first slot it can't store, so slots that need the tag go last,
    // where they hold up no others.
    auto fromAnswer = std::stable_partition(m_slots.begin(), m_slots.end(), [this](const CSlot& slot) {
        return slot.answer != kNoAnswer && NormalizeSubItem(slot.subItemId) == 0;
    });
    // Sorted by answer, the slots follow the order in which answers settle: answers 2, none, 0, 2
    // become 0, 2, 2, none. The stable sort keeps the batch's order within one answer.
    std::stable_sort(m_slots.begin(), fromAnswer, [](const CSlot& a, const CSlot& b) { return a.answer < b.answer; });
}

void CModbusReadOperation::FindAnswers()
{
    // These entries exist only if PlanSlots had a plan, so m_plan needs no test in the loop.
    for (const auto& [g, first] : m_answerGroups) {
        const CModbusRequestGroup* group = m_plan->GroupAt(g);
        const CModbusTransactionList* list = m_transactions ? m_transactions->At(g) : nullptr;
        LONG swapBits = 0;
        const HRESULT swap = group->Device()->GetSwapBits(&swapBits);
        for (std::size_t r = 0; r < group->Requests().size(); ++r)
            m_answers[first + r] = AnswerOf(*group, list, r, swapBits, swap);
    }
}

CModbusAnswer CModbusReadOperation::AnswerOf(const CModbusRequestGroup& group, const CModbusTransactionList* list,
                                             std::size_t request, LONG swapBits, HRESULT swap)
{
    const DWORD type = group.Requests()[request]->RegisterType();
    // An unreadable swap setting spoils only register answers. Coils and discrete inputs are
    // decoded without it.
    if (FAILED(swap) && (type == kInputRegisters || type == kHoldingRegisters)) return CModbusAnswer{swap};
    const CModbusTransaction* transaction = list != nullptr ? list->ForRequest(request) : nullptr;
    return transaction != nullptr ? transaction->Answer(swapBits != 0) : CModbusAnswer{};
}

HRESULT CModbusReadOperation::ReadSlot(const void* context, IOPCTKTag* tag, DWORD propertyId, FILETIME* time,
                                       WORD* quality, VARIANT* value)
{
    // The context is the CSlotRead that StoreSlots built for this call.
    const auto& [operation, slot, early] = *static_cast<const CSlotRead*>(context);
    // Planned only for the driver's tags.
    CModbusTag* modbusTag = static_cast<CModbusTag*>(tag);
    // A reload moved the value since the plan (the tag may learn it only
    // now): the tag looks for it itself, among all of the poll's answers.
    if (propertyId != 0 || !modbusTag->IsReadPlace(slot->generation))
        return early ? kNotSettled : tag->ReadProperty(operation, propertyId, time, quality, value);
    // The layout, answer and offset found by PlanSlots go straight to the tag, which spares a
    // search through the transactions.
    return modbusTag->ReadFromAnswer(operation, operation->m_layouts[slot->layout], operation->m_answers[slot->answer],
                                     slot->index, time, quality, value);
}

// The four Add methods matter during Prepare, between the clearing and the planning. A range added
// later is not in the plan, and the next Prepare clears it.
STDMETHODIMP CModbusReadOperation::AddDiscreteInputs(IModbusDeviceSettings* device, WORD start, WORD count)
{
    return m_discreteInputs.Add(device, start, count);
}

STDMETHODIMP CModbusReadOperation::AddInputRegisters(IModbusDeviceSettings* device, WORD start, WORD count)
{
    return m_inputRegisters.Add(device, start, count);
}

STDMETHODIMP CModbusReadOperation::AddCoils(IModbusDeviceSettings* device, WORD start, WORD count)
{
    return m_coils.Add(device, start, count);
}

STDMETHODIMP CModbusReadOperation::AddHoldingRegisters(IModbusDeviceSettings* device, WORD start, WORD count)
{
    return m_holdingRegisters.Add(device, start, count);
}

// Serves values out of the latest transactions, in the bit order the device is set to. A null
// values pointer is accepted when count is 0.
STDMETHODIMP CModbusReadOperation::GetRegisterValues(IModbusDeviceSettings* device, DWORD registerType, WORD address,
                                                     WORD count, FILETIME* time, WORD* quality, WORD* values)
{
    if (device == nullptr || time == nullptr || quality == nullptr || (values == nullptr && count > 0))
        return E_POINTER;
    LONG swapBits = 0;
    const HRESULT hr = device->GetSwapBits(&swapBits);
    if (FAILED(hr)) return hr;
    // While a background run is still storing early, its table has not arrived here. That is why
    // an early store leaves out values read through the tag.
    if (!m_transactions) return E_FAIL;
    return m_transactions->GetRegisterValues(device, registerType, address, count, swapBits != 0, time, quality,
                                             values);
}

// Works as GetRegisterValues does but without the swap setting, which concerns the bits within a
// register.
STDMETHODIMP CModbusReadOperation::GetBitValues(IModbusDeviceSettings* device, DWORD registerType, WORD address,
                                                WORD count, FILETIME* time, WORD* quality, DWORD* values)
{
    if (device == nullptr || time == nullptr || quality == nullptr || (values == nullptr && count > 0))
        return E_POINTER;
    if (!m_transactions) return E_FAIL;
    return m_transactions->GetBitValues(device, registerType, address, count, time, quality, values);
}

STDMETHODIMP CModbusWriteOperation::Prepare(IOPCTKGroup* source, DWORD count, OPCHANDLE* serverHandles,
                                            IOPCTKItem** items)
{
    CUse use(*this);
    if (!use) return kOperationInUse;
    m_coils.Clear();
    m_holdingRegisters.Clear();
    const HRESULT prepared = COPCWriteOperation::Prepare(source, count, serverHandles, items);
    if (FAILED(prepared)) return prepared;
    // Planned anew each time, unlike a read: the write plan also takes in the values that
    // SetRegisterValues and SetCoilValues place.
    const HRESULT hr = Plan(kWriteKind, {{kCoils, &m_coils}, {kHoldingRegisters, &m_holdingRegisters}}, m_plan);
    // On success the base's own code is returned, so a success other than S_OK is not lost.
    return FAILED(hr) ? hr : prepared;
}

// Marks the tag for the time of the base call, so that NotePlaced can tell whose ranges arrive and
// the cache and event overrides can tell whether this item sends anything to a device.
HRESULT CModbusWriteOperation::WriteItem(IOPCTKTag* tag, DWORD subItemId, FILETIME time, WORD quality, VARIANT* value)
{
    m_writingTag = tag;
    m_placedByItem = 0;
    const HRESULT hr = COPCWriteOperation::WriteItem(tag, subItemId, time, quality, value);
    m_writingTag = nullptr;
    return hr;
}

void CModbusWriteOperation::CacheWrittenValue(IOPCTKTag* tag, DWORD subItemId, const FILETIME& now,
                                              const FILETIME& time, WORD quality, VARIANT* value, HRESULT result)
{
    // Nothing goes to the device (a manual value, a simulated item): as
    // written.
    if (tag != m_writingTag || m_placedByItem == 0) {
        COPCWriteOperation::CacheWrittenValue(tag, subItemId, now, time, quality, value, result);
        return;
    }
    // Kept once the device took it, as of then: a poll's reading asked for
    // before that is older and never stored over it; and a refused write
    // leaves the cache as it was.
    try {
        CWrittenValue written{tag, subItemId, time, m_timestampGiven, quality, {}, result};
        // A value that can't be copied is just not cached; the write to the device goes on.
        if (FAILED(written.value.Copy(value))) return;
        m_written.push_back(std::move(written));
    } catch (const std::bad_alloc&) {
        CountOutOfMemory(E_OUTOFMEMORY);
    }
}

void CModbusWriteOperation::RaiseWriteResultEvent(IOPCTKTag* tag, HRESULT result)
{
    // An item that failed or placed nothing has no device answer to wait for, so its event goes
    // out at once.
    if (m_trackingWrites == 0 || FAILED(result) || tag != m_writingTag || m_placedByItem == 0) {
        COPCWriteOperation::RaiseWriteResultEvent(tag, result);
        return;
    }
    try {
        m_heldEvents.push_back({tag, result});
    } catch (const std::bad_alloc&) {
        // If the event can't be held, it is raised now with the memory error, so that the client
        // still hears of the write.
        COPCWriteOperation::RaiseWriteResultEvent(tag, CountOutOfMemory(E_OUTOFMEMORY));
    }
}

void CModbusWriteOperation::RaiseHeldEvents(HRESULT failed)
{
    for (const CHeldEvent& event : m_heldEvents) {
        FILETIME taken{};
        HRESULT result = failed;
        // The devices' answers are looked up only if the plan ran. A failure there replaces the
        // result; otherwise the result from placing the value is kept.
        if (SUCCEEDED(result)) result = WriteOutcome(event.tag, &taken);
        COPCWriteOperation::RaiseWriteResultEvent(event.tag, FAILED(result) ? result : event.result);
    }
    m_heldEvents.clear();
}

// Judges a tag by all ranges it placed in this Execute, so two sub-items of one tag share an
// outcome. A tag with no noted range, or a run without transactions, counts as failed.
HRESULT CModbusWriteOperation::WriteOutcome(IOPCTKTag* tag, FILETIME* taken) const
{
    *taken = FILETIME{};
    auto placed = m_placed.find(tag);
    if (!m_transactions || placed == m_placed.end()) return E_FAIL;
    HRESULT outcome = S_OK;
    // Goes on after a failure, so that taken covers the remaining ranges too: times 100 and 140
    // give 140.
    for (const CPlacedRange& range : placed->second) {
        FILETIME time{};
        if (FAILED(m_transactions->GetWriteResult(range.device, range.registerType, range.address, range.count, &time)))
            outcome = E_FAIL;
        if (CompareFileTime(&time, taken) > 0) *taken = time;
    }
    return outcome;
}

STDMETHODIMP CModbusWriteOperation::Execute(DWORD count, OPCHANDLE* clientHandles, FILETIME* times, WORD* qualities,
                                            VARIANT* values, HRESULT* errors)
{
    CUse use(*this);
    if (!use) return kOperationInUse;
    // What the last write left would otherwise mix with this one, as ranges, values and events are
    // appended.
    m_transactions.reset();
    m_placed.clear();
    m_written.clear();
    m_heldEvents.clear();
    // Sends nothing yet: the items place their values into the plan, and RunPlan below sends them.
    HRESULT result = COPCWriteOperation::Execute(count, clientHandles, times, qualities, values, errors);
    std::vector<CWrittenValue> written;
    // Moved to a local, so that no return path leaves values of this write in the member.
    written.swap(m_written);
    if (FAILED(result)) {
        RaiseHeldEvents(result);
        return result;
    }
    const HRESULT hr = RunPlan(Scanner(), m_plan.get(), m_transactions);
    RaiseHeldEvents(hr);
    if (FAILED(hr)) return hr;
    for (CWrittenValue& value : written) {
        FILETIME taken{};
        // The sample's time is the client's where one was given, otherwise the time the device was
        // asked. Values whose write was not confirmed are dropped.
        if (SUCCEEDED(WriteOutcome(value.tag, &taken)))
            value.tag->UpdateValue(value.subItemId, &taken, value.timeGiven ? &value.time : &taken, value.quality,
                                   &value.value, value.result);
    }
    // A write succeeded only when the device confirmed every register or
    // coil that the item's value went to.
    if (errors == nullptr || !m_transactions) return result;
    for (const auto& [tag, ranges] : m_placed) {
        FILETIME taken{};
        const HRESULT outcome = WriteOutcome(tag, &taken);
        auto entry = m_tagEntries.find(tag);
        if (SUCCEEDED(outcome) || entry == m_tagEntries.end()) continue;
        // One tag can stand behind several items. Those that had succeeded take the failure, and
        // earlier errors keep their own code: with S_OK, an error, S_OK and the third item's tag
        // refused, the third becomes E_FAIL and the call returns S_FALSE.
        for (const auto& [sub, indexes] : entry->second.subItems)
            for (DWORD i : indexes)
                if (i < count && SUCCEEDED(errors[i])) {
                    errors[i] = outcome;
                    result = S_FALSE;
                }
    }
    return result;
}

STDMETHODIMP CModbusWriteOperation::AddCoils(IModbusDeviceSettings* device, WORD start, WORD count)
{
    return m_coils.Add(device, start, count);
}

STDMETHODIMP CModbusWriteOperation::AddHoldingRegisters(IModbusDeviceSettings* device, WORD start, WORD count)
{
    return m_holdingRegisters.Add(device, start, count);
}

STDMETHODIMP CModbusWriteOperation::SetRegisterValues(IModbusDeviceSettings* device, DWORD registerType, WORD address,
                                                      WORD count, const WORD* values)
{
    if (device == nullptr || (values == nullptr && count > 0)) return E_POINTER;
    if (!m_plan) return E_FAIL;
    // A device that reverses the bits of its registers on reads gets them
    // reversed on writes too, so that a written value reads back the same.
    LONG swapBits = 0;
    HRESULT hr = device->GetSwapBits(&swapBits);
    if (FAILED(hr)) return hr;
    // Copied because the caller's array is const and the bits may have to be reversed: 0x0001 is
    // sent as 0x8000 to such a device.
    std::vector<WORD> words(values, values + count);
    if (swapBits != 0)
        for (WORD& word : words) word = ReverseBits16(word);
    if (FAILED(hr = m_plan->SetRegisterValues(device, registerType, address, count, words.data()))) return hr;
    // Noted only after the plan took the values, so a rejected range doesn't count towards the
    // tag's outcome.
    return NotePlaced(device, registerType, address, count);
}

STDMETHODIMP CModbusWriteOperation::SetCoilValues(IModbusDeviceSettings* device, DWORD registerType, WORD address,
                                                  WORD count, const DWORD* values)
{
    if (device == nullptr || (values == nullptr && count > 0)) return E_POINTER;
    if (!m_plan) return E_FAIL;
    // Coils go to the plan as given; the swap setting plays no part.
    const HRESULT hr = m_plan->SetCoilValues(device, registerType, address, count, values);
    if (FAILED(hr)) return hr;
    return NotePlaced(device, registerType, address, count);
}

HRESULT CModbusWriteOperation::NotePlaced(IModbusDeviceSettings* device, DWORD registerType, WORD address, WORD count)
{
    // Values set outside WriteItem belong to no item, so they are accepted without being tracked.
    if (m_writingTag == nullptr) return S_OK;
    try {
        m_placed[m_writingTag].push_back({device, registerType, address, count});
    } catch (const std::bad_alloc&) {
        return CountOutOfMemory(E_OUTOFMEMORY);
    }
    // Counted per item, while m_placed gathers a tag's ranges over the whole Execute. A count
    // above zero is what makes the cache and event overrides wait for the device.
    ++m_placedByItem;
    return S_OK;
}
