// Descriptions of the OPC Common and Data Access interfaces and of the
// records they carry.
#include "platform/com/RpcDescription.h"
#include "platform/opc/OpcCommon.h"
#include "platform/opc/OpcDa.h"
#include "platform/opc/OpcMarshaling.h"

namespace com::rpc {

// Field lists in these descriptions follow the member order of the records, because NDR sends
// members in declaration order and carries no names. Swapping two entries of the same width would
// still compile and would silently exchange their values, for example dwGroupCount and
// dwBandWidth. IOPCServer::GetStatus returns this record through OutAlloc<> with no index, so it
// is a single allocated record, not a counted array.
template <>
struct Marshal<OPCSERVERSTATUS>
    : Struct<OPCSERVERSTATUS, Field<&OPCSERVERSTATUS::ftStartTime>, Field<&OPCSERVERSTATUS::ftCurrentTime>,
             Field<&OPCSERVERSTATUS::ftLastUpdateTime>, Field<&OPCSERVERSTATUS::dwServerState>,
             Field<&OPCSERVERSTATUS::dwGroupCount>, Field<&OPCSERVERSTATUS::dwBandWidth>,
             Field<&OPCSERVERSTATUS::wMajorVersion>, Field<&OPCSERVERSTATUS::wMinorVersion>,
             Field<&OPCSERVERSTATUS::wBuildNumber>, Field<&OPCSERVERSTATUS::wReserved>,
             Field<&OPCSERVERSTATUS::szVendorInfo>> {
};

// Input record of AddItems and ValidateItems. pBlob is a bare pointer, so ArrayField names
// dwBlobSize as its element count; the two must agree before the call. With dwBlobSize 16, sixteen
// elements are read from pBlob. The count is also listed as a field of its own, since the receiver
// needs the number as well as the data.
template <>
struct Marshal<OPCITEMDEF>
    : Struct<OPCITEMDEF, Field<&OPCITEMDEF::szAccessPath>, Field<&OPCITEMDEF::szItemID>, Field<&OPCITEMDEF::bActive>,
             Field<&OPCITEMDEF::hClient>, Field<&OPCITEMDEF::dwBlobSize>,
             ArrayField<&OPCITEMDEF::pBlob, &OPCITEMDEF::dwBlobSize>, Field<&OPCITEMDEF::vtRequestedDataType>,
             Field<&OPCITEMDEF::wReserved>> {
};

// Answer of AddItems and ValidateItems, one record per OPCITEMDEF sent, matched by position and
// paired with a separate HRESULT array of the same length. wReserved has to stay in the list: the
// handle takes bytes 0 to 3, the type 4 and 5, the reserved word 6 and 7, and dwAccessRights
// starts at 8.
template <>
struct Marshal<OPCITEMRESULT>
    : Struct<OPCITEMRESULT, Field<&OPCITEMRESULT::hServer>, Field<&OPCITEMRESULT::vtCanonicalDataType>,
             Field<&OPCITEMRESULT::wReserved>, Field<&OPCITEMRESULT::dwAccessRights>, Field<&OPCITEMRESULT::dwBlobSize>,
             ArrayField<&OPCITEMRESULT::pBlob, &OPCITEMRESULT::dwBlobSize>> {
};

// Result record of the synchronous group read. The client recognises an item by hClient, the
// handle it chose itself, not by the server's handle. vDataValue is a VARIANT, so its size on the
// wire depends on the type it holds, unlike the fixed-size members before it.
template <>
struct Marshal<OPCITEMSTATE>
    : Struct<OPCITEMSTATE, Field<&OPCITEMSTATE::hClient>, Field<&OPCITEMSTATE::ftTimeStamp>,
             Field<&OPCITEMSTATE::wQuality>, Field<&OPCITEMSTATE::wReserved>, Field<&OPCITEMSTATE::vDataValue>> {
};

// Element of the array returned by IEnumOPCItemAttributes::Next. It joins what OPCITEMDEF and
// OPCITEMRESULT hold separately, so it has both handles and both the requested and the canonical
// type; these neighbours share a type, and a swap would go unnoticed by the compiler. The blob
// again takes its length from dwBlobSize.
template <>
struct Marshal<OPCITEMATTRIBUTES>
    : Struct<OPCITEMATTRIBUTES, Field<&OPCITEMATTRIBUTES::szAccessPath>, Field<&OPCITEMATTRIBUTES::szItemID>,
             Field<&OPCITEMATTRIBUTES::bActive>, Field<&OPCITEMATTRIBUTES::hClient>, Field<&OPCITEMATTRIBUTES::hServer>,
             Field<&OPCITEMATTRIBUTES::dwAccessRights>, Field<&OPCITEMATTRIBUTES::dwBlobSize>,
             ArrayField<&OPCITEMATTRIBUTES::pBlob, &OPCITEMATTRIBUTES::dwBlobSize>,
             Field<&OPCITEMATTRIBUTES::vtRequestedDataType>, Field<&OPCITEMATTRIBUTES::vtCanonicalDataType>,
             Field<&OPCITEMATTRIBUTES::dwEUType>, Field<&OPCITEMATTRIBUTES::vEUInfo>> {
};

// Write record in which quality and timestamp are optional. Both are transmitted whatever the
// flags say, so a receiver must test bQualitySpecified before using wQuality and
// bTimeStampSpecified before using ftTimeStamp.
template <>
struct Marshal<OPCITEMVQT>
    : Struct<OPCITEMVQT, Field<&OPCITEMVQT::vDataValue>, Field<&OPCITEMVQT::bQualitySpecified>,
             Field<&OPCITEMVQT::wQuality>, Field<&OPCITEMVQT::wReserved>, Field<&OPCITEMVQT::bTimeStampSpecified>,
             Field<&OPCITEMVQT::dwReserved>, Field<&OPCITEMVQT::ftTimeStamp>> {
};

// One property of one item. hrErrorID belongs to this property alone, so one unknown id can fail
// while its neighbours in the same array carry values. It is the innermost of three nested
// records: OPCITEMPROPERTIES holds an array of these, and OPCBROWSEELEMENT holds an
// OPCITEMPROPERTIES.
template <>
struct Marshal<OPCITEMPROPERTY>
    : Struct<OPCITEMPROPERTY, Field<&OPCITEMPROPERTY::vtDataType>, Field<&OPCITEMPROPERTY::wReserved>,
             Field<&OPCITEMPROPERTY::dwPropertyID>, Field<&OPCITEMPROPERTY::szItemID>,
             Field<&OPCITEMPROPERTY::szDescription>, Field<&OPCITEMPROPERTY::vValue>,
             Field<&OPCITEMPROPERTY::hrErrorID>, Field<&OPCITEMPROPERTY::dwReserved>> {
};

// Properties of one item, with an inner array sized by the record's own dwNumProperties.
// IOPCBrowse::GetProperties returns an outer array of these sized by its argument 0. For 3 items
// with 4 properties each, the outer count is 3 and each record carries its own count of 4, so the
// inner lengths may differ between items.
template <>
struct Marshal<OPCITEMPROPERTIES>
    : Struct<OPCITEMPROPERTIES, Field<&OPCITEMPROPERTIES::hrErrorID>, Field<&OPCITEMPROPERTIES::dwNumProperties>,
             ArrayField<&OPCITEMPROPERTIES::pItemProperties, &OPCITEMPROPERTIES::dwNumProperties>,
             Field<&OPCITEMPROPERTIES::dwReserved>> {
};

// ItemProperties is embedded by value, hence a plain Field that relies on the description of
// OPCITEMPROPERTIES above. That specialization, like the one for OPCITEMPROPERTY, has to be
// declared before anything instantiates it.
template <>
struct Marshal<OPCBROWSEELEMENT>
    : Struct<OPCBROWSEELEMENT, Field<&OPCBROWSEELEMENT::szName>, Field<&OPCBROWSEELEMENT::szItemID>,
             Field<&OPCBROWSEELEMENT::dwFlagValue>, Field<&OPCBROWSEELEMENT::dwReserved>,
             Field<&OPCBROWSEELEMENT::ItemProperties>> {
};

namespace {

// ---- OPC Common ----------------------------------------------------------------------------

using IOPCCommonDesc =
    Interface<IOPCCommon, NoBase, Method<&IOPCCommon::SetLocaleID, In>, Method<&IOPCCommon::GetLocaleID, Out>,
              Method<&IOPCCommon::QueryAvailableLocaleIDs, Out, OutAlloc<0>>,
              Method<&IOPCCommon::GetErrorString, In, Out>, Method<&IOPCCommon::SetClientName, In>>;

using IOPCShutdownDesc = Interface<IOPCShutdown, NoBase, Method<&IOPCShutdown::ShutdownRequest, In>>;

// ---- Server ----------------------------------------------------------------------------------

using IOPCServerDesc =
    Interface<IOPCServer, NoBase,
              Method<&IOPCServer::AddGroup, In, In, In, In, InOpt, InOpt, In, Out, Out, In, OutItf<9>>,
              Method<&IOPCServer::GetErrorString, In, In, Out>, Method<&IOPCServer::GetGroupByName, In, In, OutItf<1>>,
              Method<&IOPCServer::GetStatus, OutAlloc<>>, Method<&IOPCServer::RemoveGroup, In, In>,
              Method<&IOPCServer::CreateGroupEnumerator, In, In, OutItf<1>>>;

using IOPCServerPublicGroupsDesc =
    Interface<IOPCServerPublicGroups, NoBase, Method<&IOPCServerPublicGroups::GetPublicGroupByName, In, In, OutItf<1>>,
              Method<&IOPCServerPublicGroups::RemovePublicGroup, In, In>>;

using IOPCBrowseServerAddressSpaceDesc =
    Interface<IOPCBrowseServerAddressSpace, NoBase, Method<&IOPCBrowseServerAddressSpace::QueryOrganization, Out>,
              Method<&IOPCBrowseServerAddressSpace::ChangeBrowsePosition, In, In>,
              Method<&IOPCBrowseServerAddressSpace::BrowseOPCItemIDs, In, In, In, In, OutItf<>>,
              Method<&IOPCBrowseServerAddressSpace::GetItemID, In, Out>,
              Method<&IOPCBrowseServerAddressSpace::BrowseAccessPaths, In, OutItf<>>>;

using IOPCItemPropertiesDesc =
    Interface<IOPCItemProperties, NoBase,
              Method<&IOPCItemProperties::QueryAvailableProperties, In, Out, OutAlloc<1>, OutAlloc<1>, OutAlloc<1>>,
              Method<&IOPCItemProperties::GetItemProperties, In, In, InArray<1>, OutAlloc<1>, OutAlloc<1>>,
              Method<&IOPCItemProperties::LookupItemIDs, In, In, InArray<1>, OutAlloc<1>, OutAlloc<1>>>;

using IOPCBrowseDesc =
    Interface<IOPCBrowse, NoBase, Method<&IOPCBrowse::GetProperties, In, InArray<0>, In, In, InArray<3>, OutAlloc<0>>,
              Method<&IOPCBrowse::Browse, In, InOut, In, In, In, In, In, In, In, InArray<8>, Out, Out, OutAlloc<11>>>;

using IOPCItemIODesc =
    Interface<IOPCItemIO, NoBase,
              Method<&IOPCItemIO::Read, In, InArray<0>, InArray<0>, OutAlloc<0>, OutAlloc<0>, OutAlloc<0>, OutAlloc<0>>,
              Method<&IOPCItemIO::WriteVQT, In, InArray<0>, InArray<0>, OutAlloc<0>>>;

// ---- Group -----------------------------------------------------------------------------------

using IOPCGroupStateMgtDesc =
    Interface<IOPCGroupStateMgt, NoBase, Method<&IOPCGroupStateMgt::GetState, Out, Out, Out, Out, Out, Out, Out, Out>,
              Method<&IOPCGroupStateMgt::SetState, InOpt, Out, InOpt, InOpt, InOpt, InOpt, InOpt>,
              Method<&IOPCGroupStateMgt::SetName, In>, Method<&IOPCGroupStateMgt::CloneGroup, In, In, OutItf<1>>>;

using IOPCGroupStateMgt2Desc =
    Interface<IOPCGroupStateMgt2, IOPCGroupStateMgtDesc, Method<&IOPCGroupStateMgt2::SetKeepAlive, In, Out>,
              Method<&IOPCGroupStateMgt2::GetKeepAlive, Out>>;

using IOPCPublicGroupStateMgtDesc =
    Interface<IOPCPublicGroupStateMgt, NoBase, Method<&IOPCPublicGroupStateMgt::GetState, Out>,
              Method<&IOPCPublicGroupStateMgt::MoveToPublic>>;

using IOPCItemMgtDesc =
    Interface<IOPCItemMgt, NoBase, Method<&IOPCItemMgt::AddItems, In, InArray<0>, OutAlloc<0>, OutAlloc<0>>,
              Method<&IOPCItemMgt::ValidateItems, In, InArray<0>, In, OutAlloc<0>, OutAlloc<0>>,
              Method<&IOPCItemMgt::RemoveItems, In, InArray<0>, OutAlloc<0>>,
              Method<&IOPCItemMgt::SetActiveState, In, InArray<0>, In, OutAlloc<0>>,
              Method<&IOPCItemMgt::SetClientHandles, In, InArray<0>, InArray<0>, OutAlloc<0>>,
              Method<&IOPCItemMgt::SetDatatypes, In, InArray<0>, InArray<0>, OutAlloc<0>>,
              Method<&IOPCItemMgt::CreateEnumerator, In, OutItf<0>>>;

using IEnumOPCItemAttributesDesc =
    Interface<IEnumOPCItemAttributes, NoBase, Method<&IEnumOPCItemAttributes::Next, In, OutAlloc<2>, Out>,
              Method<&IEnumOPCItemAttributes::Skip, In>, Method<&IEnumOPCItemAttributes::Reset>,
              Method<&IEnumOPCItemAttributes::Clone, OutItf<>>>;

using IOPCSyncIODesc =
    Interface<IOPCSyncIO, NoBase, Method<&IOPCSyncIO::Read, In, In, InArray<1>, OutAlloc<1>, OutAlloc<1>>,
              Method<&IOPCSyncIO::Write, In, InArray<0>, InArray<0>, OutAlloc<0>>>;

using IOPCSyncIO2Desc = Interface<
    IOPCSyncIO2, IOPCSyncIODesc,
    Method<&IOPCSyncIO2::ReadMaxAge, In, InArray<0>, InArray<0>, OutAlloc<0>, OutAlloc<0>, OutAlloc<0>, OutAlloc<0>>,
    Method<&IOPCSyncIO2::WriteVQT, In, InArray<0>, InArray<0>, OutAlloc<0>>>;

using IOPCAsyncIODesc =
    Interface<IOPCAsyncIO, NoBase, Method<&IOPCAsyncIO::Read, In, In, In, InArray<2>, Out, OutAlloc<2>>,
              Method<&IOPCAsyncIO::Write, In, In, InArray<1>, InArray<1>, Out, OutAlloc<1>>,
              Method<&IOPCAsyncIO::Refresh, In, In, Out>, Method<&IOPCAsyncIO::Cancel, In>>;

using IOPCAsyncIO2Desc =
    Interface<IOPCAsyncIO2, NoBase, Method<&IOPCAsyncIO2::Read, In, InArray<0>, In, Out, OutAlloc<0>>,
              Method<&IOPCAsyncIO2::Write, In, InArray<0>, InArray<0>, In, Out, OutAlloc<0>>,
              Method<&IOPCAsyncIO2::Refresh2, In, In, Out>, Method<&IOPCAsyncIO2::Cancel2, In>,
              Method<&IOPCAsyncIO2::SetEnable, In>, Method<&IOPCAsyncIO2::GetEnable, Out>>;

using IOPCAsyncIO3Desc = Interface<IOPCAsyncIO3, IOPCAsyncIO2Desc,
                                   Method<&IOPCAsyncIO3::ReadMaxAge, In, InArray<0>, InArray<0>, In, Out, OutAlloc<0>>,
                                   Method<&IOPCAsyncIO3::WriteVQT, In, InArray<0>, InArray<0>, In, Out, OutAlloc<0>>,
                                   Method<&IOPCAsyncIO3::RefreshMaxAge, In, In, Out>>;

using IOPCItemDeadbandMgtDesc =
    Interface<IOPCItemDeadbandMgt, NoBase,
              Method<&IOPCItemDeadbandMgt::SetItemDeadband, In, InArray<0>, InArray<0>, OutAlloc<0>>,
              Method<&IOPCItemDeadbandMgt::GetItemDeadband, In, InArray<0>, OutAlloc<0>, OutAlloc<0>>,
              Method<&IOPCItemDeadbandMgt::ClearItemDeadband, In, InArray<0>, OutAlloc<0>>>;

using IOPCItemSamplingMgtDesc =
    Interface<IOPCItemSamplingMgt, NoBase,
              Method<&IOPCItemSamplingMgt::SetItemSamplingRate, In, InArray<0>, InArray<0>, OutAlloc<0>, OutAlloc<0>>,
              Method<&IOPCItemSamplingMgt::GetItemSamplingRate, In, InArray<0>, OutAlloc<0>, OutAlloc<0>>,
              Method<&IOPCItemSamplingMgt::ClearItemSamplingRate, In, InArray<0>, OutAlloc<0>>,
              Method<&IOPCItemSamplingMgt::SetItemBufferEnable, In, InArray<0>, InArray<0>, OutAlloc<0>>,
              Method<&IOPCItemSamplingMgt::GetItemBufferEnable, In, InArray<0>, OutAlloc<0>, OutAlloc<0>>>;

// ---- Client callback ---------------------------------------------------------------------------

using IOPCDataCallbackDesc =
    Interface<IOPCDataCallback, NoBase,
              Method<&IOPCDataCallback::OnDataChange, In, In, In, In, In, InArray<4>, InArray<4>, InArray<4>,
                     InArray<4>, InArray<4>>,
              Method<&IOPCDataCallback::OnReadComplete, In, In, In, In, In, InArray<4>, InArray<4>, InArray<4>,
                     InArray<4>, InArray<4>>,
              Method<&IOPCDataCallback::OnWriteComplete, In, In, In, In, InArray<3>, InArray<3>>,
              Method<&IOPCDataCallback::OnCancelComplete, In, In>>;

// Initializing this variable runs the registrations as a side effect, before any explicit call is
// needed; its value carries no information. The aliases above are only type names and do nothing
// by themselves, so a new interface needs both an alias and a Register line here.
[[maybe_unused]] const bool g_registered = [] {
    Register<IOPCCommonDesc>();
    Register<IOPCShutdownDesc>();
    // Numbers in the descriptions are zero-based argument positions. In AddGroup the interface id
    // is argument 9 and the returned pointer argument 10, so OutItf<9> takes the pointer's
    // interface type from the id passed in. OutItf<> without a number, as in BrowseOPCItemIDs, has
    // no such argument and leaves the type to the method's signature.
    Register<IOPCServerDesc>();
    Register<IOPCServerPublicGroupsDesc>();
    Register<IOPCBrowseServerAddressSpaceDesc>();
    // QueryAvailableProperties fills argument 1 itself, and that one count sizes three parallel
    // arrays. In GetItemProperties argument 1 is an input, so the caller's count fixes the length
    // of both results.
    Register<IOPCItemPropertiesDesc>();
    // Browse has the longest argument list: the property ids are counted by argument 8, while the
    // elements in argument 12 are counted by argument 11, an output. Argument 1, the continuation
    // point, is InOut because the client hands back the value it received from the previous call.
    Register<IOPCBrowseDesc>();
    Register<IOPCItemIODesc>();
    Register<IOPCGroupStateMgtDesc>();
    // The description names its base, so the base methods keep their places in the vtable. After
    // the three IUnknown slots, IOPCGroupStateMgt takes slots 3 to 6, and SetKeepAlive and
    // GetKeepAlive follow at 7 and 8. IOPCSyncIO2 and IOPCAsyncIO3 extend their bases the same
    // way.
    Register<IOPCGroupStateMgt2Desc>();
    Register<IOPCPublicGroupStateMgtDesc>();
    Register<IOPCItemMgtDesc>();
    // Next takes the length of its array from argument 2, an output placed after the array, not
    // from the requested number in argument 0. Asking for 10 with 3 left therefore returns 3
    // records.
    Register<IEnumOPCItemAttributesDesc>();
    Register<IOPCSyncIODesc>();
    Register<IOPCSyncIO2Desc>();
    Register<IOPCAsyncIODesc>();
    Register<IOPCAsyncIO2Desc>();
    Register<IOPCAsyncIO3Desc>();
    Register<IOPCItemDeadbandMgtDesc>();
    Register<IOPCItemSamplingMgtDesc>();
    // Calls here run from server to client, so the arrays are inputs. OnDataChange and
    // OnReadComplete size five parallel arrays by argument 4; OnWriteComplete has one scalar
    // fewer, and its two arrays use argument 3.
    Register<IOPCDataCallbackDesc>();
    return true;
}();

} // namespace
} // namespace com::rpc

// The call matters, not the result: kMarshalingLinked in the header calls this function, which
// gives the including program a real reference to the library. The definition must stay out of
// line and in the same source file as g_registered, so that whatever brings in this function
// brings in the registrations too. The value does not report whether they succeeded.
bool opc::MarshalingLinked()
{
    return true;
}
