// The DA 1.0 streams byte by byte: the 32-bit layout their readers expect,
// whatever the sizes of our own structures, and no address in them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ServerToolkit/RuntimeLIB/DA/OPCDataStream.h"
#include "ServerToolkit/RuntimeLIB/DA/OPCRecordHelpers.h"
#include "platform/com/oleaut/ComVariant.h"
#include "platform/opc/OpcError.h"
#include "platform/testsupport/CTestStateDir.h"
#include "platform/win/WinMemory.h"

namespace {

// Copies the bytes out because the vector's data need not be aligned for a DWORD at that offset.
// There is no bounds check: offset + 4 must lie within the stream.
DWORD At32(const std::vector<BYTE>& bytes, size_t offset)
{
    DWORD value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// The same for two bytes, used for qualities, variant types and array dimensions.
WORD At16(const std::vector<BYTE>& bytes, size_t offset)
{
    WORD value = 0;
    std::memcpy(&value, bytes.data() + offset, 2);
    return value;
}

class DataStreamTest : public ::testing::Test {
protected:
    // Members are constructed before this body runs, so the state directory is in place when the
    // formats are registered.
    DataStreamTest() { RegisterStreamFormats(); }

    test::CTestStateDir m_stateDir; // the format table lives there, whatever ran before

    // The stream of format over the two items VT_I4 5 and "abc".
    std::vector<BYTE> Build(UINT format, HRESULT status = S_OK, WORD secondQuality = OPC_QUALITY_GOOD)
    {
        // The values are set anew on each call, so a test may build several streams. The call's
        // result stays in m_hr, and a failure gives an empty vector.
        m_values[0] = CComVariant(LONG(5));
        m_values[1] = CComVariant(u"abc");
        m_qualities[1] = secondQuality;
        CStreamBatch batch;
        batch.groupHandle = 7;
        batch.transactionId = 9;
        batch.status = status;
        batch.count = 2;
        batch.clientHandles = m_handles;
        batch.timeStamps = m_times;
        batch.qualities = m_qualities;
        batch.values = m_values;
        batch.errors = m_errors;
        STGMEDIUM medium{};
        // The first flag has the call allocate the block; CallersBlockMustHoldTheStream passes
        // false and brings its own.
        m_hr = BuildDataStream(format, batch, &medium, true, true);
        if (FAILED(m_hr)) return {};
        EXPECT_EQ(medium.tymed, DWORD(TYMED_HGLOBAL));
        EXPECT_EQ(medium.pUnkForRelease, nullptr);
        const auto* bytes = static_cast<const BYTE*>(GlobalLock(medium.hGlobal));
        // The length is that of the allocated block, so the size checks in the tests also show
        // that nothing is allocated beyond the stream.
        std::vector<BYTE> stream(bytes, bytes + GlobalSize(medium.hGlobal));
        GlobalUnlock(medium.hGlobal);
        // With no pUnkForRelease, the receiver of the medium frees the handle itself.
        GlobalFree(medium.hGlobal);
        return stream;
    }

    OPCHANDLE m_handles[2] = {11, 12};
    // Every byte of the first time differs, so swapped halves or bytes would show.
    FILETIME m_times[2] = {{0x01020304, 0x05060708}, {1, 2}};
    WORD m_qualities[2] = {OPC_QUALITY_GOOD, OPC_QUALITY_GOOD};
    CComVariant m_values[2];
    // The second item's error shows only in the write-complete stream; DataTimeLayout still
    // expects a status of 0 with it.
    HRESULT m_errors[2] = {S_OK, OPC_E_BADRIGHTS};
    HRESULT m_hr = E_FAIL;
};

TEST_F(DataStreamTest, DataTimeLayout)
{
    std::vector<BYTE> stream = Build(DataTimeFormatId);
    // 20 bytes of group header, two item headers of 20, then 16 bytes for the number and 28 for
    // the string: 104.
    ASSERT_EQ(stream.size(), 104u);
    EXPECT_EQ(At32(stream, 0), 104u); // dwSize
    EXPECT_EQ(At32(stream, 4), 2u);   // dwItemCount
    EXPECT_EQ(At32(stream, 8), 7u);   // hClientGroup
    EXPECT_EQ(At32(stream, 12), 9u);  // dwTransactionID
    EXPECT_EQ(At32(stream, 16), 0u);  // hrStatus
    // Item headers of 20 bytes.
    EXPECT_EQ(At32(stream, 20), 11u);
    // Offsets count from the start of the stream: 20 + 2 * 20 = 60 for the first value, and 60 +
    // 16 = 76 for the second.
    EXPECT_EQ(At32(stream, 24), 60u);
    EXPECT_EQ(At16(stream, 28), OPC_QUALITY_GOOD);
    EXPECT_EQ(At16(stream, 30), 0);
    EXPECT_EQ(At32(stream, 32), 0x01020304u);
    EXPECT_EQ(At32(stream, 36), 0x05060708u);
    EXPECT_EQ(At32(stream, 40), 12u);
    EXPECT_EQ(At32(stream, 44), 76u);
    // VT_I4 5: type, three zero words, the value in eight bytes.
    const BYTE first[16] = {VT_I4, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(stream.data() + 60, first, 16), 0);
    // "abc": the image without its pointer, then length 6, the text, a zero.
    const BYTE second[28] = {VT_BSTR, 0, 0, 0, 0, 0, 0,   0, 0,   0, 0,   0, 0, 0,
                             0,       0, 6, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0};
    EXPECT_EQ(std::memcmp(stream.data() + 76, second, 28), 0);
}

TEST_F(DataStreamTest, DataAndWriteCompleteLayouts)
{
    std::vector<BYTE> data = Build(DataFormatId);
    // Without times an item header takes 12 bytes, so the values start at 20 + 2 * 12 = 44 and the
    // stream ends at 44 + 16 + 28 = 88.
    ASSERT_EQ(data.size(), 88u);
    EXPECT_EQ(At32(data, 24), 44u);
    EXPECT_EQ(At32(data, 36), 60u);
    EXPECT_EQ(At16(data, 44), VT_I4);

    std::vector<BYTE> written = Build(WriteCompleteFormatId);
    // A header of 16 bytes that starts with the item count, then a client handle and an error per
    // item: 16 + 2 * 8 = 32. No values are carried.
    EXPECT_EQ(written.size(), 32u);
    EXPECT_EQ(At32(written, 0), 2u);
    EXPECT_EQ(At32(written, 4), 7u);
    EXPECT_EQ(At32(written, 8), 9u);
    EXPECT_EQ(At32(written, 16), 11u);
    EXPECT_EQ(At32(written, 28), DWORD(OPC_E_BADRIGHTS));

    // A failed status carries the header alone.
    std::vector<BYTE> failed = Build(DataTimeFormatId, E_FAIL);
    ASSERT_EQ(failed.size(), 20u);
    EXPECT_EQ(At32(failed, 0), 20u);
    // The count is written as 0 although the batch holds two items, so a reader does not look for
    // item headers.
    EXPECT_EQ(At32(failed, 4), 0u);
    EXPECT_EQ(At32(failed, 16), DWORD(E_FAIL));
    EXPECT_EQ(Build(0xBEEF).size(), 0u);
    EXPECT_EQ(m_hr, E_INVALIDARG);
}

TEST_F(DataStreamTest, BadQualityEmptiesTheValue)
{
    // An emptied value still takes its 16-byte image, so the stream is 60 + 16 + 16 = 92 bytes
    // instead of 104.
    const struct {
        WORD quality;
        VARTYPE streamed;
        DWORD size;
    } cases[] = {
        {OPC_QUALITY_BAD, VT_EMPTY, 92},        // bad: no value, status S_FALSE
        {OPC_QUALITY_LAST_KNOWN, VT_BSTR, 104}, // bad, last known value: kept
        {OPC_QUALITY_UNCERTAIN, VT_BSTR, 104},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quality);
        std::vector<BYTE> stream = Build(DataTimeFormatId, S_OK, c.quality);
        ASSERT_EQ(stream.size(), c.size);
        // Expected in all three cases: a quality short of good turns the batch's S_OK into
        // S_FALSE, even where the value is kept.
        EXPECT_EQ(At32(stream, 16), DWORD(S_FALSE));
        EXPECT_EQ(At16(stream, 76), c.streamed);
    }
}

TEST_F(DataStreamTest, ArraysCarryTheirElementsButNoAddresses)
{
    // Three elements with lower bound 1, so the loop's index runs from 1 to 3 and stores 100, 200
    // and 300.
    SAFEARRAYBOUND bound{3, 1};
    CComVariant numbers;
    numbers.vt = VT_ARRAY | VT_I2;
    numbers.parray = SafeArrayCreate(VT_I2, 1, &bound);
    for (LONG i = 1; i <= 3; ++i) {
        SHORT value = SHORT(i * 100);
        SafeArrayPutElement(numbers.parray, &i, &value);
    }
    std::vector<BYTE> bytes(GetStreamedVariantSize(numbers));
    // 16 bytes of variant image and 24 of array descriptor with its one bound put the elements at
    // offset 40; three of two bytes follow.
    ASSERT_EQ(bytes.size(), 40u + 3 * 2);
    EXPECT_EQ(WriteStreamedVariant(bytes.data(), numbers), bytes.size());
    EXPECT_EQ(At16(bytes, 0), VT_ARRAY | VT_I2);
    EXPECT_EQ(At32(bytes, 8) | At32(bytes, 12), 0u); // no pointer in the image
    EXPECT_EQ(At16(bytes, 16), 1);                   // cDims
    EXPECT_EQ(At32(bytes, 20), 2u);                  // cbElements
    EXPECT_EQ(At32(bytes, 28), 0u);                  // pvData
    EXPECT_EQ(At32(bytes, 32), 3u);                  // cElements
    EXPECT_EQ(At32(bytes, 36), 1u);                  // lLbound
    EXPECT_EQ(At16(bytes, 40), 100);
    EXPECT_EQ(At16(bytes, 44), 300);

    // Strings in an array are pointers: 4-byte zeros each.
    CComVariant texts;
    texts.vt = VT_ARRAY | VT_BSTR;
    texts.parray = SafeArrayCreate(VT_BSTR, 1, &bound);
    std::vector<BYTE> textBytes(GetStreamedVariantSize(texts));
    ASSERT_EQ(textBytes.size(), 40u + 3 * 4);
    WriteStreamedVariant(textBytes.data(), texts);
    // The element size is written as 4 whatever a pointer takes in this process.
    EXPECT_EQ(At32(textBytes, 20), 4u);
    for (size_t offset = 40; offset < textBytes.size(); offset += 4) EXPECT_EQ(At32(textBytes, offset), 0u);
}

TEST_F(DataStreamTest, CallersBlockMustHoldTheStream)
{
    m_values[0] = CComVariant(LONG(5));
    m_values[1] = CComVariant(u"abc");
    CStreamBatch batch{7, 0, S_OK, 2, m_handles, m_times, m_qualities, m_values, m_errors};
    STGMEDIUM medium{};
    medium.tymed = TYMED_HGLOBAL;
    // One byte less than the 104 the stream needs. The block is zeroed so that a partly written
    // stream would show as nonzero bytes.
    medium.hGlobal = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, 103);
    EXPECT_EQ(BuildDataStream(DataTimeFormatId, batch, &medium, false, true), STG_E_MEDIUMFULL);
    const auto* bytes = static_cast<const BYTE*>(GlobalLock(medium.hGlobal));
    EXPECT_EQ(std::count(bytes, bytes + 103, 0), 103); // untouched
    GlobalUnlock(medium.hGlobal);
    GlobalFree(medium.hGlobal);
    // Exactly the stream's size is enough.
    medium.hGlobal = GlobalAlloc(GMEM_FIXED, 104);
    EXPECT_EQ(BuildDataStream(DataTimeFormatId, batch, &medium, false, true), S_OK);
    GlobalFree(medium.hGlobal);
    medium.tymed = TYMED_ISTREAM;
    EXPECT_EQ(BuildDataStream(DataTimeFormatId, batch, &medium, false, true), DV_E_TYMED);
}

} // namespace
