/*
 * Loads the runtime's configuration from a database file or from the database a data link names,
 * and tells later whether it has to be loaded again. Attach supplies the component and the address
 * space, which must exist before a load can place nodes. Both kinds of load meet in LoadLocked,
 * which reads the sequences, the table IDs, the tables and then the nodes, and records which file
 * and which sequences that load stands for. IsConfigurationChanged reads the sequences again and
 * compares them with this record, answering unchanged, rows changed or other database. The record,
 * the sequences and the definition maps share m_lock, which is taken recursively: a load holds it
 * while the reading methods take it again.
 */
#include "ServerToolkit/RuntimeLIB/configuration/public/COPCConfiguration.h"

#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryAddressSpace.h"
#include "ServerToolkit/RuntimeLIB/core/public/CComponentTrace.h"
#include "ServerToolkit/RuntimeLIB/core/ConfigurationSource.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKNodeMap.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "platform/com/oleaut/TaskMem.h"
#include "platform/db/CCommand.h"
#include "platform/db/CRowset.h"
#include "platform/db/CSession.h"

namespace {

// Only the rows whose SeqName begins with "$": change and deletion sequences.
constexpr char16_t kSequenceQuery[] = u"SELECT * FROM [IDSequences] WHERE [IDSequences].[SeqName] LIKE '$%'";
// The result is read by ordinal, ID first and name second, so it depends on the column order of
// the table.
constexpr char16_t kTableIdsQuery[] = u"SELECT * FROM [TableIDs]";

// Reads a text and an integer column of the current row by ordinal.
HRESULT ReadTextAndInteger(db::CRowset& rows, DBORDINAL textColumn, DBORDINAL integerColumn, std::u16string& text,
                           LONG& integer)
{
    // Both values are read and checked before either output is written, so a NULL or wrongly typed
    // column fails the row and leaves the caller's variables as they were.
    db::CDbValue textValue, integerValue;
    HRESULT hr = rows.GetValue(textColumn, textValue);
    if (SUCCEEDED(hr)) hr = rows.GetValue(integerColumn, integerValue);
    if (FAILED(hr)) return hr;
    if (textValue.Type() != db::DbValueType::Text || integerValue.Type() != db::DbValueType::Integer)
        return DB_E_CANTCONVERTVALUE;
    text = textValue.GetText();
    integer = static_cast<LONG>(integerValue.GetInteger());
    return S_OK;
}

// Looks up without locking; the caller holds m_lock. A found object is returned with a reference
// of its own, while an unknown ID gives E_FAIL and leaves the output untouched.
template <class Itf> HRESULT FindDefinition(const CDefinitionMap<Itf>& map, LONG id, Itf** object)
{
    if (object == nullptr) return E_POINTER;
    auto it = map.objects.find(id);
    if (it == map.objects.end()) return E_FAIL;
    return it->second.CopyTo(object);
}

// An empty map is a success with count 0 and a null array. Otherwise the IDs come in the order of
// the map, in an array the caller frees with CoTaskMemFree.
template <class Itf> HRESULT GetDefinitionIDs(const CDefinitionMap<Itf>& map, LONG* count, LONG** ids)
{
    if (count == nullptr || ids == nullptr) return E_POINTER;
    *count = 0;
    *ids = nullptr;
    if (map.objects.empty()) return S_OK;
    CCoTaskArray<LONG> list(map.objects.size());
    if (!list) return CountOutOfMemory(E_OUTOFMEMORY);
    size_t i = 0;
    for (const auto& entry : map.objects) list[i++] = entry.first;
    *count = static_cast<LONG>(i);
    *ids = list.Detach();
    return S_OK;
}

// Failures of reaching the file rather than of its rows: they pass, so a
// load that meets one is tried again at the next check.
bool IsSourceTrouble(HRESULT hr)
{
    switch (hr) {
    case STG_E_FILENOTFOUND:
    case STG_E_ACCESSDENIED:
    case DB_SEC_E_PERMISSIONDENIED:
    case STG_E_INVALIDHEADER:
    case DB_E_TABLEINUSE:
    case E_OUTOFMEMORY: return true;
    default: return false;
    }
}

// One state per kind of trouble: a new code of the same kind is no news.
HRESULT TroubleKind(HRESULT hr)
{
    // If one check ends in STG_E_ACCESSDENIED and the next in DB_SEC_E_PERMISSIONDENIED, both
    // count as denied access and only the first is traced.
    return hr == DB_SEC_E_PERMISSIONDENIED ? STG_E_ACCESSDENIED : hr;
}

std::u16string TroubleReason(HRESULT hr)
{
    switch (TroubleKind(hr)) {
    case STG_E_FILENOTFOUND: return u"the file does not exist";
    case STG_E_ACCESSDENIED: return u"access to the file is denied";
    case STG_E_INVALIDHEADER: return u"the file is not a database";
    case DB_E_TABLEINUSE: return u"another process holds the database locked";
    default: return u"reading it failed";
    }
}

// A file that went while it was opened fails the open in other words
// (it can't be opened, or a read fails): the reason is that it is gone.
HRESULT ReasonOfFailure(const std::u16string& file, HRESULT hr)
{
    if (SUCCEEDED(hr)) return hr;
    db::CDbFileIdentity now;
    const HRESULT gone = db::GetDbFileIdentity(file, now);
    return FAILED(gone) ? gone : hr;
}

// Serial-number order, as the sequences wrap.
bool Before(LONG a, LONG b)
{
    // The unsigned subtraction wraps instead of overflowing, and its sign gives the order. With a
    // = 2147483647 and b = -2147483648, the next value after the wrap, the difference is
    // 0xFFFFFFFF, which is -1, so a comes before b. This holds while the two are less than 2^31
    // apart.
    return static_cast<LONG>(static_cast<ULONG>(a) - static_cast<ULONG>(b)) < 0;
}

// S_OK comes with the loaded name, S_FALSE with the default file pattern when nothing is loaded,
// as IPersistFile::GetCurFile defines it. The caller frees the text in both cases.
HRESULT ReturnName(const std::u16string& name, LPCWSTR defaultName, LPOLESTR* ppszFileName)
{
    if (ppszFileName == nullptr) return E_POINTER;
    *ppszFileName = nullptr;
    if (!name.empty()) return StringToCoTaskMem(name, ppszFileName);
    HRESULT hr = StringToCoTaskMem(defaultName, ppszFileName);
    return FAILED(hr) ? hr : S_FALSE;
}

} // namespace

// ---- The data-link face --------------------------------------------------------

STDMETHODIMP COPCConfigurationAux::GetClassID(CLSID*)
{
    return E_NOTIMPL;
}
STDMETHODIMP COPCConfigurationAux::IsDirty()
{
    // S_FALSE means no unsaved changes. The configuration is only read here, which is also why
    // Save is not implemented.
    return S_FALSE;
}
STDMETHODIMP COPCConfigurationAux::Load(LPCOLESTR pszFileName, DWORD)
{
    // This object exists so that a second IPersistFile can stand beside the owner's own: the same
    // Load call takes a data link here and a database file there. State is kept in the owner
    // alone.
    return m_pOwner->LoadDataLink(pszFileName);
}
STDMETHODIMP COPCConfigurationAux::Save(LPCOLESTR, BOOL)
{
    return E_NOTIMPL;
}
STDMETHODIMP COPCConfigurationAux::SaveCompleted(LPCOLESTR)
{
    return S_OK;
}
STDMETHODIMP COPCConfigurationAux::GetCurFile(LPOLESTR* ppszFileName)
{
    return m_pOwner->GetCurDataLink(ppszFileName);
}

// ---- COPCConfiguration ---------------------------------------------------------

COPCConfiguration::~COPCConfiguration() = default;

STDMETHODIMP COPCConfiguration::GetClassID(CLSID*)
{
    return E_NOTIMPL;
}
STDMETHODIMP COPCConfiguration::IsDirty()
{
    return S_FALSE;
}
STDMETHODIMP COPCConfiguration::Save(LPCOLESTR, BOOL)
{
    return E_NOTIMPL;
}
STDMETHODIMP COPCConfiguration::SaveCompleted(LPCOLESTR)
{
    return S_OK;
}

// The name and the kind are recorded even if the load failed, so that the periodic check knows
// which file to look for and can load it once it appears. A failed load is therefore reported as
// S_FALSE, which SUCCEEDED accepts; a caller has to compare with S_OK to notice it.
STDMETHODIMP COPCConfiguration::Load(LPCOLESTR pszFileName, DWORD)
{
    if (pszFileName == nullptr) return E_INVALIDARG;
    std::scoped_lock lock(m_lock);
    HRESULT hr = OpenDatabase(pszFileName);
    m_databaseFileName = pszFileName;
    m_sourceKind = kDatabaseFile;
    return FAILED(hr) ? S_FALSE : hr;
}

STDMETHODIMP COPCConfiguration::GetCurFile(LPOLESTR* ppszFileName)
{
    std::scoped_lock lock(m_lock);
    return ReturnName(m_databaseFileName, GetDefaultFileExtension(), ppszFileName);
}

// Unlike Load, this returns the failure and records the link only after a successful load, so the
// previous source stays the current one.
HRESULT COPCConfiguration::LoadDataLink(LPCOLESTR dataLinkFileName)
{
    if (dataLinkFileName == nullptr) return E_INVALIDARG;
    // Kept so that the change check can tell whether the data link names
    // another database later.
    std::u16string database;
    HRESULT hr = GetDataLinkDatabase(dataLinkFileName, database);
    if (FAILED(hr)) return hr;
    std::scoped_lock lock(m_lock);
    if (FAILED(hr = OpenDataLink(dataLinkFileName))) return hr;
    m_dataLinkName = dataLinkFileName;
    m_dataLinkDatabase = std::move(database);
    m_sourceKind = kDataLink;
    return hr;
}

HRESULT COPCConfiguration::GetCurDataLink(LPOLESTR* ppszFileName)
{
    std::scoped_lock lock(m_lock);
    return ReturnName(m_dataLinkName, GetDefaultDataLinkExtension(), ppszFileName);
}

// Reads no tables and succeeds, so LoadLocked goes straight on to the nodes.
HRESULT COPCConfiguration::LoadTables(db::CDataSource&, DWORD, LONG, LONG)
{
    return S_OK;
}
LPCWSTR COPCConfiguration::GetDefaultFileExtension() const
{
    // A file pattern rather than a bare extension, because GetCurFile hands it out as the default
    // name.
    return u"*.mdb";
}
LPCWSTR COPCConfiguration::GetDefaultDataLinkExtension() const
{
    return u"*.udl";
}

// The name is what gets opened, a file or a data link; databaseFile is the file behind it, whose
// identity is checked. The two function pointers are all that differs between the kinds of source.
// m_lock is taken here and held for the whole load, so lookups from other threads wait until it
// ends.
HRESULT COPCConfiguration::LoadLocked(LPCWSTR name, const std::u16string& databaseFile, SourceOpen openSource,
                                      NodeTableLoad loadNodes)
{
    std::scoped_lock lock(m_lock);
    db::CDbFileIdentity identity;
    // Taken before the file is opened and compared again after the load, so that a file exchanged
    // in the meantime is noticed.
    HRESULT hr = db::GetDbFileIdentity(databaseFile, identity);
    if (FAILED(hr)) {
        NoteSourceResult(databaseFile, hr);
        return hr;
    }
    // Load positions belong to the file they were read from: rows of
    // another file are never read from them. The next check loads it whole.
    const bool sameFile = m_identityKnown && identity == m_loadedIdentity;
    // Refused before anything is read, so the load positions stay as they are. With m_loadInFull
    // set or the identity differing, CompareLocked answers other database, which asks for a full
    // load.
    if (m_incremental != 0 && (!sameFile || m_loadInFull)) return STG_E_REVERTED;

    std::unique_ptr<db::CDataSource> source;
    hr = openSource(name, source);
    // The sequences are read before the rows they stamp. A row changed while the tables are being
    // read then carries a later sequence than the one recorded, and the next check finds it; in
    // the other order that change could be missed.
    if (SUCCEEDED(hr)) hr = ReadSequenceIDTable(*source);
    hr = ReasonOfFailure(databaseFile, hr);
    if (SUCCEEDED(hr) || IsSourceTrouble(hr)) NoteSourceResult(databaseFile, hr);
    if (FAILED(hr)) return hr;
    // Another file's table IDs may differ; the same file's are read once.
    if (m_incremental == 0 && !sameFile) m_tableIds.clear();
    if (FAILED(hr = ReadTableIDsTable(*source))) return hr;
    // Copied now, but made the loaded state only if everything below succeeds. After a failure the
    // old values stay, so the changes still count as not loaded.
    const LONG total = m_sequenceTotal;
    const auto sequences = m_sequences;
    if (m_incremental == 0) m_loadInFull = true; // until this load completes
    hr = LoadTables(*source, 0, total, m_incremental);

    // Nodes can only be placed into an attached address space.
    CComQIPtr<IOPCTKNodeMap> nodeMap(m_addressSpace.p);
    if (SUCCEEDED(hr) && !nodeMap) hr = E_UNEXPECTED;
    if (SUCCEEDED(hr)) hr = (nodeMap.p->*loadNodes)(name);

    // The positions moved, maybe in part: they are this file's unless
    // another one came in while they were read.
    db::CDbFileIdentity after;
    // Recorded after a failed load too, as the tables may have been read in part. If the file was
    // exchanged meanwhile, m_identityKnown becomes false, which rules out incremental loads until
    // a full one has completed.
    m_loadedIdentity = identity;
    m_identityKnown = SUCCEEDED(db::GetDbFileIdentity(databaseFile, after)) && after == identity;
    if (SUCCEEDED(hr)) {
        m_loadedSequenceTotal = total;
        m_loadedSequences = sequences;
        m_loadFailed = false;
        if (m_incremental == 0) {
            m_loadInFull = false;
            m_replacementTraced = false;
        }
    } else if (!IsSourceTrouble(hr)) {
        // The same rows would fail the same way: wait for the file to change.
        m_loadFailed = true;
        m_failedIdentity = identity;
        m_failedSequences = sequences;
    }
    return hr;
}

// For a plain file, the name to open and the file to identify are the same.
HRESULT COPCConfiguration::OpenDatabase(LPCWSTR fileName)
{
    if (fileName == nullptr) return E_INVALIDARG;
    return LoadLocked(fileName, fileName, &OpenJetDataSource, &IOPCTKNodeMap::OpenDatabaseFile);
}

// The link is resolved first, because a link file has an identity of its own and would look
// unchanged when the database behind it is replaced.
HRESULT COPCConfiguration::OpenDataLink(LPCWSTR dataLinkFileName)
{
    std::u16string database;
    HRESULT hr = GetDataLinkDatabase(dataLinkFileName, database);
    if (FAILED(hr)) return hr;
    return LoadLocked(dataLinkFileName, database, &OpenDataLinkSource, &IOPCTKNodeMap::OpenDataLink);
}

// Returns the object with one reference, which belongs to the caller, and not yet initialised;
// Attach does that.
HRESULT COPCConfiguration::CreateAddressSpace(COPCAddressSpace** addressSpace)
{
    if (addressSpace == nullptr) return E_POINTER;
    *addressSpace = nullptr;
    CComObject<COPCMemoryAddressSpace>* object = nullptr;
    HRESULT hr = CountOutOfMemory(CComObject<COPCMemoryAddressSpace>::CreateInstance(&object));
    if (FAILED(hr)) return hr;
    object->AddRef();
    *addressSpace = object;
    return S_OK;
}

// Without a component, as before Attach, the text is dropped. Good news is traced through here as
// well, with S_OK.
void COPCConfiguration::TraceFailure(const std::u16string& text, HRESULT hr)
{
    if (m_component) m_component->TraceHResult(text.c_str(), kTraceLevelConfiguration, hr);
}

// Runs a query and passes each row to onRow. S_FALSE means that the query gave no rowset, taken as
// a missing table: clear has not run and the old contents stay. A failure in the middle of the
// rows comes after clear, so the target then holds just the rows read so far.
HRESULT COPCConfiguration::ReadRows(db::CDataSource& source, const char16_t* table, const char16_t* method,
                                    const char16_t* query, const std::function<void()>& clear,
                                    const std::function<HRESULT(db::CRowset&)>& onRow, bool trace)
{
    const auto where = u"\"" + std::u16string(table) + u"\" in COPCConfiguration::" + method + u".";
    // Source trouble is left out, since NoteSourceResult traces it once when it begins, not at
    // each attempt.
    auto fail = [&](const std::u16string& text, HRESULT hr) {
        if (trace && !IsSourceTrouble(hr)) TraceFailure(text + where, hr);
        return hr;
    };
    std::unique_ptr<db::CSession> session;
    HRESULT hr = source.CreateSession(session);
    if (FAILED(hr)) return fail(u"Failed opening loader for ", hr);
    db::CCommand command(*session);
    command.SetCommandText(query);
    std::unique_ptr<db::CRowset> rows;
    hr = command.Execute(rows);
    // A locked or vanished file is no missing table.
    if (IsSourceTrouble(hr)) return hr;
    if (FAILED(hr) || !rows) return S_FALSE;
    clear();
    // The loop ends on any code but S_OK. The end of the rows is a success code and passes the
    // test below, while a failed move or row keeps its failure in hr.
    while ((hr = rows->MoveNext()) == S_OK) {
        if (FAILED(hr = onRow(*rows))) break;
    }
    if (FAILED(hr)) return fail(u"Failed loading records for ", hr);
    return S_OK;
}

// Replaces m_sequences and their sum, which the change check compares. The table holds the next
// number to be given out, so one is subtracted: a stored 8 becomes 7, the last one used. The
// subtraction is unsigned, so the lowest LONG wraps to the highest instead of overflowing.
HRESULT COPCConfiguration::ReadSequenceIDTable(db::CDataSource& source, bool trace)
{
    std::scoped_lock lock(m_lock);
    HRESULT hr = ReadRows(
        source, u"IDSequences", u"ReadSequenceIDTable", kSequenceQuery, [this] { m_sequences.clear(); },
        [this](db::CRowset& rows) {
            std::u16string name;
            LONG id = 0;
            HRESULT hrRow = ReadTextAndInteger(rows, 1, 2, name, id);
            // The configurator keeps the next sequence it will stamp.
            if (SUCCEEDED(hrRow)) m_sequences[name] = static_cast<LONG>(static_cast<ULONG>(id) - 1u);
            return hrRow;
        },
        trace);
    // With S_FALSE the map was not touched, so the old sum still belongs to it.
    if (hr != S_OK) return hr;
    ULONG total = 0; // wraps, as the sum of 32-bit sequences does
    // With sequences 2147483647 and 1 the sum becomes -2147483648. Before still sees that as
    // growth from 2147483647, which a plain comparison would not.
    for (const auto& entry : m_sequences) total += static_cast<ULONG>(entry.second);
    m_sequenceTotal = static_cast<LONG>(total);
    return S_OK;
}

HRESULT COPCConfiguration::ReadTableIDsTable(db::CDataSource& source)
{
    std::scoped_lock lock(m_lock);
    // LoadLocked empties the map when a full load meets another file, which makes this read the
    // table again.
    if (!m_tableIds.empty()) return S_OK; // read once per object
    return ReadRows(
        source, u"TableIDs", u"ReadTableIDsTable", kTableIdsQuery, [this] { m_tableIds.clear(); },
        [this](db::CRowset& rows) {
            std::u16string name;
            LONG id = 0;
            HRESULT hrRow = ReadTextAndInteger(rows, 2, 1, name, id);
            if (SUCCEEDED(hrRow)) m_tableIds[name] = id;
            return hrRow;
        },
        true);
}

STDMETHODIMP COPCConfiguration::GetAddressSpace(IOPCTKAddressSpace** addressSpace)
{
    std::scoped_lock lock(m_lock);
    return m_addressSpace.CopyTo(addressSpace);
}

STDMETHODIMP COPCConfiguration::FindConversion(LONG id, IOPCTKConversion** conversion)
{
    std::scoped_lock lock(m_lock);
    return FindDefinition(m_conversions, id, conversion);
}

// ID 0 names no signal: the call fails and the data item keeps no source.
STDMETHODIMP COPCConfiguration::FindSimulationSignal(LONG id, IOPCTKValueSource** source)
{
    std::scoped_lock lock(m_lock);
    return FindDefinition(m_simulationSignals, id, source);
}

STDMETHODIMP COPCConfiguration::FindDigitalAlarmDefinition(LONG id, IOPCTKDigitalAlarmDefinition** definition)
{
    std::scoped_lock lock(m_lock);
    return FindDefinition(m_digitalAlarmDefinitions, id, definition);
}

STDMETHODIMP COPCConfiguration::FindLimitAlarmDefinition(LONG id, IOPCTKLimitAlarmDefinition** definition)
{
    std::scoped_lock lock(m_lock);
    return FindDefinition(m_limitAlarmDefinitions, id, definition);
}

STDMETHODIMP COPCConfiguration::GetDigitalAlarmDefinitionIDs(LONG* count, LONG** ids)
{
    std::scoped_lock lock(m_lock);
    return GetDefinitionIDs(m_digitalAlarmDefinitions, count, ids);
}

STDMETHODIMP COPCConfiguration::GetLimitAlarmDefinitionIDs(LONG* count, LONG** ids)
{
    std::scoped_lock lock(m_lock);
    return GetDefinitionIDs(m_limitAlarmDefinitions, count, ids);
}

// Nothing in this system fills the reserved maps: every lookup answers as
// for an unknown ID.
STDMETHODIMP COPCConfiguration::FindReservedObject1(LONG, IUnknown** object)
{
    return object == nullptr ? E_POINTER : E_FAIL;
}
STDMETHODIMP COPCConfiguration::FindReservedObject2(LONG, IUnknown** object)
{
    return object == nullptr ? E_POINTER : E_FAIL;
}
STDMETHODIMP COPCConfiguration::FindReservedObject3(LONG, IUnknown** object)
{
    return object == nullptr ? E_POINTER : E_FAIL;
}
STDMETHODIMP COPCConfiguration::FindReservedAlarmDefinition(LONG, IUnknown** definition)
{
    return definition == nullptr ? E_POINTER : E_FAIL;
}
STDMETHODIMP COPCConfiguration::GetReservedAlarmDefinitionIDs(LONG* count, LONG** ids)
{
    if (count == nullptr || ids == nullptr) return E_POINTER;
    *count = 0;
    *ids = nullptr;
    return S_OK;
}

// Compares the name the component now gives with the one that was loaded, without opening the
// database. The result is preset to true, so the early return for a vanished data link reports
// another database.
HRESULT COPCConfiguration::IsOtherDatabase(IOPCComponentInternal* component, bool& other)
{
    other = true;
    SourceKind kind;
    std::u16string loaded;
    {
        // Only the copies are made under the lock; the calls to the component and the reading of
        // the data link run without it.
        std::scoped_lock lock(m_lock);
        kind = m_sourceKind;
        loaded = kind == kDataLink ? m_dataLinkDatabase : m_databaseFileName;
    }
    HRESULT hr;
    std::u16string current;
    if (kind == kDataLink) {
        // A data link is compared by the database it names: the component
        // reports no database file for it.
        LPWSTR dataLinkName = nullptr;
        if (FAILED(component->GetDataLinkName(&dataLinkName))) return S_OK; // no data link any more
        hr = GetDataLinkDatabase(dataLinkName, current);
        CoTaskMemFree(dataLinkName);
    } else {
        LPWSTR fileName = nullptr;
        hr = component->GetConfigurationFileName(&fileName);
        current = StringFromCoTaskMem(fileName);
    }
    if (FAILED(hr)) return hr;
    // File names on this system are case-sensitive: a name that differs
    // only in case is another file.
    other = current != loaded;
    return S_OK;
}

// Gives the database file for both kinds of source, never the link file. It is empty while nothing
// was loaded, which the change check answers with E_FAIL. The caller holds m_lock.
std::u16string COPCConfiguration::DatabaseFileLocked() const
{
    switch (m_sourceKind) {
    case kDatabaseFile: return m_databaseFileName;
    case kDataLink: return m_dataLinkDatabase;
    default: return {};
    }
}

// Traces changes of state only: ten checks in a row that find the database locked give one line,
// and the first that succeeds gives one more.
void COPCConfiguration::NoteSourceResult(const std::u16string& file, HRESULT hr)
{
    std::scoped_lock lock(m_lock);
    const HRESULT trouble = SUCCEEDED(hr) ? S_OK : TroubleKind(hr);
    // Whatever stands under the name once the file is back was written
    // anew: it is loaded whole, which the line of its return says.
    if (trouble == STG_E_FILENOTFOUND || trouble == STG_E_INVALIDHEADER) {
        // Stays set until a full load completes. The second flag keeps CompareLocked from tracing
        // the replacement again, since the line about the file's return already tells it.
        m_loadInFull = true;
        m_replacementTraced = true;
    }
    if (trouble == m_sourceTrouble) return;
    m_sourceTrouble = trouble;
    if (trouble == S_OK)
        TraceFailure(u"Configuration database \"" + file + u"\" can be read again" +
                         (m_loadInFull ? u"; it is loaded anew in full." : u"."),
                     S_OK);
    else
        TraceFailure(u"Configuration database \"" + file + u"\" can't be read: " + TroubleReason(trouble) +
                         u". The runtime goes on with the configuration it has.",
                     hr);
}

// Catches older contents in a file whose identity is unchanged, such as a loaded sequence of 7
// that now reads 5. A sequence that has disappeared counts as well, while a new name does not, as
// it can only add rows.
bool COPCConfiguration::SequencesWentBackLocked() const
{
    for (const auto& [name, loaded] : m_loadedSequences) {
        auto current = m_sequences.find(name);
        if (current == m_sequences.end() || Before(current->second, loaded)) return true;
    }
    return false;
}

// The order of the tests matters. The failed load comes first, or a file with a bad row would be
// loaded in full at every check. Replacement comes before growth, since sums of different files
// can't be compared. For the same file, a loaded sum of 12 against 15 now means changed rows, and
// 12 against 12 means unchanged.
WORD COPCConfiguration::CompareLocked(const std::u16string& file, const db::CDbFileIdentity& identity)
{
    // Nothing new since a load failed on the rows of this file.
    if (m_loadFailed && identity == m_failedIdentity && m_sequences == m_failedSequences)
        return kConfigurationUnchanged;
    // Without a known identity there is nothing to compare with; the full load that follows is
    // then asked for without a trace line.
    const bool replaced = m_identityKnown && (identity != m_loadedIdentity || SequencesWentBackLocked());
    if (replaced && !m_replacementTraced) {
        m_replacementTraced = true;
        TraceFailure(u"Configuration database \"" + file +
                         u"\" is not the file that was loaded, or its sequences went back; it is loaded anew in full.",
                     S_OK);
    }
    if (replaced || !m_identityKnown || m_loadInFull) return kConfigurationOtherDatabase;
    // Serial-number comparison: growth stays visible when the 32-bit sum
    // wraps, and a smaller sum of the same file is no change.
    return Before(m_loadedSequenceTotal, m_sequenceTotal) ? kConfigurationRowsChanged : kConfigurationUnchanged;
}

// Opens what was loaded last, by the link's name for a data link, so that its connection settings
// apply again. Nothing is loaded from the source.
HRESULT COPCConfiguration::ReopenSource(std::unique_ptr<db::CDataSource>& source)
{
    SourceKind kind;
    std::u16string name;
    {
        std::scoped_lock lock(m_lock);
        kind = m_sourceKind;
        name = kind == kDataLink ? m_dataLinkName : m_databaseFileName;
    }
    // Opened unlocked: a locked database keeps the open waiting, and the
    // lookups of the definitions must not wait with it.
    switch (kind) {
    case kDatabaseFile: return OpenJetDataSource(name.c_str(), source);
    case kDataLink: return OpenDataLinkSource(name.c_str(), source);
    default: return E_FAIL;
    }
}

// Goes from the cheap test to the costly one: first the configured name, then the file's identity,
// and at last the sequences read from the database. The output is written only when S_OK is
// returned. Nothing is loaded here; the caller acts on the answer.
STDMETHODIMP COPCConfiguration::IsConfigurationChanged(WORD* result)
{
    if (result == nullptr) return E_POINTER;
    CComPtr<IOPCComponentInternal> component;
    {
        std::scoped_lock lock(m_lock);
        // The local pointer holds a reference, so the component outlives the calls made below
        // without the lock.
        component = m_component;
    }
    if (!component) return E_POINTER;

    bool other = false;
    HRESULT hr = IsOtherDatabase(component, other);
    if (FAILED(hr)) return hr;
    if (other) {
        *result = kConfigurationOtherDatabase;
        return S_OK;
    }

    std::u16string file;
    {
        std::scoped_lock lock(m_lock);
        file = DatabaseFileLocked();
    }
    if (file.empty()) return E_FAIL; // nothing was loaded
    db::CDbFileIdentity identity;
    hr = db::GetDbFileIdentity(file, identity);
    std::unique_ptr<db::CDataSource> source;
    if (SUCCEEDED(hr)) hr = ReopenSource(source);
    // Untraced, because this runs at each periodic check and a lasting failure would fill the
    // trace.
    if (SUCCEEDED(hr)) hr = ReadSequenceIDTable(*source, false);
    hr = ReasonOfFailure(file, hr);
    // A missing file noted here sets m_loadInFull, which CompareLocked turns into a full load at
    // the first check that succeeds again.
    NoteSourceResult(file, FAILED(hr) ? hr : S_OK);
    if (FAILED(hr)) return hr;
    std::scoped_lock lock(m_lock);
    *result = CompareLocked(file, identity);
    return S_OK;
}

// The new address space is complete before it replaces the old one, so a failure leaves the old
// one in place. Attach with null makes none and lets the present one go, which also ends the
// mutual references between the two objects.
STDMETHODIMP COPCConfiguration::Attach(IOPCComponentInternal* component)
{
    std::scoped_lock lock(m_lock);
    m_component = component;
    CComPtr<IOPCTKAddressSpace> attached;
    if (component != nullptr) {
        COPCAddressSpace* created = nullptr;
        HRESULT hr = CreateAddressSpace(&created);
        if (FAILED(hr)) return hr;
        // Takes over the reference from CreateAddressSpace without adding one, so the early
        // returns below release the object.
        attached.Attach(created);
        if (FAILED(hr = created->SetConfiguration(this)) || FAILED(hr = created->RefreshSettings()) ||
            FAILED(hr = created->Initialize())) {
            created->SetConfiguration(nullptr); // breaks the reference back to this object
            return hr;
        }
    }
    // The replaced address space lets go of this object, or the two would
    // keep each other alive.
    if (m_addressSpace) m_addressSpace->SetConfiguration(nullptr);
    m_addressSpace = std::move(attached);
    return S_OK;
}

// Without a component the call still succeeds and gives null, so callers must test the pointer.
// Otherwise they receive a reference to release.
STDMETHODIMP COPCConfiguration::GetComponent(IOPCComponentInternal** component)
{
    if (component == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    *component = m_component;
    if (m_component) m_component->AddRef();
    return S_OK;
}

// Nonzero makes later loads read changes only, zero makes them full. The node map is set first: if
// it refuses, m_incremental keeps its old value and the two stay in step.
STDMETHODIMP COPCConfiguration::SetIncrementalLoad(LONG incremental)
{
    std::scoped_lock lock(m_lock);
    if (CComQIPtr<IOPCTKNodeMap> nodeMap(m_addressSpace.p); nodeMap) {
        HRESULT hr = nodeMap->SetIncrementalLoad(incremental);
        if (FAILED(hr)) return hr;
    }
    m_incremental = incremental;
    return S_OK;
}

// Gives the last sequence read from the database, which the change check renews too. Between a
// check and the load after it, the value can be ahead of the rows in memory.
STDMETHODIMP COPCConfiguration::GetSequence(LPCWSTR sequenceName, LONG* sequence)
{
    if (sequenceName == nullptr || sequence == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    auto it = m_sequences.find(sequenceName);
    if (it == m_sequences.end()) return E_FAIL;
    *sequence = it->second;
    return S_OK;
}

// An unknown table gives E_INVALIDARG, not the E_FAIL of an unknown sequence. The IDs are
// available only after a load has read them.
STDMETHODIMP COPCConfiguration::GetTableID(LPCWSTR tableName, LONG* tableId)
{
    if (tableName == nullptr || tableId == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    auto it = m_tableIds.find(tableName);
    if (it == m_tableIds.end()) return E_INVALIDARG;
    *tableId = it->second;
    return S_OK;
}

// The counter switches are stored as passed and handed back by their getters. They don't take
// m_lock, so these calls don't wait for a load in progress.
STDMETHODIMP COPCConfiguration::SetCreateCounters(LONG create)
{
    m_createCounters = create;
    return S_OK;
}

STDMETHODIMP COPCConfiguration::GetCreateCounters(LONG* create)
{
    if (create == nullptr) return E_POINTER;
    *create = m_createCounters;
    return S_OK;
}

STDMETHODIMP COPCConfiguration::SetShowCounters(LONG show)
{
    m_showCounters = show;
    return S_OK;
}

STDMETHODIMP COPCConfiguration::GetShowCounters(LONG* show)
{
    if (show == nullptr) return E_POINTER;
    *show = m_showCounters;
    return S_OK;
}
