// Descriptions of the OPC Alarms and Events interfaces and of the records
// they carry.
#include "platform/com/RpcDescription.h"
#include "platform/opc/OpcAe.h"

namespace com::rpc {

// Describes, as types, how the Alarms and Events records and interfaces are carried between
// processes. A record lists its members; an interface lists its methods with one direction tag per
// parameter, and a derived interface names the description of its base. A number in a tag is the
// zero-based position of the parameter that holds the count or the interface id: InArray<4> in
// TranslateToItemIDs points at dwCount, OutItf<4> in CreateEventSubscription at riid. A changed
// signature in OpcAe.h therefore needs the matching change here. Registration at start-up puts the
// descriptions into effect.
template <>
struct Marshal<OPCEVENTSERVERSTATUS>
    : Struct<OPCEVENTSERVERSTATUS, Field<&OPCEVENTSERVERSTATUS::ftStartTime>,
             Field<&OPCEVENTSERVERSTATUS::ftCurrentTime>, Field<&OPCEVENTSERVERSTATUS::ftLastUpdateTime>,
             Field<&OPCEVENTSERVERSTATUS::dwServerState>, Field<&OPCEVENTSERVERSTATUS::wMajorVersion>,
             Field<&OPCEVENTSERVERSTATUS::wMinorVersion>, Field<&OPCEVENTSERVERSTATUS::wBuildNumber>,
             Field<&OPCEVENTSERVERSTATUS::wReserved>, Field<&OPCEVENTSERVERSTATUS::szVendorInfo>> {
};

// The members stand in the order of their declaration, with the count ahead of the array it
// measures. pEventAttributes is a bare pointer, and naming dwNumEventAttrs beside it supplies the
// length: with 3 there, three VARIANTs belong to the event. OnEvent passes an array of these
// records, so this description applies to each element.
template <>
struct Marshal<ONEVENTSTRUCT>
    : Struct<ONEVENTSTRUCT, Field<&ONEVENTSTRUCT::wChangeMask>, Field<&ONEVENTSTRUCT::wNewState>,
             Field<&ONEVENTSTRUCT::szSource>, Field<&ONEVENTSTRUCT::ftTime>, Field<&ONEVENTSTRUCT::szMessage>,
             Field<&ONEVENTSTRUCT::dwEventType>, Field<&ONEVENTSTRUCT::dwEventCategory>,
             Field<&ONEVENTSTRUCT::dwSeverity>, Field<&ONEVENTSTRUCT::szConditionName>,
             Field<&ONEVENTSTRUCT::szSubconditionName>, Field<&ONEVENTSTRUCT::wQuality>,
             Field<&ONEVENTSTRUCT::wReserved>, Field<&ONEVENTSTRUCT::bAckRequired>, Field<&ONEVENTSTRUCT::ftActiveTime>,
             Field<&ONEVENTSTRUCT::dwCookie>, Field<&ONEVENTSTRUCT::dwNumEventAttrs>,
             ArrayField<&ONEVENTSTRUCT::pEventAttributes, &ONEVENTSTRUCT::dwNumEventAttrs>,
             Field<&ONEVENTSTRUCT::szActorID>> {
};

// Two counts drive six arrays: dwNumSCs the four of the sub-conditions, dwNumEventAttrs the values
// and their error codes. With 2 sub-conditions and 1 attribute, that is two names, definitions,
// severities and descriptions, then one value and one code. An array tied to the wrong count would
// be read past its end or cut short.
template <>
struct Marshal<OPCCONDITIONSTATE>
    : Struct<OPCCONDITIONSTATE, Field<&OPCCONDITIONSTATE::wState>, Field<&OPCCONDITIONSTATE::wReserved1>,
             Field<&OPCCONDITIONSTATE::szActiveSubCondition>, Field<&OPCCONDITIONSTATE::szASCDefinition>,
             Field<&OPCCONDITIONSTATE::dwASCSeverity>, Field<&OPCCONDITIONSTATE::szASCDescription>,
             Field<&OPCCONDITIONSTATE::wQuality>, Field<&OPCCONDITIONSTATE::wReserved2>,
             Field<&OPCCONDITIONSTATE::ftLastAckTime>, Field<&OPCCONDITIONSTATE::ftSubCondLastActive>,
             Field<&OPCCONDITIONSTATE::ftCondLastActive>, Field<&OPCCONDITIONSTATE::ftCondLastInactive>,
             Field<&OPCCONDITIONSTATE::szAcknowledgerID>, Field<&OPCCONDITIONSTATE::szComment>,
             Field<&OPCCONDITIONSTATE::dwNumSCs>,
             ArrayField<&OPCCONDITIONSTATE::pszSCNames, &OPCCONDITIONSTATE::dwNumSCs>,
             ArrayField<&OPCCONDITIONSTATE::pszSCDefinitions, &OPCCONDITIONSTATE::dwNumSCs>,
             ArrayField<&OPCCONDITIONSTATE::pdwSCSeverities, &OPCCONDITIONSTATE::dwNumSCs>,
             ArrayField<&OPCCONDITIONSTATE::pszSCDescriptions, &OPCCONDITIONSTATE::dwNumSCs>,
             Field<&OPCCONDITIONSTATE::dwNumEventAttrs>,
             ArrayField<&OPCCONDITIONSTATE::pEventAttributes, &OPCCONDITIONSTATE::dwNumEventAttrs>,
             ArrayField<&OPCCONDITIONSTATE::pErrors, &OPCCONDITIONSTATE::dwNumEventAttrs>> {
};

namespace {

using IOPCEventServerDesc = Interface<
    IOPCEventServer, NoBase, Method<&IOPCEventServer::GetStatus, OutAlloc<>>,
    Method<&IOPCEventServer::CreateEventSubscription, In, In, In, In, In, OutItf<4>, Out, Out>,
    Method<&IOPCEventServer::QueryAvailableFilters, Out>,
    Method<&IOPCEventServer::QueryEventCategories, In, Out, OutAlloc<1>, OutAlloc<1>>,
    Method<&IOPCEventServer::QueryConditionNames, In, Out, OutAlloc<1>>,
    Method<&IOPCEventServer::QuerySubConditionNames, In, Out, OutAlloc<1>>,
    Method<&IOPCEventServer::QuerySourceConditions, In, Out, OutAlloc<1>>,
    Method<&IOPCEventServer::QueryEventAttributes, In, Out, OutAlloc<1>, OutAlloc<1>, OutAlloc<1>>,
    Method<&IOPCEventServer::TranslateToItemIDs, In, In, In, In, In, InArray<4>, OutAlloc<4>, OutAlloc<4>, OutAlloc<4>>,
    Method<&IOPCEventServer::GetConditionState, In, In, In, InArray<2>, OutAlloc<>>,
    Method<&IOPCEventServer::EnableConditionByArea, In, InArray<0>>,
    Method<&IOPCEventServer::EnableConditionBySource, In, InArray<0>>,
    Method<&IOPCEventServer::DisableConditionByArea, In, InArray<0>>,
    Method<&IOPCEventServer::DisableConditionBySource, In, InArray<0>>,
    Method<&IOPCEventServer::AckCondition, In, In, In, InArray<0>, InArray<0>, InArray<0>, InArray<0>, OutAlloc<0>>,
    Method<&IOPCEventServer::CreateAreaBrowser, In, OutItf<0>>>;

using IOPCEventServer2Desc =
    Interface<IOPCEventServer2, IOPCEventServerDesc,
              Method<&IOPCEventServer2::EnableConditionByArea2, In, InArray<0>, OutAlloc<0>>,
              Method<&IOPCEventServer2::EnableConditionBySource2, In, InArray<0>, OutAlloc<0>>,
              Method<&IOPCEventServer2::DisableConditionByArea2, In, InArray<0>, OutAlloc<0>>,
              Method<&IOPCEventServer2::DisableConditionBySource2, In, InArray<0>, OutAlloc<0>>,
              Method<&IOPCEventServer2::GetEnableStateByArea, In, InArray<0>, OutAlloc<0>, OutAlloc<0>, OutAlloc<0>>,
              Method<&IOPCEventServer2::GetEnableStateBySource, In, InArray<0>, OutAlloc<0>, OutAlloc<0>, OutAlloc<0>>>;

using IOPCEventSubscriptionMgtDesc = Interface<
    IOPCEventSubscriptionMgt, NoBase,
    Method<&IOPCEventSubscriptionMgt::SetFilter, In, In, InArray<1>, In, In, In, InArray<5>, In, InArray<7>>,
    Method<&IOPCEventSubscriptionMgt::GetFilter, Out, Out, OutAlloc<1>, Out, Out, Out, OutAlloc<5>, Out, OutAlloc<7>>,
    Method<&IOPCEventSubscriptionMgt::SelectReturnedAttributes, In, In, InArray<1>>,
    Method<&IOPCEventSubscriptionMgt::GetReturnedAttributes, In, Out, OutAlloc<1>>,
    Method<&IOPCEventSubscriptionMgt::Refresh, In>, Method<&IOPCEventSubscriptionMgt::CancelRefresh, In>,
    Method<&IOPCEventSubscriptionMgt::GetState, Out, Out, Out, Out>,
    Method<&IOPCEventSubscriptionMgt::SetState, InOpt, InOpt, InOpt, In, Out, Out>>;

using IOPCEventSubscriptionMgt2Desc = Interface<IOPCEventSubscriptionMgt2, IOPCEventSubscriptionMgtDesc,
                                                Method<&IOPCEventSubscriptionMgt2::SetKeepAlive, In, Out>,
                                                Method<&IOPCEventSubscriptionMgt2::GetKeepAlive, Out>>;

using IOPCEventAreaBrowserDesc =
    Interface<IOPCEventAreaBrowser, NoBase, Method<&IOPCEventAreaBrowser::ChangeBrowsePosition, In, In>,
              Method<&IOPCEventAreaBrowser::BrowseOPCAreas, In, In, OutItf<>>,
              Method<&IOPCEventAreaBrowser::GetQualifiedAreaName, In, Out>,
              Method<&IOPCEventAreaBrowser::GetQualifiedSourceName, In, Out>>;

using IOPCEventSinkDesc = Interface<IOPCEventSink, NoBase, Method<&IOPCEventSink::OnEvent, In, In, In, In, InArray<3>>>;

// The lambda runs while the program's static objects are initialised; the variable exists to give
// it a place to run, and nothing reads it, hence maybe_unused. It has internal linkage, so nothing
// outside can refer to it: in a static library the linker may leave out the whole object unless
// something else pulls it in, and then no registration happens.
[[maybe_unused]] const bool g_registered = [] {
    Register<IOPCEventServerDesc>();
    // The description adds six methods and takes the rest from IOPCEventServerDesc, so a
    // correction to a base method is made once, in the base.
    Register<IOPCEventServer2Desc>();
    // SetFilter and GetFilter refer to three counts each, at positions 1, 5 and 7, for categories,
    // areas and sources. SetState marks its first three pointers InOpt because null is a valid
    // argument there.
    Register<IOPCEventSubscriptionMgtDesc>();
    Register<IOPCEventSubscriptionMgt2Desc>();
    // BrowseOPCAreas uses OutItf without a number: it has no riid parameter, and its result type
    // is fixed by the signature.
    Register<IOPCEventAreaBrowserDesc>();
    // The sink is implemented by the client, so these calls run from server to client, the
    // opposite way to the interfaces above.
    Register<IOPCEventSinkDesc>();
    return true;
}();

} // namespace
} // namespace com::rpc
