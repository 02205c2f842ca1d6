/*
 * Exercises positions and descriptors, by member name as a script would and through FromIDispatch
 * and Resolve. The tree tests build device D, move a position and compare its path before and
 * after; others cover dispatch ids, interfaces, the module's lock count and the column names. The
 * last test needs no document: it creates and releases descriptors on four threads to strain the
 * shared object map.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "AutomationTestSupport.h"
#include "configurator/io/automation/CAutoDescriptor.h"
#include "configurator/io/automation/CAutoPosition.h"
#include "platform/com/AtlModule.h"

using namespace autotest;
using configio::CAutoDescriptor;
using configio::CAutoPosition;

namespace {

// SetUp does not build the tree: a test that wants D, F, X and Z calls BuildDevice itself, and
// must do so before AtFolder.
class Positions : public AutomationTest {
protected:
    // Device D holding folder F (with item X) and item Z.
    void BuildDevice()
    {
        configdb::CTagItem* device = Add(Space(), kDevice, "D");
        ASSERT_NE(device, nullptr);
        configdb::CTagItem* folder = Add(device, kFolder, "F");
        ASSERT_NE(folder, nullptr);
        ASSERT_NE(Add(folder, kDataItem, "X"), nullptr);
        ASSERT_NE(Add(device, kDataItem, "Z"), nullptr);
    }
    // A position moved down to D and F.
    CComPtr<IDispatch> AtFolder()
    {
        // EXPECT rather than ASSERT here, since ASSERT returns without a value and so cannot be
        // used in a function that returns one.
        CComPtr<IDispatch> position = SpacePosition();
        EXPECT_TRUE(MoveDown(position, "D", kDevice));
        EXPECT_TRUE(MoveDown(position, "F", kFolder));
        return position;
    }
    // PositionData as "name/type" texts.
    std::vector<std::string> PathOf(IDispatch* position)
    {
        // Three outcomes are kept apart: an unresolved position gives the single text "error", the
        // root or a root table's row gives an empty list, and otherwise there is one text per
        // level, such as "D/201", "F/40502".
        CCallResult r = Call(position, u"PositionData", {}, DISPATCH_PROPERTYGET);
        EXPECT_EQ(r.hr, S_OK);
        std::vector<std::string> steps;
        if (r.value.vt == VT_ERROR) return {"error"};
        if (r.value.vt != (VT_ARRAY | VT_VARIANT)) return steps;
        for (LONG row = 0; row < configio::ArrayDimSize(r.value.parray, 2); ++row) {
            CComVariant name = Cell(r.value, 0, row);
            CComVariant type = Cell(r.value, 1, row);
            steps.push_back(win::Utf16ToUtf8(name.bstrVal) + "/" + std::to_string(type.lVal));
        }
        return steps;
    }
    bool CallBool(IDispatch* position, const char16_t* name)
    {
        CCallResult r = Call(position, name);
        EXPECT_EQ(r.hr, S_OK);
        return r.value.vt == VT_BOOL && r.value.boolVal == VARIANT_TRUE;
    }
};

} // namespace

TEST_F(Positions, MembersAnswerTheirDispatchIdsWithoutRegardToCase)
{
    CComPtr<IDispatch> position = NewPosition();
    CComPtr<IDispatch> descriptor = NewDescriptor(-1);
    // Mixed spellings such as "createdescriptor" and "UPDATE" must find the same ids. Ids are
    // separate for each object, so 100 appears twice, and -1 is what IdOf returns for a name the
    // object does not have.
    const struct {
        IDispatch* object;
        const char16_t* name;
        DISPID id;
    } cases[] = {
        {m_auto, u"CreatePosition", 1},    {m_auto, u"createdescriptor", 2},
        {m_auto, u"RefreshData", 3},       {m_auto, u"Browse", 4},
        {m_auto, u"PrepareData", 5},       {m_auto, u"UPDATE", 6},
        {m_auto, u"ReleaseData", 7},       {m_auto, u"GetDBErrorDescription", 8},
        {descriptor, u"ColumnNames", 100}, {position, u"PositionData", 100},
        {position, u"MoveUp", 1},          {position, u"movedown", 2},
        {position, u"MoveToRoot", 3},      {position, u"ColumnNames", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(win::Utf16ToUtf8(c.name));
        EXPECT_EQ(IdOf(c.object, c.name), c.id);
    }
    // Starts at 1 so that the 0 expected below must have been written by the call.
    UINT count = 1;
    EXPECT_EQ(position->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
}

TEST_F(Positions, ObjectsAnswerTheirOwnInterfacesAndLockTheModuleWhileTheyLive)
{
    CComModule module;
    // Read after the fixture made its document object, so only the position and the descriptor
    // created below add to it, giving before + 2.
    const LONG before = module.GetLockCount();
    {
        CComPtr<IDispatch> position = NewPosition();
        CComPtr<IDispatch> descriptor = NewDescriptor(-1);
        EXPECT_EQ(module.GetLockCount(), before + 2);
        const struct {
            IDispatch* object;
            GUID own;
            GUID foreign;
        } cases[] = {
            {position, configio::IID_IAutoPosition, configio::IID_IAutoDescriptor},
            {descriptor, configio::IID_IAutoDescriptor, configio::IID_IAutoDocument},
            {m_auto, configio::IID_IAutoDocument, configio::IID_IAutoPosition},
        };
        for (const auto& c : cases) {
            for (const GUID& iid : {IID_IUnknown, IID_IDispatch, c.own}) {
                // A new pointer for each interface, so the reference from a successful query is
                // released before the next one.
                CComPtr<IUnknown> face;
                EXPECT_EQ(c.object->QueryInterface(iid, reinterpret_cast<void**>(&face)), S_OK);
            }
            // A plain pointer is enough, as a refused query hands out no reference.
            IUnknown* face = nullptr;
            EXPECT_EQ(c.object->QueryInterface(c.foreign, reinterpret_cast<void**>(&face)), E_NOINTERFACE);
        }
        // Each map knows only its own kind.
        EXPECT_NE(CAutoPosition::FromIDispatch(position), nullptr);
        EXPECT_EQ(CAutoPosition::FromIDispatch(descriptor), nullptr);
        EXPECT_EQ(CAutoDescriptor::FromIDispatch(position), nullptr);
        EXPECT_EQ(CAutoDescriptor::FromIDispatch(m_auto), nullptr);
    }
    // The inner block has released both objects, and the count must be back where it started.
    EXPECT_EQ(module.GetLockCount(), before);
}

TEST_F(Positions, ColumnNamesKeepFirstPositionsAndRefuseNonArrays)
{
    CComPtr<IDispatch> descriptor = NewDescriptor(-1);
    SAFEARRAY* strings = SafeArrayCreateVector(VT_BSTR, 0, 2);
    for (LONG i = 0; i < 2; ++i) SafeArrayPutElement(strings, &i, CComBSTR(i == 0 ? u"Name" : u"Monitor").m_str);
    CComVariant stringArray;
    stringArray.vt = VT_ARRAY | VT_BSTR;
    stringArray.parray = strings;
    CComVariant withObject = TextArray({"Name", "x", "Sequence"});
    {
        // Element 1, the text "x", is replaced by an object, so only elements 0 and 2 are left as
        // names.
        LONG one = 1;
        CComVariant object(static_cast<IDispatch*>(m_auto));
        SafeArrayPutElement(withObject.parray, &one, &object); // no text: skipped
    }
    const struct {
        const char* what;
        CComVariant value;
        SCODE scode;
        std::vector<std::string> after;
    } cases[] = {
        {"repeated name", TextArray({"Name", "Name", "Description", "name"}), S_OK, {"Name", "Description", "name"}},
        {"string array", stringArray, S_OK, {"Name", "Monitor"}},
        {"element without text", withObject, S_OK, {"Name", "Sequence"}},
        {"single string", CComVariant("Name"), E_INVALIDARG, {"Name", "Sequence"}},
        {"number", CComVariant(LONG(3)), E_INVALIDARG, {"Name", "Sequence"}},
        {"empty", CComVariant(), S_OK, {}},
    };
    // The order of the cases matters, because they share one descriptor. The refused single string
    // and number must leave the names of the case before them, Name and Sequence. In the first
    // case the second "Name" is dropped but "name" stays, so repeats are compared with case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The scode is compared because a member's own failure reaches the caller as
        // DISP_E_EXCEPTION, with E_INVALIDARG inside the exception data.
        EXPECT_EQ(Call(descriptor, u"ColumnNames", {c.value}, DISPATCH_PROPERTYPUT).scode, c.scode);
        CCallResult read = Call(descriptor, u"ColumnNames", {}, DISPATCH_PROPERTYGET);
        EXPECT_EQ(read.hr, S_OK);
        // An empty list reads back as VT_EMPTY, not as an array without elements; otherwise
        // strings come back, even if variants were put.
        EXPECT_EQ(read.value.vt, c.after.empty() ? VT_EMPTY : VT_ARRAY | VT_BSTR);
        EXPECT_EQ(Texts(read.value), c.after);
    }
}

TEST_F(Positions, CreateDescriptorTakesATablesColumnsOrNone)
{
    CCallResult items = Call(NewDescriptor(kDataItem), u"ColumnNames", {}, DISPATCH_PROPERTYGET);
    std::vector<std::string> names = Texts(items.value);
    // Guards the iterator arithmetic below, which needs at least four names.
    ASSERT_GE(names.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
              (std::vector<std::string>{"ID", "ParentID", "Name", "Sequence"}));
    // An unknown type id is no error: the descriptor is created and has no columns.
    EXPECT_EQ(Call(NewDescriptor(12345), u"ColumnNames", {}, DISPATCH_PROPERTYGET).value.vt, VT_EMPTY);
}

TEST_F(Positions, MovesFollowTheTreeAndRefuseWhatIsNoLevel)
{
    BuildDevice();
    CComPtr<IDispatch> position = NewPosition();
    EXPECT_FALSE(CallBool(position, u"MoveUp")); // the root has no parent
    EXPECT_EQ(Call(position, u"PositionData", {}, DISPATCH_PROPERTYGET).value.vt, VT_EMPTY);
    ASSERT_TRUE(MoveDown(position, Space()->GetName().c_str(), LONG(Space()->GetTypeID())));
    // The address-space root stands for the root too.
    EXPECT_EQ(Call(position, u"PositionData", {}, DISPATCH_PROPERTYGET).value.vt, VT_EMPTY);
    EXPECT_FALSE(MoveDown(position, "Z", kDataItem)); // an item
    EXPECT_FALSE(MoveDown(position, "D", kFolder));   // no such table here
    EXPECT_FALSE(MoveDown(position, "nobody", kDevice));
    EXPECT_TRUE(PathOf(position).empty());

    // Found under "d" but reported as "D" below, because PositionData takes the names from the
    // levels and not from the steps given.
    ASSERT_TRUE(MoveDown(position, "d", kDevice)); // names compare without case
    ASSERT_TRUE(MoveDown(position, "F", kFolder));
    EXPECT_EQ(PathOf(position), (std::vector<std::string>{"D/201", "F/40502"}));
    // X does exist under F, but as a data item and not a level. The refused move must leave the
    // path as it was, which the next line checks.
    EXPECT_FALSE(MoveDown(position, "X", kDataItem));
    EXPECT_EQ(PathOf(position), (std::vector<std::string>{"D/201", "F/40502"}));

    EXPECT_TRUE(CallBool(position, u"MoveUp"));
    EXPECT_EQ(PathOf(position), (std::vector<std::string>{"D/201"}));
    EXPECT_TRUE(CallBool(position, u"MoveToRoot"));
    EXPECT_TRUE(PathOf(position).empty());
    // The member is registered for reading only, so an attempt to set it finds no member.
    EXPECT_EQ(Call(position, u"PositionData", {CComVariant(LONG(1))}, DISPATCH_PROPERTYPUT).hr, DISP_E_MEMBERNOTFOUND);
}

TEST_F(Positions, PathIsWalkedAgainAfterTheTreeIsRebuilt)
{
    BuildDevice();
    // Made before the refresh, so the position still carries a handle from the old tree when it is
    // asked again.
    CComPtr<IDispatch> position = AtFolder();
    ASSERT_EQ(Call(m_auto, u"RefreshData").hr, S_OK);
    // Neither D nor F is loaded now: each step loads its level first.
    EXPECT_EQ(PathOf(position), (std::vector<std::string>{"D/201", "F/40502"}));
    EXPECT_NE(CAutoPosition::FromIDispatch(position)->Resolve(), nullptr);
}

TEST_F(Positions, DeletedLevelResolvesToNothing)
{
    BuildDevice();
    configdb::CTagItem* device = m_doc.FindChildItem(Space(), "Devices", "D");
    ASSERT_NE(device, nullptr);
    // A folder of the same name directly under the device would be found
    // if the missing step were passed over.
    ASSERT_NE(Add(m_doc.FindChildLevel(device->AsLevel(), "Folders", "F"), kFolder, "Inner"), nullptr);
    CComPtr<IDispatch> position = SpacePosition();
    ASSERT_TRUE(MoveDown(position, "D", kDevice));
    ASSERT_TRUE(MoveDown(position, "F", kFolder));
    ASSERT_TRUE(MoveDown(position, "Inner", kFolder));
    // Deleting F removes the Inner below it, and the next line adds another Inner directly under
    // D. The walk finds D, misses F and must stop there. Resolve tries the cached handle first, so
    // the deleted Inner must no longer be found by its handle either.
    ASSERT_TRUE(m_doc.DeleteItem(m_doc.FindChildLevel(device->AsLevel(), "Folders", "F")));
    ASSERT_NE(Add(device, kFolder, "Inner"), nullptr);

    EXPECT_EQ(CAutoPosition::FromIDispatch(position)->Resolve(), nullptr);
    EXPECT_EQ(PathOf(position), (std::vector<std::string>{"error"}));
    // Both moves begin with Resolve, so a lost position cannot move, not even to the Inner that
    // now exists under D.
    EXPECT_FALSE(CallBool(position, u"MoveUp"));
    EXPECT_FALSE(MoveDown(position, "Inner", kFolder));
}

// Four threads make 200 descriptors each, 800 in all. Every one is released at the end of its loop
// pass, so addresses may be used again, and an entry left behind or mixed up would make the lookup
// return another object.
TEST(AutomationObjectMap, ObjectsMadeAndReleasedOnSeveralThreadsStayApart)
{
    std::vector<std::thread> threads;
    // The threads only count; the check follows after the joins, which also keep the captured
    // counter alive while they run.
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&mismatches] {
            for (int i = 0; i < 200; ++i) {
                CComPtr<IDispatch> dispatch;
                CAutoDescriptor* object = nullptr;
                if (FAILED(CAutoDescriptor::Create(dispatch, &object)) ||
                    CAutoDescriptor::FromIDispatch(dispatch) != object)
                    ++mismatches;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}
