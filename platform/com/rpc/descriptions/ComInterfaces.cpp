// Descriptions of the COM and OLE interfaces that cross processes: class
// factories, enumerators, connection points, data transfer, persistence
// and automation.
#include "platform/com/OCIdl.h"
#include "platform/com/ObjIdl.h"
#include "platform/com/oleaut/OleAuto.h"
#include "platform/com/RpcDescription.h"

namespace com::rpc {

template <>
struct Marshal<CONNECTDATA> : Struct<CONNECTDATA, Field<&CONNECTDATA::pUnk>, Field<&CONNECTDATA::dwCookie>> {
};
template <>
struct Marshal<STATDATA> : Struct<STATDATA, Field<&STATDATA::formatetc>, Field<&STATDATA::advf>,
                                  Field<&STATDATA::pAdvSink>, Field<&STATDATA::dwConnection>> {
};

namespace {

using IUnknownDesc = Interface<IUnknown, NoBase>;

using IClassFactoryDesc = Interface<IClassFactory, NoBase, Method<&IClassFactory::CreateInstance, In, In, OutItf<1>>,
                                    Method<&IClassFactory::LockServer, In>>;

// Every enumerator: Next(celt, rgelt, pceltFetched), Skip, Reset, Clone.
template <class E>
using EnumDesc = Interface<E, NoBase, Method<&E::Next, In, OutArray<0, 2>, OutOpt>, Method<&E::Skip, In>,
                           Method<&E::Reset>, Method<&E::Clone, OutItf<>>>;

using IConnectionPointContainerDesc =
    Interface<IConnectionPointContainer, NoBase, Method<&IConnectionPointContainer::EnumConnectionPoints, OutItf<>>,
              Method<&IConnectionPointContainer::FindConnectionPoint, In, OutItf<>>>;

using IConnectionPointDesc =
    Interface<IConnectionPoint, NoBase, Method<&IConnectionPoint::GetConnectionInterface, Out>,
              Method<&IConnectionPoint::GetConnectionPointContainer, OutItf<>>,
              Method<&IConnectionPoint::Advise, In, Out>, Method<&IConnectionPoint::Unadvise, In>,
              Method<&IConnectionPoint::EnumConnections, OutItf<>>>;

// OnDataChange and the other notifications are one-way: the medium is
// copied into the request before the call returns.
using IAdviseSinkDesc = Interface<IAdviseSink, NoBase, Method<&IAdviseSink::OnDataChange, InPtr, InPtr>,
                                  Method<&IAdviseSink::OnViewChange, In, In>, Method<&IAdviseSink::OnRename, NoItf>,
                                  Method<&IAdviseSink::OnSave>, Method<&IAdviseSink::OnClose>>;

using IDataObjectDesc =
    Interface<IDataObject, NoBase, Method<&IDataObject::GetData, InPtr, Out>,
              Method<&IDataObject::GetDataHere, InPtr, MediumHere>, Method<&IDataObject::QueryGetData, InPtr>,
              Method<&IDataObject::GetCanonicalFormatEtc, InPtr, Out>,
              Method<&IDataObject::SetData, InPtr, InMediumRelease<2>, In>,
              Method<&IDataObject::EnumFormatEtc, In, OutItf<>>, Method<&IDataObject::DAdvise, InPtr, In, In, Out>,
              Method<&IDataObject::DUnadvise, In>, Method<&IDataObject::EnumDAdvise, OutItf<>>>;

using IPersistDesc = Interface<IPersist, NoBase, Method<&IPersist::GetClassID, Out>>;

using IPersistFileDesc = Interface<IPersistFile, IPersistDesc, Method<&IPersistFile::IsDirty>,
                                   Method<&IPersistFile::Load, In, In>, Method<&IPersistFile::Save, In, In>,
                                   Method<&IPersistFile::SaveCompleted, In>, Method<&IPersistFile::GetCurFile, Out>>;

[[maybe_unused]] const bool g_registered = [] {
    Register<IUnknownDesc>();
    Register<IClassFactoryDesc>();
    Register<EnumDesc<IEnumUnknown>>();
    Register<EnumDesc<IEnumString>>();
    Register<EnumDesc<IEnumFORMATETC>>();
    Register<EnumDesc<IEnumSTATDATA>>();
    Register<EnumDesc<IEnumConnections>>();
    Register<EnumDesc<IEnumConnectionPoints>>();
    Register<IConnectionPointContainerDesc>();
    Register<IConnectionPointDesc>();
    Register<IAdviseSinkDesc>();
    Register<IDataObjectDesc>();
    Register<IPersistDesc>();
    Register<IPersistFileDesc>();
    Register<IDispatchDesc>();
    return true;
}();

} // namespace
} // namespace com::rpc
