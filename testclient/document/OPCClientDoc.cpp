/*
 * Runs one OPC server connection with a single group and carries out the menu commands on it.
 * Connecting creates the server and group, then sets up notifications through a DA 2.0 connection
 * point or, failing that, DA 1.0a data advises; m_da20 records which, and later commands and the
 * disconnect follow it. Values arrive through the sinks, are stored by client handle under m_lock,
 * and the UI is then told to refresh. Calls to the server and the UI are made with that lock
 * released.
 */
#include "testclient/document/OPCClientDoc.h"

#include "platform/com/Rpc.h"
#include "platform/win/WinString.h"
#include "testclient/document/ClientStrings.h"
#include "testclient/document/OPCAdviseSink.h"
#include "testclient/document/OPCDataCallbackSink.h"
#include "testclient/document/ValueText.h"

namespace testclient {
namespace {

constexpr OPCHANDLE kClientGroupHandle = 1324;
// A request only: the server answers with the rate it really uses.
constexpr DWORD kUpdateRateMs = 100;

// Frees a task-memory array the server handed out.
struct CTaskMemFree {
    void operator()(void* p) const { CoTaskMemFree(p); }
};
// Frees the array itself and nothing its elements point to, so blobs and variants inside must be
// released separately.
template <class T> using CTaskPtr = std::unique_ptr<T, CTaskMemFree>;

// An empty result means a null source or an unsupported interface. Nothing is reported, which
// suits callers that treat the interface as optional or report in their own words.
template <class Q, class T> CComPtr<Q> Query(T* from)
{
    CComPtr<Q> to;
    if (from != nullptr) from->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(&to.p));
    return to;
}

// The interface, or none with the failure reported under its name (a
// server that is gone answers no question).
template <class Q, class T> CComPtr<Q> QueryOrReport(IClientUi& ui, T* from, const char* name)
{
    CComPtr<Q> to;
    HRESULT hr = from != nullptr ? from->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(&to.p)) : E_POINTER;
    // A call that claims success but leaves the pointer null counts as a failure, so an empty
    // result is always reported.
    if (SUCCEEDED(hr) && !to) hr = E_NOINTERFACE;
    if (FAILED(hr)) ReportError(ui, hr, name);
    return to;
}

} // namespace

const CStreamFormats& StreamFormats()
{
    // Registered once, on first use. Windows gives the same id for the same name in each process,
    // which is how these ids match the ones the server uses.
    static const CStreamFormats formats{RegisterClipboardFormat(u"OPCSTMFORMATDATATIME"),
                                        RegisterClipboardFormat(u"OPCSTMFORMATWRITECOMPLETE")};
    return formats;
}

// Swaps in the document's own call timeout for this thread and keeps the former one for the
// destructor, so the document must be destroyed on the thread that created it. The UI must outlive
// the document, because the destructor may still disconnect and report through it.
OPCClientDoc::OPCClientDoc(IClientUi& ui)
    : m_ui(ui), m_outerCallTimeoutMs(com::rpc::SetThreadCallTimeout(kCallTimeoutMs))
{
    CComObject<OPCAdviseSink>* adviseSink = nullptr;
    CComObject<OPCDataCallbackSink>* dataCallback = nullptr;
    if (SUCCEEDED(CComObject<OPCAdviseSink>::CreateInstance(&adviseSink))) {
        // CreateInstance returns an object with no references; this assignment takes the first one
        // and keeps the sink alive.
        m_adviseSink = adviseSink;
        adviseSink->SetDocument(this);
    }
    if (SUCCEEDED(CComObject<OPCDataCallbackSink>::CreateInstance(&dataCallback))) {
        m_dataCallback = dataCallback;
        dataCallback->SetDocument(this);
    }
}

OPCClientDoc::~OPCClientDoc()
{
    // Disconnecting comes first, while the sinks are still attached and the document's timeout
    // still applies to the calls it makes. Only then are the sinks cut off, since a server may
    // hold them longer than the document lives.
    if (IsConnected()) OnDisconnect();
    if (m_adviseSink) m_adviseSink->SetDocument(nullptr);
    if (m_dataCallback) m_dataCallback->SetDocument(nullptr);
    com::rpc::SetThreadCallTimeout(m_outerCallTimeoutMs);
}

// Probes the server with GetStatus under a shorter timeout. Only a result that IsServerGone
// recognises counts as a loss; other failures change nothing.
void OPCClientDoc::CheckServer()
{
    if (!m_server || m_gone) return;
    // A server that does not answer soon is asked again at the next check.
    const DWORD bound = com::rpc::SetThreadCallTimeout(kWatchTimeoutMs);
    OPCSERVERSTATUS* status = nullptr;
    const HRESULT hr = m_server->GetStatus(&status);
    // Put back before anything else happens, so the short limit covers this one call only.
    com::rpc::SetThreadCallTimeout(bound);
    // The vendor string is a separate allocation and must be freed before the structure that
    // points to it.
    if (status) CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
    if (!com::rpc::IsServerGone(hr)) return;
    // Makes later checks return at once, so the loss is announced a single time until a connect or
    // disconnect clears the flag.
    m_gone = true;
    {
        std::scoped_lock lock(m_lock);
        // The last values stay in the records; only their quality changes.
        for (auto& [hClient, item] : m_items) item->quality = OPC_QUALITY_COMM_FAILURE;
    }
    m_ui.ShowServerState(kServerGone);
    m_ui.PostValuesNotice();
}

bool OPCClientDoc::IsCommandEnabled(UINT id) const
{
    // Zero can stand for no selection because OnAddItem never gives out 0 as a client handle.
    const bool selected = m_selected != 0;
    switch (id) {
    case ID_OPC_CONNECT: return !IsConnected();
    case ID_OPC_DISCONNECT:
    case ID_OPC_SERVERSTATUS:
    case ID_OPC_REFRESH: return IsConnected();
    case ID_OPC_GROUPPARAMETERS: return HasGroup();
    case ID_OPC_ADDITEM: return IsConnected() && HasGroup();
    case ID_OPC_ITEMPARAMETERS:
    case ID_OPC_WRITEVALUE:
    case ID_OPC_READITEM: return IsConnected() && selected;
    // Ids not listed above, such as About and Exit, do not depend on the connection.
    default: return true;
    }
}

// Goes from the user's choice to a running group in stages. A failure up to the creation of the
// server object leaves the present state untouched; if adding the group fails, the server is still
// held but there is no new group. Trouble in the renaming check is reported and does not stop the
// connect.
void OPCClientDoc::OnConnect()
{
    const auto choice = m_ui.SelectServer();
    if (!choice) return;
    const std::u16string progId = win::Utf8ToUtf16(choice->progId);
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(progId.c_str(), &clsid);
    if (FAILED(hr)) {
        ReportError(m_ui, hr, "CLSIDFromProgID");
        return;
    }
    CComPtr<IUnknown> unknown;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unknown.p));
    if (FAILED(hr) || !unknown) {
        ReportError(m_ui, FAILED(hr) ? hr : E_NOINTERFACE, "CoCreateInstance");
        return;
    }
    // The old server is let go only now, when a new object exists to replace it.
    m_server.Release();
    m_gone = false;
    m_ui.ShowServerState("");
    // The object was created through IUnknown, which needs no proxy of its own. A missing proxy
    // for the OPC interfaces therefore first shows up here, as a failed query, hence the message
    // below.
    m_server = Query<IOPCServer>(unknown.p);
    unknown.Release();
    if (!m_server) {
        m_ui.MessageBox(kProxyNotRegistered, "");
        return;
    }
    m_ui.SetDocumentTitle(choice->progId);

    FLOAT deadband = 0.0f;
    DWORD revisedRate = 0;
    CComPtr<IUnknown> group;
    // Asks for an active group with no deadband. The handle stored in m_hServerGroup is what
    // OnDisconnect later passes to RemoveGroup.
    hr = m_server->AddGroup(u"GROUP1", TRUE, kUpdateRateMs, kClientGroupHandle, nullptr, &deadband, 0, &m_hServerGroup,
                            &revisedRate, IID_IOPCGroupStateMgt, &group.p);
    if (FAILED(hr) || !group) {
        ReportError(m_ui, FAILED(hr) ? hr : E_NOINTERFACE, "IOPCServer::AddGroup");
        return;
    }
    m_group = Query<IOPCGroupStateMgt>(group.p);

    // The server's renaming, checked on the way.
    CComPtr<IUnknown> byName;
    hr = m_server->GetGroupByName(u"GROUP1", IID_IOPCGroupStateMgt, &byName.p);
    if (FAILED(hr)) {
        ReportError(m_ui, hr, "IOPCServer::GetGroupByName");
    } else if (auto named = Query<IOPCGroupStateMgt>(byName.p)) {
        hr = named->SetName(u"Group one");
        if (FAILED(hr)) ReportError(m_ui, hr, "IOPCGroupStateMgt::SetName");
    }
    byName.Release();
    // Finds the group only if the renaming above took effect, so this lookup is the proof of it.
    hr = m_server->GetGroupByName(u"Group one", IID_IOPCGroupStateMgt, &byName.p);
    if (FAILED(hr)) ReportError(m_ui, hr, "IOPCServer::GetGroupByName");
    byName.Release();

    // Each missing piece, be it the container, the connection point or the Advise itself, falls
    // through to the 1.0a advises at the end.
    if (!choice->useDa10) {
        if (auto container = Query<IConnectionPointContainer>(m_group.p)) {
            CComPtr<IConnectionPoint> point;
            if (SUCCEEDED(container->FindConnectionPoint(IID_IOPCDataCallback, &point)) && point &&
                SUCCEEDED(point->Advise(m_dataCallback->GetUnknown(), &m_callbackCookie))) {
                // Unadvise has to go to this same connection point with the stored cookie, so the
                // point is kept. The flag is set only once Advise has succeeded.
                m_callbackPoint = point;
                m_da20 = true;
                return;
            }
        }
    }
    AdviseDa10();
}

void OPCClientDoc::AdviseDa10()
{
    auto sink = Query<IAdviseSink>(m_adviseSink.p);
    if (!sink) {
        ReportError(m_ui, E_NOINTERFACE, "IAdviseSink");
        ReleaseGroup();
        m_server.Release();
        return;
    }
    auto dataObject = Query<IDataObject>(m_group.p);
    if (!dataObject) {
        // The connection stays up without notifications; synchronous reads and writes do not need
        // this interface.
        m_ui.MessageBox(kNoDataObject, kAppCaption);
        return;
    }
    // Pairs each format with the member that receives its connection number. Asynchronous reads
    // and refreshes later pass the data connection, asynchronous writes the write connection.
    const std::pair<UINT, DWORD*> advises[] = {{StreamFormats().dataTime, &m_dataConnection},
                                               {StreamFormats().writeComplete, &m_writeConnection}};
    for (const auto& [clipFormat, connection] : advises) {
        FORMATETC format{CLIPFORMAT(clipFormat), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        const HRESULT hr = dataObject->DAdvise(&format, 0, sink, connection);
        // One refused advise is reported and the loop still tries the other.
        if (FAILED(hr)) ReportError(m_ui, hr, "IDataObject::DAdvise");
    }
}

// Drops only the client's references and resets the notification state. It asks nothing of the
// server, so OnDisconnect must end the advises and remove the group before calling it.
void OPCClientDoc::ReleaseGroup()
{
    m_group.Release();
    m_callbackPoint.Release();
    m_da20 = false;
    m_dataConnection = m_writeConnection = 0;
}

// Undoes the connect in reverse: notifications stop first, then the items and the group are
// removed, then the interfaces are released and the records dropped. Failures are reported along
// the way but do not stop the remaining steps.
void OPCClientDoc::OnDisconnect()
{
    if (m_da20) {
        if (m_callbackPoint) m_callbackPoint->Unadvise(m_callbackCookie);
        m_callbackPoint.Release();
    } else if (auto dataObject = Query<IDataObject>(m_group.p)) {
        for (DWORD connection : {m_dataConnection, m_writeConnection}) {
            const HRESULT hr = dataObject->DUnadvise(connection);
            if (FAILED(hr)) ReportError(m_ui, hr, "IDataObject::DUnadvise");
        }
    }
    // The handles are copied so that RemoveItems runs without the lock; a notification arriving
    // during that call needs the same lock to store its values.
    std::vector<OPCHANDLE> serverHandles;
    {
        std::scoped_lock lock(m_lock);
        // A handle enters m_order only after the server has accepted the item and its record holds
        // the server handle, so the lookup succeeds and the handle is a real one.
        for (OPCHANDLE hClient : m_order) serverHandles.push_back(m_items.at(hClient)->hServer);
    }
    auto itemMgt = Query<IOPCItemMgt>(m_group.p);
    if (itemMgt && !serverHandles.empty()) {
        HRESULT* errors = nullptr;
        const HRESULT hr = itemMgt->RemoveItems(DWORD(serverHandles.size()), serverHandles.data(), &errors);
        CoTaskMemFree(errors);
        if (FAILED(hr)) ReportError(m_ui, hr, "IOPCItemMgt::RemoveItems");
    }
    itemMgt.Release();
    if (m_server && m_group) {
        const HRESULT hr = m_server->RemoveGroup(m_hServerGroup, FALSE);
        if (FAILED(hr)) ReportError(m_ui, hr, "IOPCServer::RemoveGroup");
    }
    ReleaseGroup();
    m_server.Release();
    m_gone = false;
    m_ui.ShowServerState("");
    // The items are removed and the advises ended: nothing names the records any more.
    {
        std::scoped_lock lock(m_lock);
        m_items.clear();
        m_order.clear();
    }
    // The selected record no longer exists, and leaving its handle here would keep the item
    // commands enabled after a reconnect.
    m_selected = 0;
    m_ui.UpdateAllViews();
}

// Creates the record first, asks the server to add the item, and then either completes the record
// or takes it out again. A cache read supplies a first value without waiting for a notification.
void OPCClientDoc::OnAddItem()
{
    auto browse = Query<IOPCBrowseServerAddressSpace>(m_server.p);
    const auto request = m_ui.AddItem(browse);
    browse.Release();
    if (!request) return;
    auto itemMgt = Query<IOPCItemMgt>(m_group.p);
    if (!itemMgt) return;

    std::u16string accessPath = win::Utf8ToUtf16(request->accessPath);
    std::u16string itemId = win::Utf8ToUtf16(request->itemId);
    OPCHANDLE hClient = 0;
    {
        // Known before the server is asked, so the first values it sends find the record.
        std::scoped_lock lock(m_lock);
        while (m_nextHandle == 0 || m_items.count(m_nextHandle)) ++m_nextHandle;
        // Handles count upwards; after 0xFFFFFFFF the counter wraps to 0, and the loop above skips
        // 0 and any handle still in use.
        hClient = m_nextHandle++;
        auto item = std::make_unique<OPCClientItem>();
        item->itemId = request->itemId;
        item->hClient = hClient;
        m_items.emplace(hClient, std::move(item));
    }
    // The definition points into the two local strings, which have to live until AddItems returns.
    // The client handle in it is the key under which notifications find the record.
    OPCITEMDEF def{accessPath.data(), itemId.data(), TRUE, hClient, 0, nullptr, request->requestedType, 0};
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT hr = itemMgt->AddItems(1, &def, &results, &errors);
    const CTaskPtr<OPCITEMRESULT> resultsOwner(results);
    const CTaskPtr<HRESULT> errorsOwner(errors);
    // The call can succeed while the item is refused: S_FALSE passes SUCCEEDED, so the item's own
    // error code has to be checked as well.
    const bool added = SUCCEEDED(hr) && results != nullptr && errors != nullptr && SUCCEEDED(errors[0]);
    if (results != nullptr) CoTaskMemFree(results[0].pBlob);
    if (FAILED(hr)) ReportError(m_ui, hr, "IOPCItemMgt::AddItems");
    if (!added) {
        {
            std::scoped_lock lock(m_lock);
            // Takes back the record that was entered before the call. It never reached m_order, so
            // no row has shown it.
            m_items.erase(hClient);
        }
        m_ui.MessageBox(kAddItemFailed, kAppCaption);
        return;
    }
    const OPCHANDLE hServer = results[0].hServer;
    {
        std::scoped_lock lock(m_lock);
        m_items.at(hClient)->hServer = hServer;
        // From here on the item appears in Rows; until now its record could only receive values.
        m_order.push_back(hClient);
    }
    if (auto syncIo = Query<IOPCSyncIO>(m_group.p)) {
        OPCHANDLE handle = hServer;
        OPCITEMSTATE* states = nullptr;
        HRESULT* readErrors = nullptr;
        const HRESULT readHr = syncIo->Read(OPC_DS_CACHE, 1, &handle, &states, &readErrors);
        if (SUCCEEDED(readHr) && states != nullptr) {
            if (readErrors != nullptr && SUCCEEDED(readErrors[0])) {
                std::scoped_lock lock(m_lock);
                OPCClientItem* item = m_items.at(hClient).get();
                item->value = states[0].vDataValue;
                item->quality = states[0].wQuality;
            }
            // The value handed out by the server belongs to the caller and is released whether or
            // not it was used.
            VariantClear(&states[0].vDataValue);
        }
        CoTaskMemFree(states);
        CoTaskMemFree(readErrors);
        if (FAILED(readHr)) ReportError(m_ui, readHr, "IOPCSyncIO::Read");
    }
    AfterAddItem(itemMgt, hServer, hClient, request->requestedType);
    m_ui.UpdateAllViews();
}

void OPCClientDoc::AfterAddItem(IOPCItemMgt* itemMgt, OPCHANDLE hServer, OPCHANDLE hClient, VARTYPE requestedType)
{
    // Each call is the server's to answer; a failure is only reported.
    const auto check = [this](HRESULT hr, HRESULT* errors, const char* call) {
        CoTaskMemFree(errors);
        if (FAILED(hr)) ReportError(m_ui, hr, call);
    };
    HRESULT* errors = nullptr;
    // Switches the item off and on again, so it ends up active. The client handle and type sent
    // afterwards are the ones AddItems was already given, which leaves the item as it was added.
    HRESULT hr = itemMgt->SetActiveState(1, &hServer, FALSE, &errors);
    check(hr, errors, "IOPCItemMgt::SetActiveState");
    hr = itemMgt->SetActiveState(1, &hServer, TRUE, &errors);
    check(hr, errors, "IOPCItemMgt::SetActiveState");
    hr = itemMgt->SetClientHandles(1, &hServer, &hClient, &errors);
    check(hr, errors, "IOPCItemMgt::SetClientHandles");
    hr = itemMgt->SetDatatypes(1, &hServer, &requestedType, &errors);
    check(hr, errors, "IOPCItemMgt::SetDatatypes");

    CComPtr<IUnknown> unknown;
    hr = itemMgt->CreateEnumerator(IID_IEnumOPCItemAttributes, &unknown.p);
    if (FAILED(hr)) {
        ReportError(m_ui, hr, "IOPCItemMgt::CreateEnumerator");
        return;
    }
    auto attributes = Query<IEnumOPCItemAttributes>(unknown.p);
    if (!attributes) return;
    OPCITEMATTRIBUTES* records = nullptr;
    ULONG fetched = 0;
    hr = attributes->Next(1, &records, &fetched);
    if (FAILED(hr)) ReportError(m_ui, hr, "IEnumOPCItemAttributes::Next");
    // Each record owns two strings, a blob and a variant, and these go before the array that holds
    // them.
    for (ULONG i = 0; records != nullptr && i < fetched; ++i) {
        CoTaskMemFree(records[i].szAccessPath);
        CoTaskMemFree(records[i].szItemID);
        CoTaskMemFree(records[i].pBlob);
        VariantClear(&records[i].vEUInfo);
    }
    CoTaskMemFree(records);
}

// The type is that of the value last stored, so it can change as values arrive. With nothing
// selected the lookup of handle 0 finds no record and the outputs stay as they were.
bool OPCClientDoc::SelectedServerHandle(OPCHANDLE& hServer, VARTYPE& type) const
{
    std::scoped_lock lock(m_lock);
    const OPCClientItem* item = FindLocked(m_selected);
    if (item == nullptr) return false;
    hServer = item->hServer;
    type = item->value.vt;
    return true;
}

void OPCClientDoc::OnWriteValue()
{
    OPCHANDLE hServer = 0;
    VARTYPE type = VT_EMPTY;
    if (!IsConnected() || !SelectedServerHandle(hServer, type)) return;
    const auto request = m_ui.WriteValue();
    if (!request) return;
    const CComVariant text(win::Utf8ToUtf16(request->text).c_str());
    CComVariant value;
    // Converts the typed text to the type of the item's present value: for VT_I4, "12" becomes the
    // number 12, while "abc" fails and leads to the hint.
    HRESULT hr = VariantChangeType(&value, &text, 0, type);
    if (FAILED(hr)) {
        // The call's failure and what the item takes.
        const std::string failure = request->text.empty() ? "No value was typed." : ErrorText(hr);
        m_ui.MessageBox(failure + "\n" + TypedValueHint(type), "VariantChangeType");
        return;
    }
    HRESULT* errors = nullptr;
    // Three routes: synchronous, asynchronous through DA 2.0, or asynchronous through 1.0a. A
    // missing interface is turned into E_NOINTERFACE and so takes the same report as a failed
    // call.
    if (!request->asynchronous) {
        auto syncIo = Query<IOPCSyncIO>(m_group.p);
        hr = syncIo ? syncIo->Write(1, &hServer, &value, &errors) : E_NOINTERFACE;
        if (FAILED(hr)) ReportError(m_ui, hr, "IOPCSyncIO::Write");
    } else if (m_da20) {
        auto asyncIo = Query<IOPCAsyncIO2>(m_group.p);
        DWORD cancelId = 0;
        hr = asyncIo ? asyncIo->Write(1, &hServer, &value, 1, &cancelId, &errors) : E_NOINTERFACE;
        if (FAILED(hr)) ReportError(m_ui, hr, "IOPCAsyncIO2::Write");
    } else {
        auto asyncIo = Query<IOPCAsyncIO>(m_group.p);
        // The write connection tells the server which advise should receive the completion; the
        // sink answers that with a values notice.
        hr =
            asyncIo ? asyncIo->Write(m_writeConnection, 1, &hServer, &value, &m_transactionId, &errors) : E_NOINTERFACE;
        if (FAILED(hr)) ReportError(m_ui, hr, "IOPCAsyncIO::Write");
    }
    CoTaskMemFree(errors);
}

// Reads the selected item once synchronously and then several times asynchronously. The
// synchronous value is discarded; what the user sees comes from the notifications that follow.
void OPCClientDoc::OnReadItem()
{
    OPCHANDLE hServer = 0;
    VARTYPE type = VT_EMPTY;
    if (!IsConnected() || !SelectedServerHandle(hServer, type)) return;
    if (auto syncIo = QueryOrReport<IOPCSyncIO>(m_ui, m_group.p, "IOPCSyncIO")) {
        OPCITEMSTATE* states = nullptr;
        HRESULT* errors = nullptr;
        const HRESULT hr = syncIo->Read(OPC_DS_DEVICE, 1, &hServer, &states, &errors);
        if (states != nullptr) VariantClear(&states[0].vDataValue);
        CoTaskMemFree(states);
        CoTaskMemFree(errors);
        if (FAILED(hr)) ReportError(m_ui, hr, "IOPCSyncIO::Read");
    }
    // The same handle three times, so that one request can ask for several items; the count passed
    // to the lambdas says how many entries are used.
    OPCHANDLE three[] = {hServer, hServer, hServer};
    if (m_da20) {
        auto asyncIo = QueryOrReport<IOPCAsyncIO2>(m_ui, m_group.p, "IOPCAsyncIO2");
        if (!asyncIo) return;
        const auto read = [&](DWORD count, DWORD transactionId) {
            DWORD cancelId = 0;
            HRESULT* errors = nullptr;
            const HRESULT hr = asyncIo->Read(count, three, transactionId, &cancelId, &errors);
            CoTaskMemFree(errors);
            if (FAILED(hr)) ReportError(m_ui, hr, "IOPCAsyncIO2::Read");
        };
        // Different transaction ids keep the two outstanding requests apart.
        read(1, 1);
        read(3, 2);
        return;
    }
    auto asyncIo = QueryOrReport<IOPCAsyncIO>(m_ui, m_group.p, "IOPCAsyncIO");
    if (!asyncIo) return;
    const auto read = [&](OPCDATASOURCE source, DWORD count) {
        HRESULT* errors = nullptr;
        const HRESULT hr = asyncIo->Read(m_dataConnection, source, count, three, &m_transactionId, &errors);
        CoTaskMemFree(errors);
        if (FAILED(hr)) ReportError(m_ui, hr, "IOPCAsyncIO::Read");
    };
    // Alternates between cache and device for the single item, then asks the device for all three
    // entries at once.
    read(OPC_DS_CACHE, 1);
    read(OPC_DS_DEVICE, 1);
    read(OPC_DS_CACHE, 1);
    read(OPC_DS_DEVICE, 3);
}

void OPCClientDoc::OnRefresh()
{
    if (!IsConnected()) return;
    if (m_da20) {
        auto asyncIo = QueryOrReport<IOPCAsyncIO2>(m_ui, m_group.p, "IOPCAsyncIO2");
        if (!asyncIo) return;
        // Device first, then cache, each with its own transaction id. A failure of one does not
        // prevent the other.
        for (const auto& [source, transactionId] : {std::pair{OPC_DS_DEVICE, 1u}, std::pair{OPC_DS_CACHE, 2u}}) {
            DWORD cancelId = 0;
            const HRESULT hr = asyncIo->Refresh2(source, transactionId, &cancelId);
            if (FAILED(hr)) ReportError(m_ui, hr, "IOPCAsyncIO2::Refresh2");
        }
        return;
    }
    auto asyncIo = QueryOrReport<IOPCAsyncIO>(m_ui, m_group.p, "IOPCAsyncIO");
    if (!asyncIo) return;
    for (OPCDATASOURCE source : {OPC_DS_DEVICE, OPC_DS_CACHE}) {
        // Names the data advise as the receiver, so the refreshed values come back through
        // OnDataChange.
        const HRESULT hr = asyncIo->Refresh(m_dataConnection, source, &m_transactionId);
        if (FAILED(hr)) ReportError(m_ui, hr, "IOPCAsyncIO::Refresh");
    }
}

void OPCClientDoc::OnServerStatus()
{
    // The version shown is that of the notifications in use, not a number reported by the server.
    if (m_server) m_ui.ShowServerStatus(m_server, m_da20 ? "2.0" : "1.0");
}

void OPCClientDoc::OnGroupParameters()
{
    if (m_group) m_ui.ShowGroupParameters(m_group);
}

// The caller must hold m_lock and may use the pointer only while holding it, because a disconnect
// or a failed add destroys records under that lock.
OPCClientItem* OPCClientDoc::FindLocked(OPCHANDLE hClient) const
{
    const auto it = m_items.find(hClient);
    return it == m_items.end() ? nullptr : it->second.get();
}

// Rows come in the order the items were added. The texts are formatted under the lock, so the
// result no longer depends on the records.
std::vector<CItemRow> OPCClientDoc::Rows() const
{
    std::scoped_lock lock(m_lock);
    std::vector<CItemRow> rows;
    for (OPCHANDLE hClient : m_order) {
        const OPCClientItem& item = *m_items.at(hClient);
        rows.push_back({hClient, item.itemId, FormatValueText(item.value, item.quality)});
    }
    return rows;
}

std::string OPCClientDoc::ValueText(OPCHANDLE hClient) const
{
    std::scoped_lock lock(m_lock);
    const OPCClientItem* item = FindLocked(hClient);
    return item ? FormatValueText(item->value, item->quality) : std::string();
}

// The three arrays run in parallel and need at least count entries each. Handles without a record
// are skipped, which covers values that arrive after a disconnect.
void OPCClientDoc::ApplyValues(DWORD count, const OPCHANDLE* phClient, const VARIANT* pValues, const WORD* pQualities)
{
    {
        std::scoped_lock lock(m_lock);
        for (DWORD i = 0; i < count; ++i) {
            if (OPCClientItem* item = FindLocked(phClient[i])) {
                item->value = pValues[i];
                item->quality = pQualities[i];
            }
        }
    }
    // Posted after the lock is released, since refreshing the display reads the values through
    // methods that take it.
    m_ui.PostValuesNotice();
}

// Does for decoded 1.0a blocks what ApplyValues does for arrays: one lock for the whole batch,
// unknown handles passed over, and a single notice however many items changed.
void OPCClientDoc::ApplyStreamValues(const std::vector<CStreamItemValue>& values)
{
    {
        std::scoped_lock lock(m_lock);
        for (const CStreamItemValue& value : values) {
            if (OPCClientItem* item = FindLocked(value.hClient)) {
                item->value = value.value;
                item->quality = value.wQuality;
            }
        }
    }
    m_ui.PostValuesNotice();
}

} // namespace testclient
