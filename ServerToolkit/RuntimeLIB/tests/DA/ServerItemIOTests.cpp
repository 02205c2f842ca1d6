// The DA server's calls without a client group, in this process: what each
// counts and the argument checks a client in another process cannot reach
// (the object layer refuses null out pointers before they cross).
#include "ServerToolkit/RuntimeLIB/tests/support/DATestSupport.h"

namespace {

using da::kStatusCalls;
enum : LONG { kCounterAddGroup = 44, kCounterRemoveGroup = 48, kCounterItemIORead = 73 };

class ServerItemIOTest : public da::DAServerTest {
protected:
    ServerItemIOTest()
    {
        m_server.Release();
        rt::WriteSetting(u"CreateCounters", 1);
        EXPECT_EQ(COPCServer::CreateInstance(&m_server), S_OK);
    }
    LONG Count(LONG id) { return Counter(Component(), id); }
};

// A read by item ID is one AddGroup, one read and one RemoveGroup of the
// server itself.
TEST_F(ServerItemIOTest, ReadByItemIDCountsItsGroupCalls)
{
    CComQIPtr<IOPCItemIO> io(m_server);
    ASSERT_TRUE(io);
    const LONG added = Count(kCounterAddGroup), removed = Count(kCounterRemoveGroup), read = Count(kCounterItemIORead);
    LPCWSTR ids[] = {kStatusCalls};
    DWORD maxAge[] = {0};
    VARIANT* values = nullptr;
    WORD* qualities = nullptr;
    FILETIME* times = nullptr;
    HRESULT* errors = nullptr;
    ASSERT_EQ(io->Read(1, ids, maxAge, &values, &qualities, &times, &errors), S_OK);
    EXPECT_EQ(errors[0], S_OK);
    VariantClear(&values[0]);
    for (void* block : {static_cast<void*>(values), static_cast<void*>(qualities), static_cast<void*>(times),
                        static_cast<void*>(errors)})
        CoTaskMemFree(block);
    EXPECT_EQ(Count(kCounterAddGroup), added + 1);
    EXPECT_EQ(Count(kCounterRemoveGroup), removed + 1);
    EXPECT_EQ(Count(kCounterItemIORead), read + 1);
    EXPECT_EQ(io->Read(1, nullptr, maxAge, &values, &qualities, &times, &errors), E_INVALIDARG);
}

TEST_F(ServerItemIOTest, NullOutPointers)
{
    CComQIPtr<IOPCBrowseServerAddressSpace> browse(m_server);
    ASSERT_TRUE(browse);
    EXPECT_EQ(browse->QueryOrganization(nullptr), E_INVALIDARG);
    EXPECT_EQ(browse->BrowseOPCItemIDs(OPC_FLAT, u"", VT_EMPTY, 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(browse->GetItemID(const_cast<LPWSTR>(u""), nullptr), E_INVALIDARG);
    CComPtr<IEnumString> names;
    ASSERT_TRUE(SUCCEEDED(browse->BrowseOPCItemIDs(OPC_FLAT, u"", VT_EMPTY, 0, &names)));
    ULONG fetched = 7;
    EXPECT_EQ(names->Next(1, nullptr, &fetched), E_INVALIDARG);
    EXPECT_EQ(fetched, 0u);

    CComQIPtr<IOPCItemProperties> properties(m_server);
    DWORD id = 1;
    HRESULT* errors = nullptr;
    EXPECT_EQ(properties->GetItemProperties(const_cast<LPWSTR>(kStatusCalls), 1, &id, nullptr, &errors), E_INVALIDARG);
    EXPECT_EQ(errors, nullptr);
}

} // namespace
