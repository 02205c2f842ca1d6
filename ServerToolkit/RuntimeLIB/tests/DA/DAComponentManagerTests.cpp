/*
 * Starts the runtime inside the test process and checks what its DA component manager does with
 * settings, named entries and internal servers. Start creates a client server object, which brings
 * the runtime up and stays in m_server as its one connection, and returns the manager obtained
 * from the component. Settings must therefore be written before Start, and m_server must be
 * released before a second Start. CEntry objects play the part of group definitions in the named
 * entry test.
 */
#include "ServerToolkit/RuntimeLIB/DA/public/DAComponentManager.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/scheduling/Scheduler.h"
#include "ServerToolkit/RuntimeLIB/tests/support/DATestSupport.h"

namespace {

class DAComponentManagerTest : public rt::RuntimeTest {
protected:
    // The DA manager of a running runtime, held by one client server.
    CComPtr<IDAComponent> Start()
    {
        EXPECT_EQ(COPCServer::CreateInstance(&m_server), S_OK);
        CComPtr<IOPCComponentManagerInternal> manager;
        EXPECT_EQ(Component()->GetComponentManager(kConnectionTypeDA, &manager), S_OK);
        // The result is null if the manager lacks this interface, so callers check it before use.
        return CComQIPtr<IDAComponent>(manager);
    }
    CComPtr<IOPCServer> m_server;
};

// A group definition as the manager sees it: a name and a removable flag.
class CEntry : public CComObjectRootEx<CComMultiThreadModel>, public INamedEntry {
public:
    BEGIN_COM_MAP(CEntry)
    COM_INTERFACE_ENTRY_IID(IID_IUnknown, INamedEntry)
    END_COM_MAP()
    STDMETHOD(GetName)(LPWSTR* name) override { return StringToCoTaskMem(m_name, name); }
    STDMETHOD(GetRemovable)(BOOL* removable) override
    {
        *removable = m_removable;
        return S_OK;
    }
    static CComPtr<INamedEntry> Make(std::u16string name, BOOL removable)
    {
        CComObject<CEntry>* entry = nullptr;
        CComObject<CEntry>::CreateInstance(&entry);
        entry->m_name = std::move(name);
        entry->m_removable = removable;
        // CreateInstance leaves the reference count at 0; this pointer takes the first reference,
        // and the entry is deleted with its last one.
        return CComPtr<INamedEntry>(entry);
    }

private:
    std::u16string m_name;
    BOOL m_removable = TRUE;
};

TEST_F(DAComponentManagerTest, UpdateRatesFromTheSettings)
{
    // The order matters: settings once written stay for the later cases, so the case with missing
    // settings has to come first.
    const struct {
        bool written;
        DWORD minRate, defaultRate;
        DWORD expectedMin, expectedDefault;
    } cases[] = {
        {false, 0, 0, 2, 50}, // missing: the defaults
        {true, 100, 250, 100, 250},
        {true, 0, 0, 2, 50}, // 0 would make a one-shot update task
    };
    for (const auto& c : cases) {
        if (c.written) {
            rt::WriteSetting(u"MinUpdateRate", c.minRate);
            rt::WriteSetting(u"DefaultUpdateRate", c.defaultRate);
        }
        CComPtr<IDAComponent> manager = Start();
        ASSERT_TRUE(manager);
        DWORD minRate = 0, defaultRate = 0;
        EXPECT_EQ(manager->GetMinUpdateRate(&minRate), S_OK);
        EXPECT_EQ(manager->GetDefaultUpdateRate(&defaultRate), S_OK);
        EXPECT_EQ(minRate, c.expectedMin);
        EXPECT_EQ(defaultRate, c.expectedDefault);
        // Dropping the only connection ends this runtime, although manager still holds a
        // reference, so the next Start reads the settings anew.
        m_server.Release();
    }
}

TEST_F(DAComponentManagerTest, ThreadCountsOfZeroFallBackToTheDefaults)
{
    for (LPCWSTR name : {u"ComponentNumThreads", u"DAComponentNumThreads", u"AEComponentNumThreads"})
        rt::WriteSetting(name, 0);
    ASSERT_TRUE(Start()); // a pool without workers used to stop the runtime from starting
    EXPECT_TRUE(m_server);
    EXPECT_TRUE(g_DAComponentScheduler.Get());
}

TEST_F(DAComponentManagerTest, NamedEntries)
{
    CComPtr<IDAComponent> manager = Start();
    CComPtr<INamedEntry> first = CEntry::Make(u"Def", TRUE), fixed = CEntry::Make(u"Fixed", FALSE);
    EXPECT_EQ(manager->AddNamedEntry(first), S_OK);
    // This is another object under the same name. It is refused, and the lookup below still finds
    // the first one.
    EXPECT_EQ(manager->AddNamedEntry(CEntry::Make(u"Def", TRUE)), OPC_E_DUPLICATENAME);
    CComPtr<INamedEntry> found;
    ASSERT_EQ(manager->FindNamedEntry(u"Def", &found), S_OK);
    EXPECT_EQ(found, first);
    EXPECT_EQ(manager->AddNamedEntry(fixed), S_OK);
    // The entry reports itself as not removable. The result is the same E_FAIL as for a name that
    // isn't there.
    EXPECT_EQ(manager->RemoveNamedEntry(u"Fixed"), E_FAIL);
    EXPECT_EQ(manager->RemoveNamedEntry(u"Def"), S_OK);
    EXPECT_EQ(manager->RemoveNamedEntry(u"Def"), E_FAIL);
    // The pointer must be empty before its address is passed as an output again, or the old
    // reference would be lost.
    found.Release();
    EXPECT_EQ(manager->FindNamedEntry(u"Def", &found), E_FAIL);
}

TEST_F(DAComponentManagerTest, InternalServersCountNoConnection)
{
    CComPtr<IDAComponent> manager = Start();
    CComPtr<IOPCServer> internal;
    ASSERT_EQ(manager->CreateInternalServer(&internal), S_OK);
    // The cast only provides a non-null address that was never registered as a server; calling
    // through it would be undefined.
    EXPECT_EQ(manager->UnregisterServer(reinterpret_cast<IDAServerInternal*>(manager.p)), E_INVALIDARG);
    m_server.Release();
    EXPECT_FALSE(HasComponent()); // the client's was the last connection
    // The internal server outlives the component because the test still holds it; the count falls
    // to 0 with that last reference.
    EXPECT_EQ(COPCInternalServer::GetLiveCount(), 1);
    internal.Release();
    EXPECT_EQ(COPCInternalServer::GetLiveCount(), 0);
}

} // namespace
