// Interface ids, category ids, result codes and property ids against their
// published values, and the method order of every interface: a call between
// processes names its method by vtable slot, so a slot out of place would call
// another method on the far side.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/opc/Opc.h"

namespace {

// Pins the constants and vtables of the OPC interfaces by comparing them with literals written out
// here. GUIDs pass through GuidText and are compared as text, while result codes, property ids and
// flags are compared as numbers. For method order, Slot turns a pointer to a virtual method into
// its vtable index, and ExpectSlotsInOrder checks that a list of such indices runs 3, 4, 5 and so
// on without a gap. The tests share no state, create no object and call no interface method, so
// they can run in any order.
std::string GuidText(const GUID& g)
{
    // The text has 38 characters: two braces, four hyphens and 32 hex digits. With the terminating
    // zero it needs 39 bytes, so it fits.
    char buf[40];
    // The upper case %X matters, because the expected texts are upper case and the comparison is
    // exact. The zero padding keeps leading zeros: a Data2 of 0x011E prints as 011E, not 11E. The
    // first two bytes of Data4 form the fourth group and the other six form the last.
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

// The vtable slot of a virtual method. Under the Itanium C++ ABI a pointer to
// a virtual member function holds 1 + the method's byte offset in the vtable.
template <class F> size_t Slot(F method)
{
    // The ABI stores a pointer to a member function as two words, the function part and an
    // adjustment of this. A build where the size differs stops here instead of decoding something
    // else.
    static_assert(sizeof(F) == 2 * sizeof(std::uintptr_t));
    // Only raw[0] is read. raw[1], the adjustment of this, plays no part in the slot number.
    std::uintptr_t raw[2];
    // The language has no cast from a member function pointer to an integer, so the bytes are
    // copied out.
    std::memcpy(raw, &method, sizeof raw);
    // With 8-byte pointers the fourth virtual method sits at byte offset 24, so raw[0] is 25 and
    // (25 - 1) / 8 gives slot 3. The method must be virtual: for an ordinary one raw[0] is a code
    // address and the result means nothing.
    return (raw[0] - 1) / sizeof(void*);
}

// The methods of an interface in published order, base interfaces first:
// slots 3, 4, ... after IUnknown's QueryInterface, AddRef and Release.
void ExpectSlotsInOrder(const char* itf, std::initializer_list<size_t> slots)
{
    // Puts the interface name into each failure message, since the comparison below shows only two
    // numbers.
    SCOPED_TRACE(itf);
    // Slots 0, 1 and 2 belong to IUnknown, so an interface's first listed method has to be at 3.
    size_t expected = 3;
    // The expectation advances by one whatever slot was found, so two swapped methods give two
    // failures and the rest of the list still compares correctly. A method declared between two
    // listed ones pushes the later ones up and fails each of them.
    for (size_t slot : slots) EXPECT_EQ(slot, expected++);
}

} // namespace

// Clients and servers find each other by these ids alone, so one wrong digit makes QueryInterface
// or a category lookup fail at run time with no compile error. The comparison is made on text so
// that a failure prints both ids in readable form.
TEST(OpcIds, InterfaceAndCategoryIds)
{
    const struct {
        // Refers to the GUID constant itself; the table holds no copy of it.
        const GUID& id;
        const char* text;
    } cases[] = {
        {IID_IOPCCommon, "{F31DFDE2-07B6-11D2-B2D8-0060083BA1FB}"},
        {IID_IOPCShutdown, "{F31DFDE1-07B6-11D2-B2D8-0060083BA1FB}"},
        {IID_IOPCServer, "{39C13A4D-011E-11D0-9675-0020AFD8ADB3}"},
        {IID_IOPCServerPublicGroups, "{39C13A4E-011E-11D0-9675-0020AFD8ADB3}"},
        {IID_IOPCBrowseServerAddressSpace, "{39C13A4F-011E-11D0-9675-0020AFD8ADB3}"},
        {IID_IOPCGroupStateMgt, "{39C13A50-011E-11D0-9675-0020AFD8ADB3}"},
        {IID_IOPCPublicGroupStateMgt, "{39C13A51-011E-11D0-9675-0020AFD8ADB3}"},
        {IID_IOPCSyncIO, "{39C13A52-011E-11D0-9675-0020AFD8ADB3}"},
        {IID_IOPCAsyncIO, "{39C13A53-011E-11D0-9675-0020AFD8ADB3}"},
        {IID_IOPCItemMgt, "{39C13A54-011E-11D0-9675-0020AFD8ADB3}"},
        {IID_IEnumOPCItemAttributes, "{39C13A55-011E-11D0-9675-0020AFD8ADB3}"},
        {IID_IOPCDataCallback, "{39C13A70-011E-11D0-9675-0020AFD8ADB3}"},
        {IID_IOPCAsyncIO2, "{39C13A71-011E-11D0-9675-0020AFD8ADB3}"},
        {IID_IOPCItemProperties, "{39C13A72-011E-11D0-9675-0020AFD8ADB3}"},
        {IID_IOPCItemDeadbandMgt, "{5946DA93-8B39-4EC8-AB3D-AA73DF5BC86F}"},
        {IID_IOPCItemSamplingMgt, "{3E22D313-F08B-41A5-86C8-95E95CB49FFC}"},
        {IID_IOPCBrowse, "{39227004-A18F-4B57-8B0A-5235670F4468}"},
        {IID_IOPCItemIO, "{85C0B427-2893-4CBC-BD78-E5FC5146F08F}"},
        {IID_IOPCSyncIO2, "{730F5F0F-55B1-4C81-9E18-FF8A0904E1FA}"},
        {IID_IOPCAsyncIO3, "{0967B97B-36EF-423E-B6F8-6BFF1E40D39D}"},
        {IID_IOPCGroupStateMgt2, "{8E368666-D72E-4F78-87ED-647611C61C9F}"},
        {IID_IOPCEventServer, "{65168851-5783-11D1-84A0-00608CB8A7E9}"},
        {IID_IOPCEventSubscriptionMgt, "{65168855-5783-11D1-84A0-00608CB8A7E9}"},
        {IID_IOPCEventAreaBrowser, "{65168857-5783-11D1-84A0-00608CB8A7E9}"},
        {IID_IOPCEventSink, "{6516885F-5783-11D1-84A0-00608CB8A7E9}"},
        {IID_IOPCEventServer2, "{71BBE88E-9564-4BCD-BCFC-71C558D94F2D}"},
        {IID_IOPCEventSubscriptionMgt2, "{94C955DC-3684-4CCB-AFAB-F898CE19AAC3}"},
        {CATID_OPCDAServer10, "{63D5F430-CFE4-11D1-B2C8-0060083BA1FB}"},
        {CATID_OPCDAServer20, "{63D5F432-CFE4-11D1-B2C8-0060083BA1FB}"},
        {CATID_OPCDAServer30, "{CC603642-66D7-48F1-B69A-B625E73652D7}"},
        {CATID_OPCAEServer10, "{58E13251-AC87-11D1-84D5-00608CB8A7E9}"},
    };
    // GuidText returns a std::string, so this compares characters, not the address of the literal.
    for (const auto& c : cases) EXPECT_EQ(GuidText(c.id), c.text);

    // Both sides become strings so that their contents are compared; two bare char16_t pointers
    // would be compared by address.
    EXPECT_EQ(std::u16string(OPC_CATEGORY_DESCRIPTION_DA20), u"OPC Data Access Servers Version 2.0");
    EXPECT_EQ(std::u16string(OPC_CATEGORY_DESCRIPTION_AE10), u"OPC Alarm & Event Server Version 1.0");
}

// Code such as a templated activation helper takes the IID from the type through __uuidof, while
// other code names the IID constant. Both ways must give the same id, or an object would be asked
// for one interface and used through another.
TEST(OpcIds, UuidofNamesEachInterfacesOwnId)
{
    EXPECT_EQ(__uuidof(IOPCServer), IID_IOPCServer);
    EXPECT_EQ(__uuidof(IOPCCommon), IID_IOPCCommon);
    EXPECT_EQ(__uuidof(IOPCShutdown), IID_IOPCShutdown);
    EXPECT_EQ(__uuidof(IOPCSyncIO2), IID_IOPCSyncIO2);
    EXPECT_EQ(__uuidof(IOPCAsyncIO3), IID_IOPCAsyncIO3);
    EXPECT_EQ(__uuidof(IOPCGroupStateMgt2), IID_IOPCGroupStateMgt2);
    EXPECT_EQ(__uuidof(IOPCDataCallback), IID_IOPCDataCallback);
    EXPECT_EQ(__uuidof(IEnumOPCItemAttributes), IID_IEnumOPCItemAttributes);
    EXPECT_EQ(__uuidof(IOPCEventServer2), IID_IOPCEventServer2);
    EXPECT_EQ(__uuidof(IOPCEventSubscriptionMgt2), IID_IOPCEventSubscriptionMgt2);
    EXPECT_EQ(__uuidof(IOPCEventSink), IID_IOPCEventSink);
    // The second version of an interface extends the first and must not answer with the id of its
    // base. If it did, a client asking for IOPCSyncIO2 could be given an object whose vtable ends
    // before ReadMaxAge.
    EXPECT_NE(__uuidof(IOPCSyncIO2), __uuidof(IOPCSyncIO));
}

// These numbers travel between processes as plain HRESULTs, so both sides must agree on the value
// and not just on the name. 0xC0040203 stands in the table twice, for OPC_E_INVALID_PID and for
// OPC_E_INVALIDBRANCHNAME: codes of the interface facility take their meaning from the interface
// that returned them, so that number alone does not tell which one is meant.
TEST(OpcIds, ResultCodes)
{
    const struct {
        // HRESULT is a signed 32-bit type, so the error codes in this table are negative numbers
        // here.
        HRESULT code;
        std::uint32_t value;
    } cases[] = {
        {OPC_E_INVALIDHANDLE, 0xC0040001},
        {OPC_E_BADTYPE, 0xC0040004},
        {OPC_E_PUBLIC, 0xC0040005},
        {OPC_E_BADRIGHTS, 0xC0040006},
        {OPC_E_UNKNOWNITEMID, 0xC0040007},
        {OPC_E_INVALIDITEMID, 0xC0040008},
        {OPC_E_INVALIDFILTER, 0xC0040009},
        {OPC_E_UNKNOWNPATH, 0xC004000A},
        {OPC_E_RANGE, 0xC004000B},
        {OPC_E_DUPLICATENAME, 0xC004000C},
        {OPC_S_UNSUPPORTEDRATE, 0x0004000D},
        {OPC_S_CLAMP, 0x0004000E},
        {OPC_S_INUSE, 0x0004000F},
        {OPC_E_INVALIDCONFIGFILE, 0xC0040010},
        {OPC_E_NOTFOUND, 0xC0040011},
        {OPC_E_INVALID_PID, 0xC0040203},
        {OPC_E_DEADBANDNOTSET, 0xC0040400},
        {OPC_E_DEADBANDNOTSUPPORTED, 0xC0040401},
        {OPC_E_NOBUFFERING, 0xC0040402},
        {OPC_E_INVALIDCONTINUATIONPOINT, 0xC0040403},
        {OPC_S_DATAQUEUEOVERFLOW, 0x00040404},
        {OPC_E_RATENOTSET, 0xC0040405},
        {OPC_E_NOTSUPPORTED, 0xC0040406},
        {OPC_S_ALREADYACKED, 0x00040200},
        {OPC_S_INVALIDBUFFERTIME, 0x00040201},
        {OPC_S_INVALIDMAXSIZE, 0x00040202},
        {OPC_S_INVALIDKEEPALIVETIME, 0x00040203},
        {OPC_E_INVALIDBRANCHNAME, 0xC0040203},
        {OPC_E_INVALIDTIME, 0xC0040204},
        {OPC_E_BUSY, 0xC0040205},
        {OPC_E_NOINFO, 0xC0040206},
    };
    for (const auto& c : cases) {
        // Names the failing row. The trace prints the value in decimal, so 0xC0040001 appears as
        // 3221487617.
        SCOPED_TRACE(c.value);
        // The cast makes both sides unsigned; the bit pattern stays the same and a negative
        // HRESULT compares equal to its 0xC004.... literal.
        EXPECT_EQ(static_cast<std::uint32_t>(c.code), c.value);
        // The facility is held in the bits above the low 16. For 0xC0040001 the upper half is
        // 0xC004, and without the severity bits that leaves 4, which is FACILITY_ITF.
        EXPECT_EQ(HRESULT_FACILITY(c.code), FACILITY_ITF);
        // Success codes (OPC_S_...) must pass SUCCEEDED, error codes FAILED.
        EXPECT_EQ(SUCCEEDED(c.code), (c.value & 0x80000000u) == 0);
    }
}

// Samples the property ids at the ends and inside of their ranges instead of listing each one,
// then checks flags and enumeration values that a client and a server exchange as bare numbers.
TEST(OpcIds, PropertyIdsAndConstants)
{
    const struct {
        DWORD id, value;
    } ids[] = {
        {OPC_PROPERTY_DATATYPE, 1},
        {OPC_PROPERTY_EU_INFO, 8},
        {OPC_PROPERTY_EU_UNITS, 100},
        {OPC_PROPERTY_DESCRIPTION, 101},
        {OPC_PROPERTY_TIMEZONE, 108},
        {OPC_PROPERTY_DEFAULT_DISPLAY, 200},
        {OPC_PROPERTY_AVI_FILE, 207},
        {OPC_PROPERTY_CONDITION_STATUS, 300},
        {OPC_PROPERTY_CHANGE_RATE_LIMIT, 311},
        {OPC_PROPERTY_DEVIATION_LIMIT, 312},
    };
    for (const auto& c : ids) EXPECT_EQ(c.id, c.value);
    // The description texts are compared by content, through strings, for the same reason as the
    // category descriptions.
    EXPECT_EQ(std::u16string(OPC_PROPERTY_DESC_DATATYPE), u"Item Canonical Data Type");
    EXPECT_EQ(std::u16string(OPC_PROPERTY_DESC_CHANGE_RATE_LIMIT), u"Rate of Change Limit");

    // A quality has its main state in bits 6 and 7, a substatus in bits 2 to 5 and a limit in the
    // low two bits. 0xD8 is 11 0110 00: good, substatus 6, no limit.
    EXPECT_EQ(OPC_QUALITY_GOOD | OPC_QUALITY_LOCAL_OVERRIDE, 0xD8);
    // Bad is the state with both top bits clear, so OR-ing it in adds nothing: 24 is 00 0110 00,
    // the substatus alone.
    EXPECT_EQ(OPC_QUALITY_BAD | OPC_QUALITY_COMM_FAILURE, 24);
    EXPECT_EQ(OPC_ENUM_ALL, 6u);
    EXPECT_EQ(OPC_STATUS_COMM_FAULT, 6u);
    EXPECT_EQ(OPC_BROWSE_FILTER_ITEMS, 3u);
    // Event types are single bits combined into a mask, so the constant for all events has to be
    // exactly the union of the three kinds. A bit left out would drop that kind from a filter that
    // asks for everything.
    EXPECT_EQ(OPC_ALL_EVENTS, OPC_SIMPLE_EVENT | OPC_TRACKING_EVENT | OPC_CONDITION_EVENT);
    EXPECT_EQ(OPC_FILTER_BY_SOURCE, 0x10u);
    EXPECT_EQ(OPC_CHANGE_ATTRIBUTE, 0x80);
    EXPECT_EQ(OPC_CONDITION_ACKED, 4);
    EXPECT_EQ(OPCAE_BROWSE_TO, 3u);
    EXPECT_EQ(OPC_SOURCE, 2u);
}

// ShutdownRequest is the sole method of its interface and must be at slot 3. The five methods of
// IOPCCommon take slots 3 to 7.
TEST(OpcIds, CommonMethodOrder)
{
    ExpectSlotsInOrder("IOPCShutdown", {Slot(&IOPCShutdown::ShutdownRequest)});
    ExpectSlotsInOrder("IOPCCommon", {Slot(&IOPCCommon::SetLocaleID), Slot(&IOPCCommon::GetLocaleID),
                                      Slot(&IOPCCommon::QueryAvailableLocaleIDs), Slot(&IOPCCommon::GetErrorString),
                                      Slot(&IOPCCommon::SetClientName)});
}

// Covers the interfaces that a Data Access server object offers for groups, browsing, item
// properties and direct item access. Reordering declarations in the header still compiles, and
// calls inside one process would go on working, so a check on the numbers is what catches it.
TEST(OpcIds, DataAccessServerMethodOrder)
{
    // AddGroup is expected at 3 and CreateGroupEnumerator at 8.
    ExpectSlotsInOrder("IOPCServer", {Slot(&IOPCServer::AddGroup), Slot(&IOPCServer::GetErrorString),
                                      Slot(&IOPCServer::GetGroupByName), Slot(&IOPCServer::GetStatus),
                                      Slot(&IOPCServer::RemoveGroup), Slot(&IOPCServer::CreateGroupEnumerator)});
    ExpectSlotsInOrder("IOPCServerPublicGroups", {Slot(&IOPCServerPublicGroups::GetPublicGroupByName),
                                                  Slot(&IOPCServerPublicGroups::RemovePublicGroup)});
    using B = IOPCBrowseServerAddressSpace;
    // The short alias only keeps the list readable; each pointer is still taken from the full
    // interface type.
    ExpectSlotsInOrder("IOPCBrowseServerAddressSpace",
                       {Slot(&B::QueryOrganization), Slot(&B::ChangeBrowsePosition), Slot(&B::BrowseOPCItemIDs),
                        Slot(&B::GetItemID), Slot(&B::BrowseAccessPaths)});
    ExpectSlotsInOrder("IOPCItemProperties",
                       {Slot(&IOPCItemProperties::QueryAvailableProperties),
                        Slot(&IOPCItemProperties::GetItemProperties), Slot(&IOPCItemProperties::LookupItemIDs)});
    // GetProperties comes before Browse. The lists follow vtable order, not the order in which a
    // client would normally call the methods.
    ExpectSlotsInOrder("IOPCBrowse", {Slot(&IOPCBrowse::GetProperties), Slot(&IOPCBrowse::Browse)});
    ExpectSlotsInOrder("IOPCItemIO", {Slot(&IOPCItemIO::Read), Slot(&IOPCItemIO::WriteVQT)});
}

// Covers the group interfaces, the item attribute enumerator and the data callback. For an
// interface that extends another, the list starts with the inherited methods, which shows both
// that the base part keeps its slots and that the new methods follow directly after it.
TEST(OpcIds, DataAccessGroupMethodOrder)
{
    using G2 = IOPCGroupStateMgt2;
    // The first four methods are those of the first version, at slots 3 to 6; the keep-alive pair
    // follows at 7 and 8. A client that knows only the first version can therefore use the same
    // vtable.
    ExpectSlotsInOrder("IOPCGroupStateMgt2", {Slot(&G2::GetState), Slot(&G2::SetState), Slot(&G2::SetName),
                                              Slot(&G2::CloneGroup), Slot(&G2::SetKeepAlive), Slot(&G2::GetKeepAlive)});
    ExpectSlotsInOrder("IOPCPublicGroupStateMgt",
                       {Slot(&IOPCPublicGroupStateMgt::GetState), Slot(&IOPCPublicGroupStateMgt::MoveToPublic)});
    using M = IOPCItemMgt;
    ExpectSlotsInOrder("IOPCItemMgt",
                       {Slot(&M::AddItems), Slot(&M::ValidateItems), Slot(&M::RemoveItems), Slot(&M::SetActiveState),
                        Slot(&M::SetClientHandles), Slot(&M::SetDatatypes), Slot(&M::CreateEnumerator)});
    using E = IEnumOPCItemAttributes;
    // Next, Skip, Reset and Clone follow the usual order of COM enumerators, at slots 3 to 6.
    ExpectSlotsInOrder("IEnumOPCItemAttributes", {Slot(&E::Next), Slot(&E::Skip), Slot(&E::Reset), Slot(&E::Clone)});
    using S2 = IOPCSyncIO2;
    // Read and Write stay at 3 and 4, and the newer ReadMaxAge and WriteVQT take 5 and 6.
    ExpectSlotsInOrder("IOPCSyncIO2", {Slot(&S2::Read), Slot(&S2::Write), Slot(&S2::ReadMaxAge), Slot(&S2::WriteVQT)});
    using A1 = IOPCAsyncIO;
    // Checked on its own because the list for IOPCAsyncIO3 does not cover it: that one has
    // Refresh2 and Cancel2 at slots 5 and 6, where this interface has Refresh and Cancel.
    ExpectSlotsInOrder("IOPCAsyncIO", {Slot(&A1::Read), Slot(&A1::Write), Slot(&A1::Refresh), Slot(&A1::Cancel)});
    using A3 = IOPCAsyncIO3;
    // Three generations in one vtable: slots 3 to 8 hold the methods up to GetEnable, and the
    // three added last take 9 to 11.
    ExpectSlotsInOrder("IOPCAsyncIO3", {Slot(&A3::Read), Slot(&A3::Write), Slot(&A3::Refresh2), Slot(&A3::Cancel2),
                                        Slot(&A3::SetEnable), Slot(&A3::GetEnable), Slot(&A3::ReadMaxAge),
                                        Slot(&A3::WriteVQT), Slot(&A3::RefreshMaxAge)});
    using Db = IOPCItemDeadbandMgt;
    ExpectSlotsInOrder("IOPCItemDeadbandMgt",
                       {Slot(&Db::SetItemDeadband), Slot(&Db::GetItemDeadband), Slot(&Db::ClearItemDeadband)});
    using Sm = IOPCItemSamplingMgt;
    ExpectSlotsInOrder("IOPCItemSamplingMgt", {Slot(&Sm::SetItemSamplingRate), Slot(&Sm::GetItemSamplingRate),
                                               Slot(&Sm::ClearItemSamplingRate), Slot(&Sm::SetItemBufferEnable),
                                               Slot(&Sm::GetItemBufferEnable)});
    using Cb = IOPCDataCallback;
    // The direction is reversed here: the client implements this interface and the server calls
    // it, so a wrong slot would deliver one kind of notification to the handler of another.
    ExpectSlotsInOrder("IOPCDataCallback", {Slot(&Cb::OnDataChange), Slot(&Cb::OnReadComplete),
                                            Slot(&Cb::OnWriteComplete), Slot(&Cb::OnCancelComplete)});
}

// The same check for the event server, its subscriptions, the area browser and the sink that
// receives events. The two interfaces ending in 2 are listed together with their inherited
// methods.
TEST(OpcIds, AlarmsAndEventsMethodOrder)
{
    using S = IOPCEventServer2;
    // Twenty-two methods at slots 3 to 24. The inherited part ends with CreateAreaBrowser at 18,
    // and the additions start with EnableConditionByArea2 at 19.
    ExpectSlotsInOrder("IOPCEventServer2", {Slot(&S::GetStatus),
                                            Slot(&S::CreateEventSubscription),
                                            Slot(&S::QueryAvailableFilters),
                                            Slot(&S::QueryEventCategories),
                                            Slot(&S::QueryConditionNames),
                                            Slot(&S::QuerySubConditionNames),
                                            Slot(&S::QuerySourceConditions),
                                            Slot(&S::QueryEventAttributes),
                                            Slot(&S::TranslateToItemIDs),
                                            Slot(&S::GetConditionState),
                                            Slot(&S::EnableConditionByArea),
                                            Slot(&S::EnableConditionBySource),
                                            Slot(&S::DisableConditionByArea),
                                            Slot(&S::DisableConditionBySource),
                                            Slot(&S::AckCondition),
                                            Slot(&S::CreateAreaBrowser),
                                            Slot(&S::EnableConditionByArea2),
                                            Slot(&S::EnableConditionBySource2),
                                            Slot(&S::DisableConditionByArea2),
                                            Slot(&S::DisableConditionBySource2),
                                            Slot(&S::GetEnableStateByArea),
                                            Slot(&S::GetEnableStateBySource)});
    using M = IOPCEventSubscriptionMgt2;
    // SetFilter to SetState take slots 3 to 10 and the two keep-alive methods 11 and 12.
    ExpectSlotsInOrder("IOPCEventSubscriptionMgt2",
                       {Slot(&M::SetFilter), Slot(&M::GetFilter), Slot(&M::SelectReturnedAttributes),
                        Slot(&M::GetReturnedAttributes), Slot(&M::Refresh), Slot(&M::CancelRefresh), Slot(&M::GetState),
                        Slot(&M::SetState), Slot(&M::SetKeepAlive), Slot(&M::GetKeepAlive)});
    using B = IOPCEventAreaBrowser;
    ExpectSlotsInOrder("IOPCEventAreaBrowser", {Slot(&B::ChangeBrowsePosition), Slot(&B::BrowseOPCAreas),
                                                Slot(&B::GetQualifiedAreaName), Slot(&B::GetQualifiedSourceName)});
    ExpectSlotsInOrder("IOPCEventSink", {Slot(&IOPCEventSink::OnEvent)});
}
