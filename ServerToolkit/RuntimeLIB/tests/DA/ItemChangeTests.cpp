// What an item of a group counts as a change when its tag tells it of a
// sample, with the group's percent deadband as the group sets it; and a tag
// still telling the item after its group went.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "ServerToolkit/RuntimeLIB/DA/COPCSubscriptionGroup.h"
#include "ServerToolkit/RuntimeLIB/base/FileTimeHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/OsFunctions.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKGroup.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKItem.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKItemObserver.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKTag.h"
#include "ServerToolkit/RuntimeLIB/tests/support/DATestSupport.h"
#include "platform/com/oleaut/ComVariant.h"

namespace {

using da::kStatusCalls;

// Holds the first store that tells it of a change, once armed, until let go.
class CHoldingObserver : public CComObjectRootEx<CComMultiThreadModel>, public IOPCTKItemObserver {
public:
    BEGIN_COM_MAP(CHoldingObserver)
    COM_INTERFACE_ENTRY(IOPCTKItemObserver)
    END_COM_MAP()

    STDMETHOD_(void, OnItemChange)(OPCHANDLE, DWORD, const VARIANT*, WORD, const FILETIME*, HRESULT) override
    {
        std::unique_lock lock(m_lock);
        if (m_state != State::Armed) return;
        m_state = State::Holding;
        m_changed.notify_all();
        m_changed.wait_for(lock, test::kPatience, [this] { return m_state == State::LetGo; });
    }

    void Arm() { Set(State::Armed); }
    void LetGo() { Set(State::LetGo); }
    bool WaitHolding()
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, test::kPatience, [this] { return m_state == State::Holding; });
    }

private:
    enum class State { Idle, Armed, Holding, LetGo };
    void Set(State state)
    {
        {
            std::scoped_lock lock(m_lock);
            m_state = state;
        }
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    State m_state = State::Idle;
};

// Groups of the status-call counter, whose tag is made analog (span 100)
// before anything polls it; the test's stores stand for the device's reads.
// They are dated a day ahead, later than any poll of the counter so far, so
// that each is kept. A poll after them would be kept too (a sample dated
// ahead of the clock gives way to the next one), but these groups' rate is
// an hour.
class ItemChangeTest : public da::CounterItemsTest {
protected:
    void SetUp() override
    {
        OsFileTimeNow(&m_now);
        m_tagGroup = Add(u"Tag", kHourMs);
        ASSERT_EQ(m_tagGroup.hr, S_OK);
        m_tagHandle = AddItem(m_tagGroup.group, FALSE);
        CComPtr<IOPCTKItem> item = Item(m_tagGroup.group, m_tagHandle);
        ASSERT_TRUE(item);
        ASSERT_EQ(item->GetTag(&m_tag), S_OK);
        ASSERT_EQ(m_tag->SetAnalogEURange(0.0, 100.0), S_OK);
    }

    static constexpr DWORD kHourMs = 3600000;

    static OPCHANDLE AddItem(IUnknown* group, BOOL active)
    {
        CComQIPtr<IOPCItemMgt> items(group);
        OPCITEMDEF def{};
        def.szItemID = const_cast<LPWSTR>(kStatusCalls);
        def.bActive = active;
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        EXPECT_EQ(items->AddItems(1, &def, &results, &errors), S_OK);
        const OPCHANDLE handle = results ? results[0].hServer : 0;
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        return handle;
    }
    static CComPtr<IOPCTKItem> Item(IUnknown* group, OPCHANDLE handle)
    {
        CComQIPtr<IOPCTKGroup> internal(group);
        CComPtr<IOPCTKItem> item;
        if (internal) internal->GetItemByHandle(handle, &item);
        return item;
    }
    static double Cached(IOPCTKItem* item)
    {
        CComVariant value;
        WORD quality = 0;
        FILETIME time{};
        HRESULT error = S_OK;
        EXPECT_EQ(item->GetCachedValue(&value, &quality, &time, &error), S_OK);
        return value.vt == VT_R8 ? value.dblVal : -1.0;
    }
    // A sample of the tag, each one later than the one before.
    HRESULT Store(double v)
    {
        const FILETIME time = UInt64ToFileTime(FileTimeToUInt64(m_now) + kDay + ++m_stores);
        CComVariant value(v);
        return m_tag->StoreValue(0, &time, &time, OPC_QUALITY_GOOD, &value, S_OK);
    }

    static constexpr ULONGLONG kDay = 864000000000ull;
    FILETIME m_now{};
    ULONGLONG m_stores = 0;
    CAdded m_tagGroup;
    OPCHANDLE m_tagHandle = 0; // inactive: nothing polls the tag yet
    CComPtr<IOPCTKTag> m_tag;
};

} // namespace

// The group's deadband reaches its items when the group is made, when it
// changes, and when an item comes back active; an item's own deadband
// stands in for it until cleared.
TEST_F(ItemChangeTest, TheGroupsDeadbandDecidesUntilTheItemHasItsOwn)
{
    FLOAT tenPercent = 10.0f;
    CAdded added = Add(u"G", kHourMs, &tenPercent);
    ASSERT_EQ(added.hr, S_OK);
    const OPCHANDLE handle = AddItem(added.group, TRUE);
    CComPtr<IOPCTKItem> item = Item(added.group, handle);
    ASSERT_TRUE(item);
    CComQIPtr<IOPCItemDeadbandMgt> deadbands(added.group);
    CComQIPtr<IOPCItemMgt> items(added.group);
    OPCHANDLE handles[] = {handle};
    auto itemDeadband = [&](FLOAT* deadband) {
        HRESULT* errors = nullptr;
        const HRESULT hr = deadband ? deadbands->SetItemDeadband(1, handles, deadband, &errors)
                                    : deadbands->ClearItemDeadband(1, handles, &errors);
        CoTaskMemFree(errors);
        return hr;
    };
    auto groupDeadband = [&](FLOAT deadband) {
        DWORD revised = 0;
        return added.group->SetState(nullptr, &revised, nullptr, nullptr, &deadband, nullptr, nullptr);
    };
    auto active = [&](BOOL on) {
        HRESULT* errors = nullptr;
        const HRESULT hr = items->SetActiveState(1, handles, on, &errors);
        CoTaskMemFree(errors);
        return hr;
    };

    FLOAT zero = 0.0f;
    const struct {
        const char* step;
        std::function<HRESULT()> change; // null: none
        double stored;
        double cached;
    } steps[] = {
        {"first sample", nullptr, 50.0, 50.0},
        {"within the group's 10 %", nullptr, 55.0, 50.0},
        {"beyond it", nullptr, 60.5, 60.5},
        {"group now 50 %", [&] { return groupDeadband(50.0f); }, 80.0, 60.5},
        {"beyond 50 %", nullptr, 5.0, 5.0},
        {"item's own 0 %", [&] { return itemDeadband(&zero); }, 5.5, 5.5},
        {"item's cleared: the group's 50 % again", [&] { return itemDeadband(nullptr); }, 30.0, 5.5},
        {"inactive: not told", [&] { return active(FALSE); }, 31.0, 5.5},
        {"the group's 0 % while inactive, then active again",
         [&] { return groupDeadband(0.0f) == S_OK ? active(TRUE) : E_FAIL; }, 30.5, 30.5},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        if (s.change) { ASSERT_EQ(s.change(), S_OK); }
        ASSERT_EQ(Store(s.stored), S_OK);
        EXPECT_EQ(Cached(item), s.cached);
    }
}

// A store tells a tag's items one after another, with no lock held: it may
// reach an item whose group was removed since it began. The group is gone
// then, and so is its engine when the item was its tag's only one (a store
// holds the registrations of two or more, engines with them): the item
// touches neither.
TEST_F(ItemChangeTest, AStoreTellingAnItemOfARemovedGroupTouchesNeitherGroupNorEngine)
{
    CComObject<CHoldingObserver>* made = nullptr;
    ASSERT_EQ(CComObject<CHoldingObserver>::CreateInstance(&made), S_OK);
    CComPtr<IOPCTKItemObserver> observer(made);
    auto observe = [&](IOPCTKItem* item, IOPCTKItemObserver* by) {
        CComVariant value;
        WORD quality = 0;
        FILETIME time{};
        HRESULT error = S_OK;
        DWORD count = 0;
        item->SetChangeObserver(by, &value, &quality, &time, &error, &count);
    };
    const struct {
        const char* name;
        bool alone;       // the item is its tag's only one and holds the store itself
        bool ownDeadband; // else the group's
    } cases[] = {
        {"the tag's only item, on its own deadband", true, true},
        {"told after another item, on its group's deadband", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CComPtr<IOPCTKItem> first = Item(m_tagGroup.group, m_tagHandle);
        ASSERT_TRUE(first);
        if (!c.alone) {
            // The first item of the tag holds the store.
            CComQIPtr<IOPCItemMgt> tagItems(m_tagGroup.group);
            HRESULT* errors = nullptr;
            ASSERT_EQ(tagItems->SetActiveState(1, &m_tagHandle, TRUE, &errors), S_OK);
            CoTaskMemFree(errors);
            observe(first, observer);
        }
        const LONG engines = COPCSubscriptionGroup::GetLiveCount();
        CAdded gone = Add(u"Gone", kHourMs);
        ASSERT_EQ(gone.hr, S_OK);
        OPCHANDLE goneHandle = AddItem(gone.group, TRUE);
        if (c.ownDeadband) {
            CComQIPtr<IOPCItemDeadbandMgt> deadbands(gone.group);
            FLOAT zero = 0.0f;
            HRESULT* errors = nullptr;
            ASSERT_EQ(deadbands->SetItemDeadband(1, &goneHandle, &zero, &errors), S_OK);
            CoTaskMemFree(errors);
        }
        CComPtr<IOPCTKItem> goneItem = Item(gone.group, goneHandle);
        ASSERT_TRUE(goneItem);
        if (c.alone) observe(goneItem, observer);
        ASSERT_EQ(Store(10.0), S_OK);
        made->Arm();
        HRESULT stored = E_FAIL;
        std::thread store([&] { stored = Store(20.0); });
        const bool holding = made->WaitHolding();
        EXPECT_EQ(m_server->RemoveGroup(gone.handle, FALSE), OPC_S_INUSE);
        gone.group.Release(); // the group goes here
        if (c.alone) {
            EXPECT_TRUE(test::WaitUntil([&] { return COPCSubscriptionGroup::GetLiveCount() == engines; }));
        }
        made->LetGo();
        store.join();
        ASSERT_TRUE(holding);
        EXPECT_EQ(stored, S_OK);
        observe(c.alone ? goneItem.p : first.p, nullptr);
    }
}
