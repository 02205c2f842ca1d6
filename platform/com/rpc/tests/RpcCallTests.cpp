// Calls between processes: values of every kind, interfaces in and out,
// identity, callbacks, data blocks, and the end of a server or an object.
#include <atomic>
#include <thread>

#include "platform/com/oleaut/ComVariant.h"
#include "platform/com/RpcProtocol.h"
#include "platform/com/rpc/tests/RpcRawPeer.h"
#include "platform/com/rpc/tests/RpcTestFixture.h"

namespace {

// Builds a one-dimensional array of vt with lower bound 1, so the first item has index 1 and
// readers must count from there. Items are converted to vt on the way in; for VT_VARIANT they go
// in with the type they already have.
CComVariant SafeArrayOf(VARTYPE vt, std::initializer_list<CComVariant> items)
{
    SAFEARRAY* psa = SafeArrayCreateVector(vt, 1, ULONG(items.size()));
    LONG i = 1;
    for (const auto& item : items) {
        CComVariant converted(item);
        if (vt != VT_VARIANT) VariantChangeType(&converted, &item, 0, vt);
        // SafeArrayPutElement wants a different pointer for each kind: the VARIANT itself for
        // VT_VARIANT, the address of the value for plain numbers, and the string pointer rather
        // than its address for VT_BSTR. The members of the union start at the same address, so
        // llVal's serves for every plain number. The array takes a copy, so converted may go at
        // the end of each round.
        void* element = vt == VT_VARIANT ? static_cast<void*>(&converted) : static_cast<void*>(&converted.llVal);
        if (vt == VT_BSTR) element = converted.bstrVal;
        SafeArrayPutElement(psa, &i, element);
        ++i;
    }
    CComVariant v;
    // Setting the fields by hand hands psa over without a copy; from here on the VARIANT owns the
    // array, and no separate SafeArrayDestroy may follow.
    v.vt = VT_ARRAY | vt;
    v.parray = psa;
    return v;
}

// Every element of b equals the one of a at the same place.
void ExpectSameElements(SAFEARRAY* a, SAFEARRAY* b)
{
    VARTYPE vt = VT_EMPTY, other = VT_EMPTY;
    // A failed ASSERT leaves only this helper, not the test that called it. These checks come
    // first because the loop below steps through both buffers with the type and element size they
    // establish.
    ASSERT_EQ(SafeArrayGetVartype(a, &vt), S_OK);
    ASSERT_EQ(SafeArrayGetVartype(b, &other), S_OK);
    ASSERT_EQ(vt, other);
    ASSERT_EQ(a->cbElements, b->cbElements);
    size_t count = 1;
    // The element count is the product over all dimensions: 2 by 3 gives 6. It is taken from a
    // alone and the bounds of b are not looked at, so the caller has to compare the bounds
    // beforehand.
    for (UINT d = 0; d < a->cDims; ++d) count *= a->rgsabound[d].cElements;
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        const auto* x = static_cast<const uint8_t*>(a->pvData) + i * a->cbElements;
        const auto* y = static_cast<const uint8_t*>(b->pvData) + i * b->cbElements;
        // A BSTR element is a pointer, which differs between two equal arrays, so the strings are
        // compared by byte length and content. That also covers characters after an embedded zero.
        if (vt == VT_BSTR) {
            BSTR s = *reinterpret_cast<const BSTR*>(x), t = *reinterpret_cast<const BSTR*>(y);
            ASSERT_EQ(SysStringByteLen(s), SysStringByteLen(t));
            EXPECT_EQ(std::memcmp(s, t, SysStringByteLen(s)), 0);
        } else if (vt == VT_VARIANT) {
            // Shallow copies, deliberately never cleared: whatever they point to still belongs to
            // the arrays.
            VARIANT v = *reinterpret_cast<const VARIANT*>(x), w = *reinterpret_cast<const VARIANT*>(y);
            EXPECT_EQ(VarCmp(&v, &w, 0, 0), VARCMP_EQ);
        } else {
            EXPECT_EQ(std::memcmp(x, y, a->cbElements), 0);
        }
    }
}

} // namespace

TEST_F(RpcTest, CallsCarryStringsAndArrays)
{
    StartServer();
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    LONG numbers[] = {1, 2, 3, 4};
    LPWSTR text = nullptr;
    LONG* reversed = nullptr;
    // The string and the numbers are each reversed into a block of their own, which the caller
    // frees with CoTaskMemFree. The numbers 1, 2, 3, 4 come back as 4, 3, 2, 1, and the non-ASCII
    // character moves to the front in one piece.
    ASSERT_EQ(test->Reverse(u"abc\u00e9", 4, numbers, &text, &reversed), S_OK);
    EXPECT_EQ(std::u16string(text), u"\u00e9cba");
    EXPECT_EQ(reversed[0], 4);
    EXPECT_EQ(reversed[3], 1);
    CoTaskMemFree(text);
    CoTaskMemFree(reversed);
    // A null string reaches the server as null.
    EXPECT_EQ(test->Reverse(nullptr, 0, nullptr, &text, &reversed), E_INVALIDARG);
    // text still held the address freed above, so null here shows that a failing call clears its
    // out pointers instead of leaving stale ones for the caller to free twice.
    EXPECT_EQ(text, nullptr);
    // A null out pointer is refused before anything is sent.
    EXPECT_EQ(test->Reverse(u"x", 0, nullptr, nullptr, &reversed), E_POINTER);
    // A BSTR keeps its length, embedded zeros included.
    CComBSTR in(3, u"a\0b");
    CComBSTR out;
    ASSERT_EQ(test->EchoBstr(in, &out), S_OK);
    // Length and View look at all three characters; a comparison up to the first zero would stop
    // after "a" and miss a lost tail.
    ASSERT_EQ(out.Length(), 3u);
    EXPECT_EQ(out.View(), in.View());
}

TEST_F(RpcTest, VariantsOfEveryTypeCross)
{
    StartServer();
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    DECIMAL dec{};
    VarDecFromR8(-12.375, &dec);
    CComVariant decimal;
    decimal.vt = VT_DECIMAL;
    decimal.decVal = dec;
    // A DECIMAL covers the whole VARIANT, and its reserved first word lies on top of vt. The
    // assignment above therefore overwrote the type with zero, and it has to be set a second time.
    decimal.vt = VT_DECIMAL;
    CComBSTR withZero(3, u"a\0b");
    CComVariant bstr;
    bstr.vt = VT_BSTR;
    // The VARIANT gets a string of its own, since both it and withZero free theirs at the end.
    bstr.bstrVal = withZero.Copy();
    CComVariant matrix;
    {
        // Each bound is a count and a lower bound, so the indexes run from 0 to 1 and from 5 to 7.
        // The uneven sizes and the lower bound of 5 would expose swapped dimensions or lost lower
        // bounds.
        SAFEARRAYBOUND bounds[] = {{2, 0}, {3, 5}};
        SAFEARRAY* psa = SafeArrayCreate(VT_I2, 2, bounds);
        // Filled straight through the storage with 0, 11, 22 up to 55, so that an element out of
        // place shows.
        auto* data = static_cast<SHORT*>(psa->pvData);
        for (int i = 0; i < 6; ++i) data[i] = SHORT(i * 11);
        matrix.vt = VT_ARRAY | VT_I2;
        matrix.parray = psa;
    }
    // An array type without an array. It has to arrive as a null pointer with its type kept, not
    // as an array of no elements.
    CComVariant nullArray;
    nullArray.vt = VT_ARRAY | VT_R8;
    nullArray.parray = nullptr;
    CComVariant nullValue;
    nullValue.vt = VT_NULL;
    // The order matters: the array of VARIANTs is at index 15, and the check after the loop reads
    // out[15] directly. A value inserted before it shifts that index.
    CComVariant values[] = {
        CComVariant(),
        nullValue,
        CComVariant(BYTE(200)),
        CComVariant(SHORT(-7)),
        CComVariant(LONG(-100000)),
        CComVariant(LONGLONG(1) << 40),
        CComVariant(ULONG(4000000000u)),
        CComVariant(3.5f),
        CComVariant(2.25),
        CComVariant(true),
        CComVariant(u"text"),
        bstr,
        decimal,
        SafeArrayOf(VT_I4, {CComVariant(LONG(1)), CComVariant(LONG(2))}),
        SafeArrayOf(VT_BSTR, {CComVariant(u"x"), CComVariant(u"yz")}),
        SafeArrayOf(VT_VARIANT, {CComVariant(LONG(5)), CComVariant(u"five")}),
        matrix,
        nullArray,
    };
    const DWORD count = DWORD(std::size(values));
    VARIANT* out = nullptr;
    ASSERT_EQ(test->EchoValues(count, values, &out), S_OK);
    ASSERT_NE(out, nullptr);
    for (DWORD i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out[i].vt, values[i].vt);
        if (values[i].vt & VT_ARRAY) {
            // Handled before anything asks for dimensions, because there is no array to ask.
            if (values[i].parray == nullptr) {
                EXPECT_EQ(out[i].parray, nullptr);
                continue;
            }
            ASSERT_NE(out[i].parray, nullptr);
            ASSERT_EQ(SafeArrayGetDim(out[i].parray), SafeArrayGetDim(values[i].parray));
            // SafeArrayGetLBound and SafeArrayGetUBound number dimensions from 1, hence the loop
            // from 1 up to and including the count.
            for (UINT d = 1; d <= SafeArrayGetDim(values[i].parray); ++d) {
                LONG a = 0, b = 0;
                SafeArrayGetLBound(out[i].parray, d, &a);
                SafeArrayGetLBound(values[i].parray, d, &b);
                EXPECT_EQ(a, b);
                SafeArrayGetUBound(out[i].parray, d, &a);
                SafeArrayGetUBound(values[i].parray, d, &b);
                EXPECT_EQ(a, b);
            }
            // Only now that the dimensions and bounds agree does one element count hold for both
            // arrays, as the helper assumes.
            ExpectSameElements(values[i].parray, out[i].parray);
            continue;
        }
        if (values[i].vt == VT_BSTR) {
            ASSERT_EQ(SysStringByteLen(out[i].bstrVal), SysStringByteLen(values[i].bstrVal));
            EXPECT_EQ(std::memcmp(out[i].bstrVal, values[i].bstrVal, SysStringByteLen(values[i].bstrVal)), 0);
            continue;
        }
        // VarCmp never calls two VT_NULL values equal; it answers VARCMP_NULL, which is the
        // expected result for that one entry.
        EXPECT_EQ(VarCmp(&out[i], &values[i], 0, 0), values[i].vt == VT_NULL ? VARCMP_NULL : VARCMP_EQ);
    }
    // The nested array of VARIANTs keeps its values.
    LONG index = 2;
    CComVariant second;
    ASSERT_EQ(SafeArrayGetElement(out[15].parray, &index, &second), S_OK);
    EXPECT_EQ(std::u16string(second.bstrVal), u"five");
    // Each VARIANT owns its string or array, so they are cleared one by one before the block that
    // holds them is freed.
    for (DWORD i = 0; i < count; ++i) VariantClear(&out[i]);
    CoTaskMemFree(out);

    // Nested deeper than a reader takes: refused before it is sent, and the
    // connection stays.
    CComVariant nested(LONG(1));
    // Each round wraps the previous value in another one-element array. With a limit of 3, for
    // instance, the result would be a LONG inside three arrays, four VARIANTs deep counting the
    // LONG's own.
    for (int level = 0; level < com::rpc::kMaxVariantDepth; ++level) nested = SafeArrayOf(VT_VARIANT, {nested});
    // out still has the address of the block freed above and must be reset before it is used
    // again.
    out = nullptr;
    EXPECT_EQ(test->EchoValues(1, &nested, &out), E_INVALIDARG);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(test->Ping(), S_OK);
}

TEST_F(RpcTest, OutInterfaceOfRequestedIidAndIdentity)
{
    StartServer();
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    CComPtr<IUnknown> child;
    ASSERT_EQ(test->CreateChild(IID_IConnectionPointContainer, &child.p), S_OK);
    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(child->QueryInterface(&container.p), S_OK);
    // CreateChild filled an IUnknown pointer with the interface that was asked for: querying for
    // that same interface yields the same address.
    EXPECT_EQ(static_cast<IUnknown*>(container.p), child.p);

    // One identity for every interface of an object.
    CComPtr<IRpcTest> asTest;
    ASSERT_EQ(child->QueryInterface(&asTest.p), S_OK);
    // COM promises equal pointers only for IID_IUnknown, so identities are compared through that
    // query and never through the interface pointers themselves.
    CComPtr<IUnknown> a, b;
    asTest->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
    container->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
    EXPECT_EQ(a.p, b.p);
    // and the same proxy when the object comes back through another call.
    CComPtr<IUnknown> back;
    ASSERT_EQ(test->Reflect(asTest, &back.p), S_OK);
    // What Reflect returns need not be the pointer that QueryInterface gives for IID_IUnknown, so
    // it is queried before the comparison.
    CComPtr<IUnknown> backIdentity;
    back->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&backIdentity));
    EXPECT_EQ(backIdentity.p, a.p);
}

TEST_F(RpcTest, InterfaceWithoutDescriptionCannotCross)
{
    StartServer();
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    CComPtr<IRpcTestInternal> internal;
    // The same refusal is expected on both ways to an interface: a query on an existing proxy, and
    // an out parameter that names the IID. Neither may leave a pointer behind, and the connection
    // must survive both.
    EXPECT_EQ(test->QueryInterface(&internal.p), E_NOINTERFACE);
    EXPECT_EQ(internal.p, nullptr);
    CComPtr<IUnknown> child;
    EXPECT_EQ(test->CreateChild(IID_IRpcTestInternal, &child.p), E_NOINTERFACE);
    EXPECT_EQ(child.p, nullptr);
    EXPECT_EQ(test->Ping(), S_OK);
}

TEST_F(RpcTest, ReferenceReturningHomeIsTheOriginalPointer)
{
    StartServer();
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    auto sink = CTestSink::Create();
    CComPtr<IUnknown> original;
    // The sink lives in this process, so the server sees it as a remote object. On the way back
    // the reference has to be resolved to the local object again, not wrapped in a proxy that
    // would call this process through the server.
    sink->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&original));
    CComPtr<IUnknown> back;
    ASSERT_EQ(test->Reflect(original, &back.p), S_OK);
    EXPECT_EQ(back.p, original.p);
    // Also inside a VARIANT.
    CComVariant value(original.p);
    VARIANT* out = nullptr;
    ASSERT_EQ(test->EchoValues(1, &value, &out), S_OK);
    EXPECT_EQ(out[0].vt, VT_UNKNOWN);
    EXPECT_EQ(out[0].punkVal, original.p);
    // Gives back the reference that the returned VARIANT holds on the sink.
    VariantClear(&out[0]);
    CoTaskMemFree(out);
}

TEST_F(RpcTest, ConnectionPointSinkGetsCallbacksFromServerThreads)
{
    StartServer();
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(test->QueryInterface(&container.p), S_OK);
    CComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(IID_IRpcTestSink, &point), S_OK);
    IID iid{};
    ASSERT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, IID_IRpcTestSink);
    auto sink = CTestSink::Create();
    DWORD cookie = 0;
    // The cast picks one interface, because the sink implements several, IAdviseSink among them,
    // and each has its own IUnknown base.
    ASSERT_EQ(point->Advise(static_cast<IRpcTestSink*>(sink), &cookie), S_OK);
    EXPECT_NE(cookie, 0u);

    ASSERT_EQ(test->FireLater(5), S_OK);
    // Events arrive on other threads and may come after FireLater has returned, so the count is
    // waited for rather than read at once.
    EXPECT_TRUE(sink->WaitFor([](CTestSink& s) { return s.m_events == 5; }));
    EXPECT_EQ(sink->m_text, u"from a server thread");
    // Free-threaded sinks are called on the exporter's threads.
    for (DWORD thread : sink->m_threads) EXPECT_NE(thread, GetCurrentThreadId());

    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    // A cookie is good for one Unadvise; the second finds no connection, which shows that the
    // first really removed it.
    EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
}

TEST_F(RpcTest, AdviseSinkGetsGlobalBlock)
{
    StartServer();
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    CComPtr<IDataObject> data;
    ASSERT_EQ(test->QueryInterface(&data.p), S_OK);
    auto sink = CTestSink::Create();
    FORMATETC format{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    DWORD connection = 0;
    ASSERT_EQ(data->DAdvise(&format, 0, static_cast<IAdviseSink*>(sink), &connection), S_OK);
    ASSERT_EQ(test->SendData(100000), S_OK);
    // Waiting for the block to be counted comes first, since m_format and m_block are filled by a
    // callback on another thread.
    ASSERT_TRUE(sink->WaitFor([](CTestSink& s) { return s.m_blocks == 1; }));
    EXPECT_EQ(sink->m_format, CF_TEXT);
    ASSERT_EQ(sink->m_block.size(), 100000u);
    // Samples every 997th byte of a pattern that repeats after 251. The byte at 997, for example,
    // has to be 244, as 997 is 3 times 251 plus 244; a shifted or repeated piece of the block
    // would not match.
    for (size_t i = 0; i < sink->m_block.size(); i += 997) EXPECT_EQ(sink->m_block[i], uint8_t(i % 251));

    // A medium the server hands out becomes the caller's own block.
    STGMEDIUM medium{};
    ASSERT_EQ(data->GetData(&format, &medium), S_OK);
    ASSERT_EQ(medium.tymed, DWORD(TYMED_HGLOBAL));
    EXPECT_STREQ(static_cast<const char*>(GlobalLock(medium.hGlobal)), "text");
    GlobalUnlock(medium.hGlobal);
    // The block belongs to this process now, so it is unlocked and freed here with no further call
    // to the server.
    GlobalFree(medium.hGlobal);
    format.cfFormat = CF_BITMAP;
    EXPECT_EQ(data->QueryGetData(&format), DV_E_FORMATETC);
}

TEST_F(RpcTest, CallAfterServerDiedAnswersDisconnected)
{
    CServer server = StartServer();
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    ::kill(server.pid, SIGKILL);
    ::waitpid(server.pid, nullptr, 0);
    // waitpid has returned by now, so the process is certainly gone. After the signal alone, this
    // call could still have reached a server that was running.
    EXPECT_EQ(test->Ping(), RPC_E_DISCONNECTED);
    // Starting from 7 makes the zero below meaningful: the proxy clears the count even when the
    // call fails.
    DWORD count = 7, waiting = 7;
    EXPECT_EQ(test->GetLiveObjects(&count, &waiting), RPC_E_DISCONNECTED);
    EXPECT_EQ(count, 0u);
}

TEST_F(RpcTest, DisconnectedObjectAnswersDisconnected)
{
    StartServer();
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    CComPtr<IUnknown> child;
    ASSERT_EQ(test->CreateChild(IID_IRpcTest, &child.p), S_OK);
    CComPtr<IRpcTest> childTest;
    ASSERT_EQ(child->QueryInterface(&childTest.p), S_OK);
    // The object is cut off by a call made on itself. That call must still get its answer; only
    // the next one meets a disconnected object.
    ASSERT_EQ(childTest->Disconnect(), S_OK);
    EXPECT_EQ(childTest->Ping(), RPC_E_DISCONNECTED);
    // The server let go of it; other objects go on.
    EXPECT_EQ(test->WaitLiveObjects(0, 5000), S_OK);
    EXPECT_EQ(test->Ping(), S_OK);
}

TEST_F(RpcTest, KilledClientsReferencesAreReleased)
{
    StartServer();
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    CServer client = Spawn("rpc_test_client", {"hold", "5"});
    // "ready" is awaited before counting, so that the client's objects exist by then.
    ASSERT_EQ(ReadLine(client), "ready");
    DWORD live = 0, waiting = 0;
    ASSERT_EQ(test->GetLiveObjects(&live, &waiting), S_OK);
    EXPECT_EQ(live, 5u);
    ::kill(client.pid, SIGKILL);
    // A killed process sends no releases, so the server has to drop the five references by itself
    // once the client is gone.
    EXPECT_EQ(test->WaitLiveObjects(0, 5000), S_OK);
}

TEST_F(RpcTest, SocketsOfKilledClientsAreClosed)
{
    CServer server = StartServer();
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    ASSERT_EQ(test->Ping(), S_OK);
    // Counts the server's open sockets from outside, through the links in its /proc folder.
    const auto sockets = [&] {
        int count = 0;
        const std::string folder = "/proc/" + std::to_string(server.pid) + "/fd";
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::error_code error;
            // A descriptor may close between the listing and this read. The error code keeps that
            // from throwing, and the empty path that results counts as no socket. rfind from
            // position 0 tests the prefix only.
            count += std::filesystem::read_symlink(entry.path(), error).string().rfind("socket:", 0) == 0;
        }
        return count;
    };
    // Taken after a Ping, so this test's own connection is already part of the figure.
    const int before = sockets();
    // Clients called back from one long-lived server thread, killed in
    // waves: nothing of theirs stays open in the server.
    for (int wave = 0; wave < 10; ++wave) {
        std::vector<CServer> clients;
        for (int i = 0; i < 10; ++i) clients.push_back(Spawn("rpc_test_client", {"sink", "1"}));
        // The whole wave is connected before the first client is killed, so ten clients vanish
        // nearly together.
        for (const CServer& client : clients) ASSERT_EQ(ReadLine(client), "ready");
        for (const CServer& client : clients) ::kill(client.pid, SIGKILL);
    }
    // The server notices the ends in its own time, hence the wait. With 100 clients in all, even
    // one socket left behind by each would stand far above the starting count.
    EXPECT_TRUE(WaitUntil([&] { return sockets() <= before; })) << sockets() << " sockets, " << before << " before";
    EXPECT_EQ(test->Ping(), S_OK);
}

TEST_F(RpcTest, ClientEndsCleanlyWhileCalledBack)
{
    StartServer();
    // Each client lets go, uninitialises and returns from main while the
    // server still calls its sink: the process exits with its own code.
    for (int run = 0; run < 40; ++run) {
        CServer client = Spawn("rpc_test_client", {"flood", "100"});
        int status = 0;
        ASSERT_EQ(::waitpid(client.pid, &status, 0), client.pid);
        // This client has been waited for and its pipes are closed right here, so its entry, the
        // last one, comes off the fixture's list; its process id may soon belong to another
        // process.
        m_servers.pop_back();
        ::close(client.in);
        ::close(client.out);
        // A crash on the way out shows as a signal, not an exit code, so both are checked. The end
        // races with incoming callbacks, which is why one run would prove little.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "run " << run << ": " << (WIFSIGNALED(status) ? "signal " : "exit code ")
            << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    }
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    EXPECT_EQ(test->Ping(), S_OK);
}

TEST_F(RpcTest, ReleaseTakesEffectBeforeTheCallsMadeAfterIt)
{
    StartServer();
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    // From a thread with lanes (this one) and from pool threads, whose
    // calls and releases share the connection.
    const auto rounds = [&](int count) {
        // Returns the number of rounds in which the released child was still alive at the next
        // call, or -1 when a call failed. A result of 0 therefore means that all calls worked and
        // no release was overtaken.
        int stillLive = 0;
        for (int i = 0; i < count; ++i) {
            CComPtr<IUnknown> child;
            if (test->CreateChild(IID_IRpcTest, &child.p) != S_OK) return -1;
            // Released explicitly: at the end of the scope it would come after the count is asked
            // for, and the order under test would be lost.
            child.Release();
            DWORD live = 0, waiting = 0;
            if (test->GetLiveObjects(&live, &waiting) != S_OK) return -1;
            stillLive += live != 0;
        }
        return stillLive;
    };
    EXPECT_EQ(rounds(1000), 0);
    auto sink = CTestSink::Create();
    // Starts at -1, so the test fails if the event never comes.
    int fromPool = -1;
    // Runs the rounds inside a callback, on a pool thread. The lambda writes to a local of this
    // test, so CallBack must not return before the event has been handled.
    sink->m_onEvent = [&] { fromPool = rounds(200); };
    ASSERT_EQ(test->CallBack(sink, 1), S_OK);
    EXPECT_EQ(fromPool, 0);
}

TEST_F(RpcTest, MemoryOfLargeCallsIsGivenBack)
{
    CServer server = StartServer();
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    ASSERT_EQ(test->Ping(), S_OK);
    // Measured after a first call, so that connection setup is not counted as growth.
    const long before = ProcessStatus(server.pid, "VmRSS");
    ASSERT_GT(before, 0);
    // 40 calls of 6 MiB of names each, from 8 threads at once.
    const std::u16string name(1 << 20, u'n');
    // One string of 2 MiB, used three times, makes up the 6 MiB. The casts only satisfy the
    // parameter type; all threads read the same text.
    LPOLESTR names[3] = {const_cast<LPOLESTR>(name.c_str()), const_cast<LPOLESTR>(name.c_str()),
                         const_cast<LPOLESTR>(name.c_str())};
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            CComPtr<IDispatch> dispatch;
            if (SUCCEEDED(test->QueryInterface(&dispatch.p)))
                for (int i = 0; i < 5; ++i) {
                    DISPID ids[3] = {};
                    // DISP_E_UNKNOWNNAME is the success here: the server has received the names,
                    // looked them up and answered. Any transport error leaves the total below 40.
                    answered += dispatch->GetIDsOfNames(IID_NULL, names, 3, 0, ids) == DISP_E_UNKNOWNNAME;
                }
            CoUninitialize();
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(answered.load(), 40);
    // The server's memory comes back near where it started (in kB). A
    // sanitizer's allocator keeps freed memory on its own terms.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_TRUE(WaitUntil([&] { return ProcessStatus(server.pid, "VmRSS") <= before * 6 / 5 + 4096; }))
        << ProcessStatus(server.pid, "VmRSS") << " kB, " << before << " kB before";
#endif
    EXPECT_EQ(test->Ping(), S_OK);
}

TEST_F(RpcTest, CallOfOneHundredMegabytesIsServed)
{
    // What one AddItems of a million items weighs; the server's incoming
    // budget is left at its default.
    StartServer();
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(test->QueryInterface(&dispatch.p), S_OK);
    // 50 Mi characters of two bytes each make 100 MiB in a single name.
    const std::u16string name(50u << 20, u'n');
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name.c_str())};
    DISPID ids[1] = {};
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(test->Ping(), S_OK);
}

TEST_F(RpcTest, FreeThreadedObjectsTakeCallsConcurrently)
{
    StartServer();
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    CComPtr<IUnknown> child;
    ASSERT_EQ(test->CreateChild(IID_IRpcTest, &child.p), S_OK);
    CComPtr<IRpcTest> childTest;
    ASSERT_EQ(child->QueryInterface(&childTest.p), S_OK);
    // The first call waits in the server until the second one has run.
    HRESULT waited = E_FAIL;
    // waited is written by the other thread and may be read only after the join.
    std::thread waiter([&] { waited = test->WaitLiveObjects(0, 10000); });
    DWORD live = 0, waiting = 0;
    // Disconnect must not be sent before the server reports a waiting call; otherwise the first
    // call might find the count at 0 already and prove nothing about concurrency. This polling
    // itself needs a server that answers while another call is blocked.
    EXPECT_TRUE(WaitUntil([&] { return test->GetLiveObjects(&live, &waiting) == S_OK && waiting != 0; }));
    EXPECT_EQ(childTest->Disconnect(), S_OK);
    waiter.join();
    EXPECT_EQ(waited, S_OK);
}

TEST_F(RpcTest, ReferenceHandedOnToAThirdProcessKeepsItsIdentity)
{
    CServer first = StartServer();
    CComPtr<IRpcTest> one = Activate();
    ASSERT_TRUE(one);
    // The first server hidden, the next activation reaches a second one.
    ASSERT_EQ(Command(first, "suspend"), "ok");
    StartServer();
    CComPtr<IRpcTest> two = Activate();
    ASSERT_TRUE(two);
    DWORD a = 0, b = 0;
    one->GetProcessId(&a);
    two->GetProcessId(&b);
    // Different process ids prove that the objects live in two servers; with one server, the rest
    // would test nothing new.
    ASSERT_NE(a, b);
    // The first server gets the second's object and gives it back.
    CComPtr<IUnknown> back;
    ASSERT_EQ(one->Reflect(two, &back.p), S_OK);
    CComPtr<IUnknown> identity, backIdentity;
    two->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    back->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&backIdentity));
    EXPECT_EQ(identity.p, backIdentity.p);
    // The references that came back are given up first, and the Ping then shows that this did not
    // take away the one two still holds.
    back.Release();
    backIdentity.Release();
    EXPECT_EQ(two->Ping(), S_OK);
}

TEST_F(RpcTest, DispatchInvokeCarriesReferencesResultsAndExceptions)
{
    StartServer();
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(test->QueryInterface(&dispatch.p), S_OK);

    LPOLESTR names[] = {const_cast<LPOLESTR>(u"Add"), const_cast<LPOLESTR>(u"Fail")};
    DISPID ids[2] = {};
    ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 2, 0, ids), S_OK);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], 2);

    LONG b = 30;
    // Arguments stand in reverse order, as IDispatch requires: args[1] is the first parameter, 12,
    // and args[0] the second, a reference to b with 30, which makes 42.
    VARIANT args[2];
    args[0].vt = VT_BYREF | VT_I4;
    args[0].plVal = &b;
    args[1].vt = VT_I4;
    args[1].lVal = 12;
    DISPPARAMS params{args, nullptr, 2, 0};
    CComVariant result;
    EXPECT_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 42);
    EXPECT_EQ(b, 100); // written back through the reference

    // A wrong argument names its position; an exception crosses with its texts.
    args[1].vt = VT_R8;
    args[1].dblVal = 1;
    UINT argErr = 99;
    EXPECT_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, &argErr),
              DISP_E_TYPEMISMATCH);
    // The position is the index in the args array, not the place in the parameter list: the first
    // parameter is wrong, and it sits at index 1.
    EXPECT_EQ(argErr, 1u);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXCEPINFO info{};
    EXPECT_EQ(dispatch->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, &info, nullptr), DISP_E_EXCEPTION);
    EXPECT_EQ(info.scode, E_FAIL);
    ASSERT_NE(info.bstrDescription, nullptr);
    EXPECT_EQ(std::u16string(info.bstrDescription), u"it failed");
    // The caller owns the exception's strings. SysFreeString accepts null, so texts that were not
    // set need no check.
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
}

TEST_F(RpcTest, CallThatMemoryCannotBeHadForFailsAloneWithOutOfMemory)
{
    // The server's buffers and call memory cannot have blocks above 3 MiB.
    constexpr size_t kCeiling = 3 << 20;
    CServer server = StartServer(false, {"-fail-alloc-above", std::to_string(kCeiling)});
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    // A second client with a connection and an object of its own, used after each failure to see
    // whether others are affected.
    com::rpc::test::CRawPeer other(PublisherSocket());
    ASSERT_TRUE(other.Hello());
    const uint64_t otherObject = com::rpc::test::CreateTestObject(other);
    const auto reverse = [&](size_t chars) {
        const std::u16string text(chars, u'x');
        LPWSTR reversed = nullptr;
        LONG* numbers = nullptr;
        const HRESULT hr = test->Reverse(text.c_str(), 0, nullptr, &reversed, &numbers);
        CoTaskMemFree(reversed);
        CoTaskMemFree(numbers);
        return hr;
    };
    // Only for calls that are expected to fail, since it checks that no values come back and would
    // not free them.
    const auto echo = [&](size_t count) {
        std::vector<VARIANT> values(count);
        for (VARIANT& v : values) {
            v.vt = VT_I4;
            v.lVal = 7;
        }
        VARIANT* out = nullptr;
        const HRESULT hr = test->EchoValues(DWORD(count), values.data(), &out);
        EXPECT_EQ(out, nullptr);
        return hr;
    };
    // Each case hits the bound at a different stage: receiving the request, writing the reply, and
    // unpacking values that are far larger in memory than on the wire.
    const struct {
        const char* name;
        std::function<HRESULT()> call;
    } cases[] = {
        {"its request", [&] { return reverse(2 << 20); }}, // a frame of 4 MiB
        {"its reply", [&] { return reverse(5 << 18); }},   // 2.5 MiB that grows past the bound as it is written
        {"its values", [&] { return echo(200000); }},      // 1.2 MB on the wire, 4.8 MB read out
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), E_OUTOFMEMORY);
        // The connection, the process and other clients go on.
        DWORD pid = 0;
        EXPECT_EQ(test->GetProcessId(&pid), S_OK);
        // The same process id as at the start shows that the server survived and was not replaced
        // by a new one.
        EXPECT_EQ(pid_t(pid), server.pid);
        const std::vector<uint8_t> reply = other.Call(otherObject, IID_IRpcTest, com::rpc::test::kPingSlot, {});
        EXPECT_EQ(com::rpc::test::At<int32_t>(reply, 0), S_OK);
    }
    // Smaller calls are served as before.
    EXPECT_EQ(reverse(1 << 18), S_OK);
    // A caller out of memory for its request fails that call alone too.
    com::rpc::FailAllocationsAbove(kCeiling);
    EXPECT_EQ(reverse(2 << 20), E_OUTOFMEMORY);
    // The bound applies to this whole process, so it has to be lifted again before the next call
    // and the tests that follow.
    com::rpc::FailAllocationsAbove(SIZE_MAX);
    EXPECT_EQ(test->Ping(), S_OK);
}
