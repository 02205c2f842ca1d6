// A group's DA 1.0 data path in this process: IDataObject advise
// connections and their streams, format checks, and IOPCAsyncIO whose
// completions arrive as streams of the connection's format.
#include "ServerToolkit/RuntimeLIB/tests/support/DATestSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/IOTestSupport.h"

namespace {

using da::CStreamSink;
using da::kClearCounters;
using da::kStatusCalls;
using Stream = CStreamSink::CStream;

// The fixture replaces the base's server with one created after the CreateCounters setting is
// written, because the tests add the runtime's own counters as their items. A test opens stream
// connections on a group, adds items, then waits on the sinks for a stream that matches a
// predicate and checks the fields at fixed byte offsets.
class DataAdviseTest : public da::DAServerTest {
protected:
    DataAdviseTest()
    {
        // The pointer has to be empty before its address goes to CreateInstance: CComPtr's
        // operator& does not release what it still holds.
        m_server.Release();
        rt::WriteSetting(u"CreateCounters", 1);
        EXPECT_EQ(COPCServer::CreateInstance(&m_server), S_OK);
    }

    // Registering a name again gives the same id, so these ids match those of other code that
    // registers the same names. They are not fixed numbers, hence the lookup at run time.
    const UINT m_data = RegisterClipboardFormatW(u"OPCSTMFORMATDATA");
    const UINT m_dataTime = RegisterClipboardFormatW(u"OPCSTMFORMATDATATIME");
    const UINT m_writeComplete = RegisterClipboardFormatW(u"OPCSTMFORMATWRITECOMPLETE");
};

// Both sinks are connected before the items are added, so that one group has to deliver the same
// items in two formats. The layout checked is a 20-byte group header, then one header per item,
// then the values.
TEST_F(DataAdviseTest, EverySinkGetsAllActiveItemsInItsFormat)
{
    CAdded added = Add(u"G", 10);
    CStreamSink* timed = nullptr;
    CStreamSink* plain = nullptr;
    DWORD first = 0, second = 0;
    auto holdTimed = da::AdviseStream(added.group, m_dataTime, &timed, &first);
    auto holdPlain = da::AdviseStream(added.group, m_data, &plain, &second);
    EXPECT_NE(first, second);
    // Client handles 1 and 2 are active and 3 is not, so a stream that wrongly held the third item
    // would show in the count or in the handle sum below.
    da::CItems items(added.group, {{kStatusCalls, TRUE, 1}, {kClearCounters, TRUE, 2}, {kStatusCalls, FALSE, 3}});

    // Two active items (the write-only one has no value but is active).
    const auto twoItems = [](const Stream& s) { return s.At32(4) == 2 && s.TransactionId() == 0; };
    Stream stream;
    // The predicate passes over streams with another item count and those that answer a
    // transaction; plain subscription data has transaction 0.
    ASSERT_TRUE(timed->WaitFor(twoItems, &stream));
    EXPECT_EQ(stream.format, m_dataTime);
    EXPECT_EQ(stream.At32(0), stream.bytes.size());
    EXPECT_EQ(stream.At32(8), 7u); // the group's client handle
    // The client handles are the first field of the item headers at 20 and 40. Their sum is 1 + 2
    // = 3 in whichever order the items come; with the inactive item it would be 4 or 5.
    EXPECT_EQ(stream.At32(20) + stream.At32(40), 3u);
    EXPECT_EQ(stream.At32(24), 60u); // first value after two 20-byte headers
    // Kept aside because the next wait overwrites the stream, and both the plain stream and
    // GetData are measured against it.
    const size_t timedSize = stream.bytes.size();
    ASSERT_TRUE(plain->WaitFor(twoItems, &stream));
    // The group header and two short item headers: 20 + 2 * 12 = 44.
    EXPECT_EQ(stream.At32(24), 44u); // 12-byte headers
    // An item header without its time is 20 - 12 = 8 bytes shorter, so two items save 16 bytes.
    EXPECT_EQ(stream.bytes.size(), timedSize - 2 * 8);

    // GetData gives the same now that data was delivered.
    CComQIPtr<IDataObject> data(added.group);
    FORMATETC format = da::StreamFormat(m_dataTime);
    STGMEDIUM medium{};
    ASSERT_EQ(data->GetData(&format, &medium), S_OK);
    EXPECT_EQ(GlobalSize(medium.hGlobal), timedSize);
    ReleaseStgMedium(&medium);

    // No more streams once unadvised; a second unadvise has nothing to cut.
    EXPECT_EQ(data->DUnadvise(first), S_OK);
    EXPECT_EQ(data->DUnadvise(first), OLE_E_NOCONNECTION);
    // Zero is refused in the same way, although the second sink's connection still stands.
    EXPECT_EQ(data->DUnadvise(0), OLE_E_NOCONNECTION);
}

// The same format is asked for before and after the first delivery to show that GetData depends on
// delivered data. Only after that do the bad formats follow, so that their errors come from the
// format and not from missing data.
TEST_F(DataAdviseTest, FormatChecks)
{
    CAdded added = Add(u"G", 10);
    CComQIPtr<IDataObject> data(added.group);
    ASSERT_TRUE(data);
    CComPtr<IUnknown> again;
    ASSERT_EQ(added.group->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(CComQIPtr<IDataObject>(again).p, data.p); // one tear-off per group

    STGMEDIUM medium{};
    FORMATETC format = da::StreamFormat(m_dataTime);
    EXPECT_EQ(data->GetData(&format, &medium), DV_E_FORMATETC); // nothing delivered yet
    EXPECT_EQ(data->QueryGetData(&format), DV_E_FORMATETC);

    CStreamSink* sink = nullptr;
    DWORD connection = 0;
    auto hold = da::AdviseStream(added.group, m_dataTime, &sink, &connection);
    da::CItems items(added.group, {{kStatusCalls, TRUE, 1}});
    // Any stream will do: the wait only makes sure that data was delivered, which turns the
    // earlier DV_E_FORMATETC into S_OK.
    ASSERT_TRUE(sink->WaitFor([](const Stream&) { return true; }));
    EXPECT_EQ(data->QueryGetData(&format), S_OK);

    DVTARGETDEVICE device{};
    // The first five rows each spoil one field: the medium, the index (0 in place of -1), the
    // target device, the aspect, and the format, which is registered but not for data. The last
    // row names a format that is not an OPC one.
    const struct {
        FORMATETC format;
        HRESULT hr;
    } cases[] = {
        {{CLIPFORMAT(m_dataTime), nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM}, DV_E_TYMED},
        {{CLIPFORMAT(m_dataTime), nullptr, DVASPECT_CONTENT, 0, TYMED_HGLOBAL}, DV_E_LINDEX},
        {{CLIPFORMAT(m_dataTime), &device, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}, DV_E_FORMATETC},
        {{CLIPFORMAT(m_dataTime), nullptr, 2, -1, TYMED_HGLOBAL}, DV_E_FORMATETC},
        {{CLIPFORMAT(m_writeComplete), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}, DV_E_FORMATETC},
        {{CLIPFORMAT(1), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}, DV_E_FORMATETC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hr);
        FORMATETC asked = c.format;
        EXPECT_EQ(data->GetData(&asked, &medium), c.hr);
    }
    FORMATETC writeComplete = da::StreamFormat(m_writeComplete);
    EXPECT_EQ(data->QueryGetData(&writeComplete), DV_E_FORMATETC);
    FORMATETC canonical{};
    // The write-complete format cannot be fetched, yet this call still answers: it hands the
    // format back and says that it is its own canonical form.
    EXPECT_EQ(data->GetCanonicalFormatEtc(&writeComplete, &canonical), DATA_S_SAMEFORMATETC);
    EXPECT_EQ(canonical.cfFormat, m_writeComplete);
    EXPECT_EQ(data->SetData(&format, &medium, FALSE), E_NOTIMPL);
    IEnumFORMATETC* formats = nullptr;
    EXPECT_EQ(data->EnumFormatEtc(DATADIR_GET, &formats), E_NOTIMPL);
    // 3 is neither DATADIR_GET nor DATADIR_SET, so the argument is refused before the answer that
    // enumeration is not implemented.
    EXPECT_EQ(data->EnumFormatEtc(3, &formats), E_INVALIDARG);

    // The enumerator of connections: one record.
    CComPtr<IEnumSTATDATA> connections;
    ASSERT_EQ(data->EnumDAdvise(&connections), S_OK);
    STATDATA records[2] = {};
    ULONG fetched = 0;
    // Two records are asked for and one exists, so Next gives S_FALSE with a count of 1.
    EXPECT_EQ(connections->Next(2, records, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(records[0].dwConnection, connection);
    // The enumerator hands out a reference with the record, and the caller has to release it.
    records[0].pAdvSink->Release();

    ASSERT_EQ(m_server->RemoveGroup(added.handle, TRUE), S_OK);
    // The data object is still held here and outlives its group's removal; it then answers E_FAIL
    // and no longer a format error.
    EXPECT_EQ(data->QueryGetData(&format), E_FAIL);
}

// Two connections on one group keep the completions apart: reads and refreshes arrive on the
// data-with-time connection, writes on the write-complete one. The transaction id returned by the
// call picks its completion out of the streams.
TEST_F(DataAdviseTest, AsyncIOCompletesAsStreams)
{
    CAdded added = Add(u"G", 10);
    CStreamSink* reads = nullptr;
    CStreamSink* writes = nullptr;
    DWORD readConnection = 0, writeConnection = 0;
    auto holdReads = da::AdviseStream(added.group, m_dataTime, &reads, &readConnection);
    auto holdWrites = da::AdviseStream(added.group, m_writeComplete, &writes, &writeConnection);
    da::CItems items(added.group, {{kStatusCalls, TRUE, 1}, {kClearCounters, TRUE, 2}});
    CComQIPtr<IOPCAsyncIO> io(added.group);
    ASSERT_TRUE(io);
    CComPtr<IUnknown> again;
    ASSERT_EQ(added.group->QueryInterface(IID_IOPCAsyncIO, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(CComQIPtr<IOPCAsyncIO>(again).p, io.p);

    // A read with one invalid handle is accepted; its stream has the rest.
    OPCHANDLE handles[2] = {items[0], 0xDEAD};
    DWORD transaction = 0;
    HRESULT* errors = nullptr;
    ASSERT_EQ(io->Read(readConnection, OPC_DS_DEVICE, 2, handles, &transaction, &errors), S_OK);
    EXPECT_EQ(errors[0], S_OK);
    EXPECT_EQ(errors[1], OPC_E_INVALIDHANDLE);
    CoTaskMemFree(errors);
    // Subscription streams carry transaction 0, so a completion needs another id to be told from
    // them.
    EXPECT_NE(transaction, 0u);
    Stream stream;
    ASSERT_TRUE(reads->WaitFor([&](const Stream& s) { return s.TransactionId() == transaction; }, &stream));
    EXPECT_EQ(stream.At32(4), 1u);
    // The one item left is items[0], known by its client handle 1.
    EXPECT_EQ(stream.At32(20), 1u);
    EXPECT_EQ(stream.At32(16), 0u); // status

    // Writes complete on the write-complete connection: 16 + 8 per item.
    CComVariant values[2] = {CComVariant(LONG(1)), CComVariant(LONG(1))};
    // The order is the reverse of the adding order: the write-only item comes first and succeeds,
    // the status counter second and is refused.
    OPCHANDLE written[2] = {items[1], items[0]};
    ASSERT_EQ(io->Write(writeConnection, 2, written, values, &transaction, &errors), S_OK);
    CoTaskMemFree(errors);
    // A write-complete stream has its own layout: the item count is at 0 and the transaction at 8.
    ASSERT_TRUE(writes->WaitFor([&](const Stream& s) { return s.At32(8) == transaction; }, &stream));
    // 16 + 2 * 8 = 32 bytes. Each item has a client handle and then its result, so the first pair
    // is at 16 and 20 and the second item's result is at 28.
    ASSERT_EQ(stream.bytes.size(), 32u);
    EXPECT_EQ(stream.At32(0), 2u);
    EXPECT_EQ(stream.At32(16), 2u);
    EXPECT_EQ(stream.At32(20), 0u);
    EXPECT_EQ(stream.At32(28), DWORD(OPC_E_BADRIGHTS));

    // Each kind wants its own format of connection.
    EXPECT_EQ(io->Read(writeConnection, OPC_DS_CACHE, 1, handles, &transaction, &errors), CONNECT_E_NOCONNECTION);
    // The variable still held the address freed after the write, so null here shows that the
    // failed call set it.
    EXPECT_EQ(errors, nullptr);
    EXPECT_EQ(io->Write(readConnection, 1, handles, values, &transaction, &errors), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(io->Refresh(12345, OPC_DS_CACHE, &transaction), CONNECT_E_NOCONNECTION);

    ASSERT_EQ(io->Refresh(readConnection, OPC_DS_CACHE, &transaction), S_OK);
    ASSERT_TRUE(reads->WaitFor([&](const Stream& s) { return s.TransactionId() == transaction; }, &stream));
    // Unlike the read above, a refresh names no items; the write-only one counts too, as it is
    // active.
    EXPECT_EQ(stream.At32(4), 2u);              // both active items
    EXPECT_EQ(io->Cancel(transaction), E_FAIL); // already run
}

} // namespace
