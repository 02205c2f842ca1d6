// The transfer archive: values and records written and read back byte for
// byte, the older record form without marker, a golden block of a device
// captured from a database, and damaged blocks refused whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "DocumentTestSupport.h"
#include "configurator/document/CDataStorage.h"
#include "configurator/document/CDescDataStorage.h"
#include "configurator/document/CTransferArchive.h"
#include "platform/com/oleaut/OleAuto.h"

using namespace configdb;
using namespace configdoc;

namespace {

// Takes ints so that values above 127 and characters can share one list without narrowing errors;
// each is cut to a byte.
std::vector<BYTE> Bytes(std::initializer_list<int> list)
{
    std::vector<BYTE> bytes;
    for (int b : list) bytes.push_back(BYTE(b));
    return bytes;
}

// Cuts at the shorter of the two lengths, so output that is too short shows up as a mismatch and
// not as a read past its end.
std::vector<BYTE> Head(const std::vector<BYTE>& bytes, size_t n)
{
    return std::vector<BYTE>(bytes.begin(), bytes.begin() + std::min(n, bytes.size()));
}

// Builds a one-dimensional array with lower bound 0. The returned CComVariant owns the SAFEARRAY
// and destroys it when cleared.
CComVariant ByteArray(std::vector<BYTE> data)
{
    CComVariant value;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, ULONG(data.size()));
    void* p = nullptr;
    SafeArrayAccessData(array, &p);
    // An empty vector may have a null data pointer, which must not be passed to memcpy even for 0
    // bytes.
    if (!data.empty()) std::memcpy(p, data.data(), data.size());
    SafeArrayUnaccessData(array);
    value.vt = VT_ARRAY | VT_UI1;
    value.parray = array;
    return value;
}

// Sets the type and copies 8 raw bytes into the value union, which starts at the address of bVal.
// Use it only for types that hold no pointer, since the destructor would try to free one.
CComVariant Typed(VARTYPE type, LONGLONG bits)
{
    CComVariant value;
    value.vt = type;
    std::memcpy(&value.bVal, &bits, 8);
    return value;
}

// A storage of one level "\\D" with a data item below, by hand.
std::unique_ptr<CDataStorage> SmallStorage()
{
    // Level and item both hang on the storage itself; only the path places X below D. So the item
    // is GetItems()[0] of the storage, and CountAll gives 2.
    auto storage = std::make_unique<CDataStorage>();
    auto level = std::make_unique<CDataLevel>();
    level->SetRow("Devices", "Devices", "CDevicesAccessor", 201, "\\\\D", {"ID", "Name"},
                  {CComVariant(7), CComVariant("D")});
    storage->AddLevel(std::move(level));
    auto item = std::make_unique<CDataItem>();
    // Names and values go together by position, so "Conversion" is value 2, the one read back in
    // the round-trip test.
    item->SetRow("DataItems", "DataItems", "CDataItemsAccessor", 203, "\\\\D\\X", {"ID", "Name", "Conversion"},
                 {CComVariant(9), CComVariant("X"), CComVariant("\\\\Linear")});
    storage->AddItem(std::move(item));
    storage->SetSourcePath("/tmp/a.mdb");
    return storage;
}

} // namespace

// A value is written as its type in two bytes, low byte first, and then its data: 0x01020304 as
// VT_I4 gives 3 0 4 3 2 1. A VT_BSTR carries its length in bytes, not characters, and no
// terminator, so three characters take 2 + 4 + 6 = 12 bytes.
TEST(TransferArchive, ValuesRoundTripByteForByte)
{
    struct CCase {
        const char* what;
        std::function<void(CArchiveWriter&)> write;
        std::vector<BYTE> head; // the first bytes written
        size_t size;            // all bytes written
    };
    auto text = [](size_t n) { return std::string(n, 'a'); };
    // The string cases sit on the borders of the length prefix. Up to 254 it is one byte; from 255
    // it is 0xFF and a word; from 65534 it is 0xFF, the word 0xFFFF and a DWORD. So 65533
    // characters take 3 more bytes and 65534 take 7 more, 65541 in all.
    const std::vector<CCase> cases = {
        {"string of 0", [&](CArchiveWriter& a) { a.WriteString(text(0)); }, Bytes({0}), 1},
        {"string of 254", [&](CArchiveWriter& a) { a.WriteString(text(254)); }, Bytes({254, 'a'}), 255},
        {"string of 255", [&](CArchiveWriter& a) { a.WriteString(text(255)); }, Bytes({0xFF, 0xFF, 0, 'a'}), 258},
        {"string of 65533", [&](CArchiveWriter& a) { a.WriteString(text(65533)); }, Bytes({0xFF, 0xFD, 0xFF, 'a'}),
         65536},
        {"string of 65534", [&](CArchiveWriter& a) { a.WriteString(text(65534)); },
         Bytes({0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0, 0, 'a'}), 65541},
        {"VT_EMPTY", [](CArchiveWriter& a) { a.WriteValue(CComVariant()); }, Bytes({0, 0}), 2},
        {"VT_NULL", [](CArchiveWriter& a) { a.WriteValue(Typed(VT_NULL, 0)); }, Bytes({1, 0}), 2},
        {"VT_I2", [](CArchiveWriter& a) { a.WriteValue(CComVariant(short(-2))); }, Bytes({2, 0, 0xFE, 0xFF}), 4},
        {"VT_I4", [](CArchiveWriter& a) { a.WriteValue(CComVariant(0x01020304)); }, Bytes({3, 0, 4, 3, 2, 1}), 6},
        {"VT_R8", [](CArchiveWriter& a) { a.WriteValue(CComVariant(1.0)); },
         Bytes({5, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}), 10},
        {"VT_DATE", [](CArchiveWriter& a) { a.WriteValue(CComVariant(2.0, VT_DATE)); },
         Bytes({7, 0, 0, 0, 0, 0, 0, 0, 0, 0x40}), 10},
        {"VT_BOOL", [](CArchiveWriter& a) { a.WriteValue(CComVariant(true)); }, Bytes({11, 0, 0xFF, 0xFF}), 4},
        {"VT_CY", [](CArchiveWriter& a) { a.WriteValue(Typed(VT_CY, 0x0000000200000001LL)); },
         Bytes({6, 0, 1, 0, 0, 0, 2, 0, 0, 0}), 10},
        {"VT_BSTR", [](CArchiveWriter& a) { a.WriteValue(CComVariant(u"Ab\u00e9")); },
         Bytes({8, 0, 6, 0, 0, 0, 'A', 0, 'b', 0, 0xE9, 0}), 12},
        {"byte array",
         [](CArchiveWriter& a) {
             // An array is its type, the element count, the element size, the type again, and then
             // each element as a full value with its own type word. Two bytes thus take 12 + 2 * 3
             // = 18.
             a.WriteValue(ByteArray({7, 8}));
         },
         Bytes({0x11, 0x20, 2, 0, 0, 0, 1, 0, 0, 0, 0x11, 0x20, 0x11, 0, 7, 0x11, 0, 8}), 18},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        CArchiveWriter writer;
        c.write(writer);
        const std::vector<BYTE> bytes = writer.GetBytes();
        EXPECT_EQ(Head(bytes, c.head.size()), c.head);
        EXPECT_EQ(bytes.size(), c.size);
        // Read back and written again: the same bytes.
        CArchiveReader reader(bytes.data(), bytes.size(), 1);
        CArchiveWriter again;
        // A bare string has no type word to tell it from a value, so the name of the case picks
        // the reading function. The name of a new string case has to start with "string".
        const bool isString = std::string(c.what).rfind("string", 0) == 0;
        if (isString)
            again.WriteString(reader.ReadString());
        else
            again.WriteValue(reader.ReadValue());
        // Nothing may be left over: a reader that stopped early would put the next field of a
        // record out of step.
        EXPECT_EQ(reader.GetRemaining(), 0u);
        EXPECT_EQ(again.GetBytes(), bytes);
    }
}

// The array header is written in full, 12 bytes with a count of 0, but comes back as VT_EMPTY.
// Written again it would be 2 bytes, so this value can't stand in the round-trip table above.
TEST(TransferArchive, EmptyByteArrayArrivesEmpty)
{
    CArchiveWriter writer;
    writer.WriteValue(ByteArray({}));
    EXPECT_EQ(writer.GetBytes(), Bytes({0x11, 0x20, 0, 0, 0, 0, 1, 0, 0, 0, 0x11, 0x20}));
    CArchiveReader reader(writer.GetBytes().data(), writer.GetBytes().size(), 1);
    EXPECT_EQ(reader.ReadValue().vt, VT_EMPTY);
    EXPECT_EQ(reader.GetRemaining(), 0u);
}

TEST(TransferArchive, ArraysWithoutArchiveFormAreRefusedOnWrite)
{
    // The written form has one element count and no place for further dimensions or a lower bound,
    // so an array that needs either must be refused and not flattened.
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    CComVariant twoDims;
    twoDims.vt = VT_ARRAY | VT_UI1;
    twoDims.parray = SafeArrayCreate(VT_UI1, 2, bounds);
    CComVariant fromOne;
    fromOne.vt = VT_ARRAY | VT_I4;
    // The second argument is the lower bound: this array runs from 1 to 2.
    fromOne.parray = SafeArrayCreateVector(VT_I4, 1, 2);
    for (const CComVariant* value : {&twoDims, &fromOne}) {
        CArchiveWriter writer;
        try {
            writer.WriteValue(*value);
            // Reached only if WriteValue did not throw, which would otherwise let the test pass
            // unnoticed.
            ADD_FAILURE() << "written";
        } catch (const CArchiveError& e) {
            EXPECT_EQ(e.GetHResult(), DISP_E_TYPEMISMATCH);
        }
    }
}

TEST(TransferArchive, RecordWithoutMarkerHasTypeZero)
{
    // An older writer: the table name first, no type id at the end.
    CArchiveWriter writer;
    writer.WriteString("DataItems");
    writer.WriteString("\\\\D\\X");
    // The column count. One pair follows further down, the value before its column name.
    writer.WriteDword(1);
    writer.WriteString("CDataItemsAccessor");
    writer.WriteString("DataItems");
    writer.WriteValue(CComVariant("X"));
    writer.WriteString("Name");
    CArchiveReader reader(writer.GetBytes().data(), writer.GetBytes().size(), 1);
    CDataItem item;
    item.Read(reader);
    EXPECT_EQ(reader.GetRemaining(), 0u);
    // A record without the marker must not make the reader look for a type id; the id stays 0 and
    // the reader ends exactly at the last byte.
    EXPECT_EQ(item.GetTypeID(), 0u);
    EXPECT_EQ(item.GetTableName(), "DataItems");
    EXPECT_EQ(item.GetAccessorClass(), "CDataItemsAccessor");
    EXPECT_EQ(item.GetColumnNames(), std::vector<std::string>{"Name"});
    // Written again, it gets the marker and the type id.
    CArchiveWriter marked;
    item.Write(marked);
    // The old form takes 62 bytes here; the 39 of the marker and the 4 of the type id make 105.
    EXPECT_EQ(marked.GetBytes().size(), writer.GetBytes().size() + 39 + 4);
}

TEST(TransferArchive, StorageAndDescriptorRoundTrip)
{
    const auto storage = SmallStorage();
    const std::vector<BYTE> bytes = storage->Render();
    const auto read = CDataStorage::Load(bytes.data(), bytes.size(), 4);
    // Comparing the rendered bytes covers all fields at once; the checks after it show that the
    // parsed objects can be used too.
    EXPECT_EQ(read->Render(), bytes);
    EXPECT_EQ(read->GetSourcePath(), "/tmp/a.mdb");
    ASSERT_EQ(read->GetLevels().size(), 1u);
    EXPECT_EQ(read->GetItems()[0]->GetValues()[2], CComVariant("\\\\Linear"));
    EXPECT_EQ(read->CountAll(), 2u);

    CDescDataStorage descriptor;
    EXPECT_EQ(descriptor.Collect(*read), 2u);
    // The descriptor lists accessor classes by name: the device level was added to the storage
    // first, yet its class comes second.
    const std::vector<BYTE> desc = descriptor.Render();
    EXPECT_EQ(CDescDataStorage::Load(desc.data(), desc.size()).GetNames(),
              (std::vector<std::string>{"CDataItemsAccessor", "CDevicesAccessor"}));
}

// Every refusal throws and yields nothing; none reads past the block or
// allocates by a count the block can't hold.
TEST(TransferArchive, DamagedBlocksAreRefused)
{
    const std::vector<BYTE> good = SmallStorage()->Render();
    auto patched = [&](size_t at, std::vector<BYTE> bytes) {
        // Overwrites bytes in a copy and keeps the length, so the position plus the new bytes must
        // lie inside the block.
        std::vector<BYTE> copy = good;
        std::copy(bytes.begin(), bytes.end(), copy.begin() + long(at));
        return copy;
    };
    // The storage's own record: marker (39 bytes), two empty strings, the
    // column count at 41, two empty strings and the type id; then the counts.
    const size_t countAt = 41, itemCountAt = 51;
    struct CCase {
        const char* what;
        std::vector<BYTE> block;
        // The undamaged block loads with a depth of 4 in the test above and is refused with 1, so
        // the depth alone decides that case.
        int depth;
    };
    std::vector<CCase> cases = {
        {"empty", {}, 4},
        {"inflated column count", patched(countAt, {0xFF, 0xFF, 0xFF, 0x7F}), 4},
        {"inflated item count", patched(itemCountAt, {0x00, 0x00, 0x10, 0x00}), 4},
        {"inflated level count", patched(itemCountAt + 4, {0xFF, 0xFF, 0xFF, 0xFF}), 4},
        {"too deep for the model", good, 1},
    };
    // The cuts fall inside the marker, one byte after it, halfway, and just before the last byte.
    for (size_t cut : {size_t(1), size_t(40), good.size() / 2, good.size() - 1})
        cases.push_back({"truncated", std::vector<BYTE>(good.begin(), good.begin() + long(cut)), 4});
    // A value type the format does not know, and a text longer than the block.
    CArchiveWriter unknown;
    unknown.WriteWord(VT_UNKNOWN);
    CArchiveWriter longText;
    longText.WriteWord(VT_BSTR);
    // The length is even, as UTF-16 text needs, so only the end of the block can give it away.
    longText.WriteDword(0x7FFFFFFE);
    CArchiveWriter bigArray;
    bigArray.WriteWord(VT_ARRAY | VT_I4);
    // The header is well formed otherwise, but it announces 0x10000000 elements of 4 bytes, 1 GiB,
    // with none behind it. The reader has to compare the count with what remains before it
    // allocates.
    bigArray.WriteDword(0x10000000);
    bigArray.WriteDword(4);
    bigArray.WriteWord(VT_ARRAY | VT_I4);
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(CDataStorage::Load(c.block.data(), c.block.size(), c.depth), CArchiveError);
    }
    for (const auto* writer : {&unknown, &longText, &bigArray}) {
        CArchiveReader reader(writer->GetBytes().data(), writer->GetBytes().size(), 1);
        EXPECT_THROW(reader.ReadValue(), CArchiveError);
    }
    const std::vector<BYTE> descriptor = Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0});
    EXPECT_THROW(CDescDataStorage::Load(descriptor.data(), descriptor.size()), CArchiveError);
}

// ---- A device captured from a database ----

class TransferCapture : public configdoctest::DocumentTest {};

TEST_F(TransferCapture, DeviceWithFoldersMatchesTheGoldenBlock)
{
    OpenDocument(false);
    CTagLevel* space = RootLevel("AddressSpaceRoot");
    CTagItem* device = Add(space, 201, "D");
    CTagItem* folder = Add(device, 40502, "F");
    CTagItem* sub = Add(folder, 40502, "S");
    Add(sub, 203, "X");
    Add(device, 203, "Y");
    m_doc.OnGlobalRefresh(); // nothing below the device is loaded now
    // The tree is looked up afresh after the refresh; the pointers from before it are not used
    // again.
    space = RootLevel("AddressSpaceRoot");
    CTagItem* found = m_doc.FindChildItem(space, "Devices", "D");
    ASSERT_NE(found, nullptr);

    CDataStorage storage(m_doc, false, 0);
    ASSERT_TRUE(storage.AddLevel(m_doc.GetDatabase().FindLevel(found->GetHandle()), true, nullptr));
    // The device, the folders F and S, and the data items X and Y: the capture has to load the
    // unloaded children itself.
    EXPECT_EQ(storage.CountAll(), 5u);
    // The source path is part of the rendered block, so a fixed text keeps the bytes the same
    // wherever the test runs.
    storage.SetSourcePath("config.mdb");
    const std::vector<BYTE> bytes = storage.Render();

    const std::string golden = std::string(TRANSFER_GOLDEN_DIR) + "/device.bin";
    // With this environment variable set, the golden file is written first and then read back, so
    // the comparison below proves nothing in that run. Set it only for an intended change of the
    // format.
    if (std::getenv("VELMORA_UPDATE_GOLDEN"))
        std::ofstream(golden, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::ifstream in(golden, std::ios::binary);
    ASSERT_TRUE(in) << golden;
    // The extra parentheses keep the line from being parsed as a function declaration.
    const std::vector<BYTE> expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, expected);
    // And read back, written the same.
    EXPECT_EQ(CDataStorage::Load(expected.data(), expected.size(), m_doc.GetTransferDepth())->Render(), expected);
}
