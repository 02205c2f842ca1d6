// Connection points and their container, and the enumerators they hand out.
#include <gtest/gtest.h>

#include <vector>

#include "platform/com/ole/AtlCom.h"
#include "platform/com/tests/ComTestObjects.h"

// {A3F1C2D4-5B6E-4F70-8192-A3B4C5D6E7F8}
DEFINE_GUID(IID_ITickEvents, 0xA3F1C2D4, 0x5B6E, 0x4F70, 0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8);

struct ITickEvents : IUnknown {
    STDMETHOD(OnTick)(LONG value) PURE;
};
// Ties the IID to the type, since CComQIPtr<ITickEvents> in Fire names none itself.
DECLARE_INTERFACE_IID(ITickEvents, IID_ITickEvents);

namespace {

// Keeps the values in the order they arrived, so a test can see both missed and surplus calls.
class CTickSink : public CComObjectRootEx<CComMultiThreadModel>, public ITickEvents {
public:
    BEGIN_COM_MAP(CTickSink)
    COM_INTERFACE_ENTRY(ITickEvents)
    END_COM_MAP()

    STDMETHOD(OnTick)(LONG value) override
    {
        ticks.push_back(value);
        return S_OK;
    }
    std::vector<LONG> ticks;
};

// A sink of some other interface.
class COtherSink : public CComObjectRootEx<CComMultiThreadModel>, public IPersist {
public:
    BEGIN_COM_MAP(COtherSink)
    COM_INTERFACE_ENTRY(IPersist)
    END_COM_MAP()
    STDMETHOD(GetClassID)(CLSID*) override { return E_NOTIMPL; }
};

// The interface map lists only the container. The connection point has an identity of its own, and
// clients reach it through FindConnectionPoint.
class CTicker : public CComObjectRootEx<CComMultiThreadModel>,
                public IConnectionPointContainerImpl<CTicker>,
                public IConnectionPointImpl<CTicker, &IID_ITickEvents> {
public:
    BEGIN_COM_MAP(CTicker)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CTicker)
    CONNECTION_POINT_ENTRY(IID_ITickEvents)
    END_CONNECTION_POINT_MAP()

    ~CTicker() override { *destroyed = true; }

    // Calls every sink in turn, as the servers do.
    HRESULT Fire(LONG value)
    {
        // The enumerator works on a snapshot, so connections made or ended while sinks are being
        // called do not disturb the loop.
        CComPtr<IEnumConnections> connections;
        HRESULT hr = GetConnectionPoint()->EnumConnections(&connections);
        if (FAILED(hr)) return hr;
        CONNECTDATA cd;
        while (connections->Next(1, &cd, nullptr) == S_OK) {
            // Next returned a reference in cd.pUnk. The query takes one of its own, so the first
            // is given back at once, whether or not the sink has the interface.
            CComQIPtr<ITickEvents> sink(cd.pUnk);
            cd.pUnk->Release();
            // A sink that fails or lacks the interface does not stop the others; it only turns the
            // result into S_FALSE.
            if (!sink || FAILED(sink->OnTick(value))) hr = S_FALSE;
        }
        return hr;
    }

    // The destructor writes through this without a check, so it must be set straight after
    // creation.
    bool* destroyed = nullptr;
};

class ConnectionPointTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Assigning the raw pointer adds a reference, and the temporary gives its own back at the
        // end of the statement, which leaves m_ticker with the only one.
        m_ticker = Make<CTicker>().p;
        m_ticker->destroyed = &m_destroyed;
        ASSERT_EQ(m_ticker->FindConnectionPoint(IID_ITickEvents, &m_point), S_OK);
    }

    // Cookie and sink of each connection.
    std::vector<std::pair<DWORD, CComPtr<IUnknown>>> Connections()
    {
        CComPtr<IEnumConnections> e;
        EXPECT_EQ(m_point->EnumConnections(&e), S_OK);
        CONNECTDATA all[8];
        ULONG fetched = 0;
        // Asks for 8 and expects S_FALSE, so this helper works only while there are fewer than
        // eight connections.
        EXPECT_EQ(e->Next(8, all, &fetched), S_FALSE);
        std::vector<std::pair<DWORD, CComPtr<IUnknown>>> connections;
        for (ULONG i = 0; i < fetched; ++i) {
            // The pair's smart pointer takes its own reference; the one from Next is then
            // released.
            connections.emplace_back(all[i].dwCookie, all[i].pUnk);
            all[i].pUnk->Release();
        }
        return connections;
    }

    // Declared before the pointers so that it is destroyed after them: the ticker's destructor
    // still writes to it when the fixture goes away.
    bool m_destroyed = false;
    CComPtr<CComObject<CTicker>> m_ticker;
    CComPtr<IConnectionPoint> m_point;
};

TEST_F(ConnectionPointTest, TwoSinksAdviseFireAndUnadvise)
{
    auto first = Make<CTickSink>();
    auto second = Make<CTickSink>();
    DWORD firstCookie = 0, secondCookie = 0;
    ASSERT_EQ(m_point->Advise(first->GetUnknown(), &firstCookie), S_OK);
    ASSERT_EQ(m_point->Advise(second->GetUnknown(), &secondCookie), S_OK);
    EXPECT_NE(firstCookie, 0u);
    EXPECT_NE(secondCookie, 0u);
    EXPECT_NE(firstCookie, secondCookie);

    EXPECT_EQ(m_ticker->Fire(1), S_OK);
    EXPECT_EQ(first->ticks, std::vector<LONG>{1});
    EXPECT_EQ(second->ticks, std::vector<LONG>{1});

    auto connections = Connections();
    ASSERT_EQ(connections.size(), 2u);
    // Connections are listed in the order in which they were advised.
    EXPECT_EQ(connections[0].first, firstCookie);
    // Advise was given the sink's IUnknown, but the connection holds its ITickEvents pointer.
    EXPECT_EQ(connections[0].second.p, static_cast<ITickEvents*>(first));
    EXPECT_EQ(connections[1].first, secondCookie);
    // Drops the references held by the list; otherwise the count of 1 expected below would be too
    // low.
    connections.clear();

    ASSERT_EQ(m_point->Unadvise(firstCookie), S_OK);
    EXPECT_EQ(m_ticker->Fire(2), S_OK);
    EXPECT_EQ(first->ticks, std::vector<LONG>{1});
    EXPECT_EQ(second->ticks, (std::vector<LONG>{1, 2}));
    EXPECT_EQ(first->m_dwRef, 1); // the connection's reference is gone

    // A cookie already given up, zero, and a number that was not handed out are all refused alike.
    for (DWORD bad : {firstCookie, DWORD(0), DWORD(12345)}) EXPECT_EQ(m_point->Unadvise(bad), CONNECT_E_NOCONNECTION);

    // A new connection never takes a cookie still in use.
    DWORD third = 0;
    ASSERT_EQ(m_point->Advise(first->GetUnknown(), &third), S_OK);
    EXPECT_NE(third, secondCookie);
    EXPECT_EQ(Connections().size(), 2u);
}

TEST_F(ConnectionPointTest, RefusedAdvise)
{
    auto other = Make<COtherSink>();
    // Starts at 99 so that the zero below shows that a refused Advise clears the cookie.
    DWORD cookie = 99;
    EXPECT_EQ(m_point->Advise(other->GetUnknown(), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(m_point->Advise(nullptr, &cookie), E_POINTER);
    auto sink = Make<CTickSink>();
    EXPECT_EQ(m_point->Advise(sink->GetUnknown(), nullptr), E_POINTER);
    EXPECT_TRUE(Connections().empty());
}

TEST_F(ConnectionPointTest, ContainerFindsAndEnumeratesItsPoints)
{
    CComPtr<IConnectionPoint> none;
    EXPECT_EQ(m_ticker->FindConnectionPoint(IID_IPersist, &none), CONNECT_E_NOCONNECTION);
    EXPECT_FALSE(none);

    IID iid = GUID_NULL;
    ASSERT_EQ(m_point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, IID_ITickEvents);
    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(m_point->GetConnectionPointContainer(&container), S_OK);
    EXPECT_EQ(container.p, static_cast<IConnectionPointContainer*>(m_ticker));

    CComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(m_ticker->EnumConnectionPoints(&points), S_OK);
    IConnectionPoint* got[2] = {};
    ULONG fetched = 0;
    // Two are asked for and one exists, so Next returns S_FALSE along with the one it has.
    EXPECT_EQ(points->Next(2, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(got[0], m_point.p);
    // got holds plain pointers, so the reference from Next has to be released by hand.
    got[0]->Release();
}

TEST_F(ConnectionPointTest, PointKeepsItsObjectAlive)
{
    CComPtr<IUnknown> pointIdentity;
    ASSERT_EQ(m_point->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pointIdentity)), S_OK);
    EXPECT_EQ(pointIdentity.p, static_cast<IUnknown*>(m_point.p));
    // This reference would also keep the ticker alive and spoil the check after m_point is
    // released.
    pointIdentity.Release();

    // From here on m_point alone holds the ticker, and it must still answer calls. Releasing it
    // destroys the object, which m_destroyed records.
    m_ticker.Release();
    EXPECT_FALSE(m_destroyed);
    IID iid;
    EXPECT_EQ(m_point->GetConnectionInterface(&iid), S_OK);
    m_point.Release();
    EXPECT_TRUE(m_destroyed);
}

// The enumerator contract on IEnumConnections: Next, Skip, Reset, Clone.
TEST_F(ConnectionPointTest, EnumeratorWalksASnapshot)
{
    std::vector<CComPtr<CComObject<CTickSink>>> sinks;
    std::vector<DWORD> cookies;
    for (int i = 0; i < 3; ++i) {
        sinks.push_back(Make<CTickSink>());
        DWORD cookie = 0;
        ASSERT_EQ(m_point->Advise(sinks.back()->GetUnknown(), &cookie), S_OK);
        cookies.push_back(cookie);
    }
    CComPtr<IEnumConnections> e;
    ASSERT_EQ(m_point->EnumConnections(&e), S_OK);
    ASSERT_EQ(m_point->Unadvise(cookies[2]), S_OK); // the snapshot keeps it

    CONNECTDATA cd[3];
    // Starts at 7 to show that Next writes the count even when nothing is asked for.
    ULONG fetched = 7;
    EXPECT_EQ(e->Next(0, cd, &fetched), S_OK);
    EXPECT_EQ(fetched, 0u);
    // The count pointer may be null only when exactly one element is requested.
    EXPECT_EQ(e->Next(2, cd, nullptr), E_POINTER);
    ASSERT_EQ(e->Next(1, cd, nullptr), S_OK);
    EXPECT_EQ(cd[0].dwCookie, cookies[0]);
    cd[0].pUnk->Release();

    CComPtr<IEnumConnections> clone;
    ASSERT_EQ(e->Clone(&clone), S_OK);

    // One of the three was already taken, so two remain, and the one unadvised in the meantime is
    // still among them.
    ASSERT_EQ(e->Next(3, cd, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(cd[0].dwCookie, cookies[1]);
    EXPECT_EQ(cd[1].dwCookie, cookies[2]);
    for (ULONG i = 0; i < fetched; ++i) cd[i].pUnk->Release();
    EXPECT_EQ(e->Next(1, cd, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);

    // The clone starts where the original stood.
    ASSERT_EQ(clone->Next(1, cd, nullptr), S_OK);
    EXPECT_EQ(cd[0].dwCookie, cookies[1]);
    cd[0].pUnk->Release();
    // Skipping too far ends at the end of the list, so the following Next has nothing to return
    // until Reset.
    EXPECT_EQ(clone->Skip(5), S_FALSE);
    EXPECT_EQ(clone->Next(1, cd, nullptr), S_FALSE);
    EXPECT_EQ(clone->Reset(), S_OK);
    EXPECT_EQ(clone->Skip(2), S_OK);
    ASSERT_EQ(clone->Next(1, cd, nullptr), S_OK);
    EXPECT_EQ(cd[0].dwCookie, cookies[2]);
    cd[0].pUnk->Release();

    // The clone holds references of its own, so both must go before the count is read. The third
    // sink is the one to look at because its connection has already ended.
    e.Release();
    clone.Release();
    EXPECT_EQ(sinks[2]->m_dwRef, 1); // the snapshot's references are gone with it
}

} // namespace
