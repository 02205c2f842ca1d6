/*
 * Answers a client's calls to browse the children of a level and to write prepared rows under it.
 * Browse resolves a position to a level, matches descriptor columns to table columns and lets
 * FillBrowse build the arrays. Writing needs PrepareData first; Update then picks the insert,
 * update or delete routine, and all three hand a per-row function to WriteRows, which watches the
 * time budget. The prepared rows stay in m_data between Update calls, until they are released,
 * refreshed or prepared anew.
 */
#include "configurator/io/automation/CAutoDocument.h"

#include "configurator/database/COLEDBException.h"
#include "configurator/database/CTablesDef.h"
#include "platform/db/CSession.h"
#include "configurator/io/automation/CAutoPosition.h"
#include "platform/win/WinString.h"
#include "platform/win/WinTime.h"

namespace configio {

using configdb::CDataAccessBase;
using configdb::COLEDBException;
using configdb::CTagItem;
using configdb::CTagLevel;

namespace {

// Keeps the document's error reports off for one Update; every save
// switches them on again, so each row renews the switch.
class CErrorReportsOff {
public:
    explicit CErrorReportsOff(configdoc::COPCDocument& document) : m_document(document) { Renew(); }
    // Reports are on afterwards, whatever the setting was before this object was made.
    ~CErrorReportsOff() { m_document.EnableErrorReports(true); }
    CErrorReportsOff(const CErrorReportsOff&) = delete;
    CErrorReportsOff& operator=(const CErrorReportsOff&) = delete;
    void Renew() { m_document.EnableErrorReports(false); }

private:
    configdoc::COPCDocument& m_document;
};

// Inserts and updates of one call share one database transaction, which is
// much faster than a commit per row. A row that fails rolls back alone;
// the rows before it are committed with the call.
class CCallTransaction {
public:
    // Owns a transaction only if it could start one itself. Without a session, inside a
    // transaction that is already open, or when the start fails, m_own is false and both Commit
    // and the destructor do nothing.
    explicit CCallTransaction(db::CSession* session)
        : m_session(session), m_own(session && !session->IsTransactionOpen() && SUCCEEDED(session->StartTransaction()))
    {
    }
    ~CCallTransaction()
    {
        // Reached with m_own set only when Commit was not called, as when an exception leaves the
        // row loop; the rows of this call are then rolled back.
        if (m_own) m_session->Abort();
    }
    CCallTransaction(const CCallTransaction&) = delete;
    CCallTransaction& operator=(const CCallTransaction&) = delete;
    // Throws COLEDBException when the rows could not be committed.
    void Commit()
    {
        if (!m_own) return;
        // Cleared before the attempt, so that the destructor does not abort a second time when the
        // throw below unwinds the stack.
        m_own = false;
        const HRESULT hr = m_session->Commit();
        if (FAILED(hr)) {
            m_session->Abort();
            configdb::ThrowOleDbError(m_session, hr);
        }
    }

private:
    db::CSession* m_session;
    bool m_own;
};

} // namespace

HRESULT CAutoDocument::Create(configdoc::COPCDocument& document, CComPtr<IDispatch>& dispatch, CTickSource tickCount)
{
    CComObject<CAutoDocument>* created = nullptr;
    const HRESULT hr = CComObject<CAutoDocument>::CreateInstance(&created);
    if (FAILED(hr)) return hr;
    created->m_document = &document;
    created->m_tickCount = tickCount ? std::move(tickCount) : CTickSource([] { return GetTickCount(); });
    dispatch = static_cast<IDispatch*>(created);
    return S_OK;
}

void CAutoDocument::FinalRelease()
{
    // Destroying the store also ends its transaction object and drops its reference to the
    // descriptor.
    m_data.reset();
}

HRESULT CAutoDocument::CreatePosition(IDispatch** position)
{
    CComPtr<IDispatch> created;
    const HRESULT hr = CAutoPosition::Create(*m_document, created);
    if (FAILED(hr)) return hr;
    *position = created.Detach();
    return S_OK;
}

HRESULT CAutoDocument::CreateDescriptor(LONG typeId, IDispatch** descriptor)
{
    CComPtr<IDispatch> created;
    CAutoDescriptor* object = nullptr;
    const HRESULT hr = CAutoDescriptor::Create(created, &object);
    if (FAILED(hr)) return hr;
    // With -1 the descriptor stays empty for the client to fill. A type id that matches no table
    // also gives an empty descriptor, not an error.
    if (typeId != -1) {
        for (CDataAccessBase* table : m_document->GetTablesDef().GetTableList()) {
            if (table->GetTypeID() != UINT(typeId)) continue;
            ULONG count = 0;
            const configdb::DAB_COLUMN_INFO* columns = table->GetColumnsInfo(&count);
            for (ULONG i = 0; columns && i < count; ++i) object->AddColumnDesc(columns[i]);
            break;
        }
    }
    *descriptor = created.Detach();
    return S_OK;
}

HRESULT CAutoDocument::RefreshData()
{
    // Goes first, because the store may hold a transaction object that was made for this document
    // and for one of its levels.
    ReleaseData();
    m_document->DeleteContents();
    return S_OK;
}

HRESULT CAutoDocument::ReleaseData()
{
    m_data.reset();
    return S_OK;
}

HRESULT CAutoDocument::GetDBErrorDescription(BSTR* text, LONG* result)
{
    // The text is an in and out argument: the string the client passed in is freed and replaced.
    // The result is 1 with a text and 0 without one.
    SysFreeString(*text);
    *text = nullptr;
    *result = 0;
    const std::string& error = m_document->GetLastErrorText();
    if (error.empty()) return S_OK;
    CComBSTR copy(win::Utf8ToUtf16(error));
    if (!copy) return E_OUTOFMEMORY;
    *text = copy.Detach();
    *result = 1;
    return S_OK;
}

// ---- Browsing ----

std::vector<CDataAccessBase*> CAutoDocument::ChildTables(CTagLevel* level)
{
    std::vector<CDataAccessBase*> tables;
    configdb::CDABLeaf* node = m_document->GetTablesDef().FindTableNode(level->GetTable()->GetOwnName());
    configdb::CDABBranch* branch = node ? node->AsBranch() : nullptr;
    // Falls back on the level's own list when the relation tree has no branch for its table.
    if (branch == nullptr) return level->GetChildTables();
    for (const auto& child : branch->GetChildren()) tables.push_back(child->GetTable());
    return tables;
}

HRESULT CAutoDocument::Browse(IDispatch* position, LONG levels, VARIANT* names, VARIANT* typeIds,
                              IDispatch** descriptor, VARIANT* data, SHORT* status)
{
    // The outputs are emptied up front, so they come back as VT_EMPTY on a bad position, a bad
    // descriptor or a level without matching children.
    VariantClear(names);
    VariantClear(typeIds);
    VariantClear(data);
    CAutoPosition* at = CAutoPosition::FromIDispatch(position);
    CTagLevel* level = at ? at->Resolve() : nullptr;
    if (level == nullptr) {
        *status = AUTO_BAD_POSITION;
        return S_OK;
    }
    // Nonzero asks for the sublevels, zero for the plain items; one call never returns both.
    const bool wantLevels = levels != 0;
    const std::vector<CDataAccessBase*> tables = ChildTables(level);
    CAutoDescriptor* columns = nullptr;
    if (*descriptor != nullptr) {
        columns = CAutoDescriptor::FromIDispatch(*descriptor);
        if (columns == nullptr) {
            *status = AUTO_BAD_DESCRIPTOR;
            return S_OK;
        }
    } else {
        CComPtr<IDispatch> created;
        const HRESULT hr = CAutoDescriptor::Create(created, &columns);
        if (FAILED(hr)) return hr;
        // Without a descriptor from the client, one is built from the columns of all child tables
        // of the wanted kind. Tables with ID, Name and ID, Rate give ID, Name, Rate, since
        // AddColumn ignores the repeated ID. The client gets this descriptor back and needs it to
        // tell which data column is which.
        for (CDataAccessBase* table : tables) {
            if ((table->GetKind() == configdb::DAB_KIND_LEVEL) != wantLevels) continue;
            ULONG count = 0;
            const configdb::DAB_COLUMN_INFO* infos = table->GetColumnsInfo(&count);
            for (ULONG i = 0; infos && i < count; ++i) columns->AddColumnDesc(infos[i]);
        }
        *descriptor = created.Detach();
    }
    CDescMappingMgr mapping(*columns, EMappingUse::Read);
    // The lists of all child tables are requested here, because FillBrowse only looks them up in a
    // const mapping and leaves the row of a child without a list empty.
    for (CDataAccessBase* table : tables) mapping.GetList(*table);

    std::vector<CTagItem*> children;
    for (const auto& child : wantLevels ? level->GetLevels() : level->GetItems()) children.push_back(child.get());
    *status = AUTO_DONE;
    if (children.empty()) return S_OK;
    return FillBrowse(children, mapping, names, typeIds, data);
}

// Builds all three arrays in local owners and hands them over only at the end, so a failure on the
// way frees them and leaves the client's outputs empty.
HRESULT CAutoDocument::FillBrowse(const std::vector<CTagItem*>& children, const CDescMappingMgr& mapping,
                                  VARIANT* names, VARIANT* typeIds, VARIANT* data)
{
    const size_t n = children.size();
    const size_t c = mapping.GetDescriptorColumnCount();
    std::vector<std::string> childNames;
    for (CTagItem* child : children) childNames.push_back(child->GetName(child->GetEditState() != configdb::EDIT_NONE));
    CComVariant nameArray;
    if (FAILED(MakeTextVector(childNames, &nameArray))) return E_FAIL;

    CSafeArrayOwner types(SafeArrayCreateVector(VT_I4, 0, ULONG(n)));
    if (types.Get() == nullptr) return E_FAIL;
    for (LONG i = 0; i < LONG(n); ++i) {
        LONG typeId = LONG(children[size_t(i)]->GetTypeID());
        if (FAILED(SafeArrayPutElement(types.Get(), &i, &typeId))) return E_FAIL;
    }

    CSafeArrayOwner cells;
    if (c != 0) {
        // Columns are the first dimension and children the second, the same layout that
        // PrepareData expects. With 3 columns, column 1 of child 2 is element 1 + 2 * 3 = 7.
        SAFEARRAYBOUND bounds[2] = {{ULONG(c), 0}, {ULONG(n), 0}};
        cells.Reset(SafeArrayCreate(VT_VARIANT, 2, bounds));
        void* raw = nullptr;
        if (cells.Get() == nullptr || FAILED(SafeArrayAccessData(cells.Get(), &raw))) return E_FAIL;
        auto* elements = static_cast<VARIANT*>(raw);
        HRESULT hr = S_OK;
        for (size_t i = 0; i < n && SUCCEEDED(hr); ++i) {
            const CDescMappingList* list = mapping.FindList(children[i]->GetTypeID());
            if (list == nullptr) continue;
            const configdb::CValueArray& stored = children[i]->GetValues();
            // Here j is the column in the descriptor and k the position in the item's values. A k
            // past the end of the stored values leaves the cell VT_EMPTY, as SafeArrayCreate made
            // it.
            for (const auto& [j, k] : *list) {
                if (size_t(k) >= stored.size()) continue;
                const VARIANT& value = stored[size_t(k)];
                // An empty stored value stays empty here and unchanged in the item.
                if (value.vt == VT_EMPTY || value.vt == VT_NULL) continue;
                if (FAILED(hr = VariantCopy(&elements[j + i * c], &value))) break;
            }
        }
        // Unlocked on success and failure alike: the owner could not destroy a locked array, and
        // the client must not receive one.
        SafeArrayUnaccessData(cells.Get());
        if (FAILED(hr)) return E_FAIL;
    }

    *names = nameArray;
    // The line above copied only the VARIANT structure, so both refer to the same array. Marking
    // the local one empty keeps its destructor from freeing what the client now owns.
    nameArray.vt = VT_EMPTY;
    typeIds->vt = VT_ARRAY | VT_I4;
    typeIds->parray = types.Detach();
    if (c != 0) {
        data->vt = VT_ARRAY | VT_VARIANT;
        data->parray = cells.Detach();
    }
    return S_OK;
}

// ---- Writing ----

HRESULT CAutoDocument::PrepareData(SHORT mode, LONG typeId, const VARIANT& names, IDispatch* descriptor,
                                   const VARIANT& data, SHORT* status)
{
    // Earlier rows are dropped even if this call then fails, so a later Update cannot write old
    // data by mistake.
    m_data.reset();
    if (mode < AUTO_MODE_INSERT || mode > AUTO_MODE_DELETE) return E_INVALIDARG;
    CAutoDescriptor* columns = nullptr;
    // Deleting needs only the names, so the descriptor and the data are ignored in that mode.
    if (mode != AUTO_MODE_DELETE) {
        columns = CAutoDescriptor::FromIDispatch(descriptor);
        if (columns == nullptr) {
            *status = AUTO_BAD_DESCRIPTOR;
            return S_OK;
        }
    }
    try {
        m_data = std::make_unique<CAutoDataStore>(mode);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    short prepared = AUTO_DONE;
    const HRESULT hr = m_data->Prepare(UINT(typeId), names, columns, data, prepared);
    // The store stays behind here but is not marked prepared, so Update answers AUTO_NOT_PREPARED.
    if (FAILED(hr)) return hr;
    if (prepared != AUTO_DONE) m_data.reset();
    *status = prepared;
    return S_OK;
}

HRESULT CAutoDocument::Update(IDispatch* position, VARIANT* rowIndex, LONG budgetMs, SHORT* status)
{
    if (!m_data || !m_data->IsPrepared()) {
        *status = AUTO_NOT_PREPARED;
        return S_OK;
    }
    CAutoPosition* at = CAutoPosition::FromIDispatch(position);
    CTagLevel* level = at ? at->Resolve() : nullptr;
    if (level == nullptr) {
        *status = AUTO_BAD_POSITION;
        return S_OK;
    }
    CComVariant index;
    // Automation passes VT_ERROR for an omitted argument. The row index has no default, so a
    // missing or empty one is refused, as is a value that cannot become a number.
    if (rowIndex->vt == VT_ERROR || rowIndex->vt == VT_EMPTY || FAILED(VariantChangeType(&index, rowIndex, 0, VT_I4)))
        return E_INVALIDARG;
    LONG row = index.lVal;
    // With 3 names the valid rows are 0 to 2. WriteRows handles its first row without checking
    // again and depends on this test. With no names, no row is valid.
    if (row < 0 || size_t(row) >= m_data->GetNames().size()) {
        *status = AUTO_BAD_ROW_INDEX;
        return S_OK;
    }
    short result = AUTO_DONE;
    {
        CErrorReportsOff reportsOff(*m_document);
        try {
            switch (m_data->GetMode()) {
            case AUTO_MODE_INSERT: result = InsertRows(level, row, budgetMs); break;
            case AUTO_MODE_UPDATE: result = UpdateRows(level, row, budgetMs); break;
            default: result = DeleteRows(level, row, budgetMs); break;
            }
        } catch (const COLEDBException& e) {
            // By now unwinding has destroyed the call's transaction object, so its rollback comes
            // before the report. The report itself is still made within the scope of reportsOff.
            m_document->ReportError(level, e);
            result = AUTO_ITEM_FAILED;
        }
    }
    VariantClear(rowIndex);
    rowIndex->vt = VT_I4;
    // The client gets back the last row that was tried, also after a failure. After
    // AUTO_BUDGET_USED that row is already written, so the next call has to start at this value
    // plus 1.
    rowIndex->lVal = row;
    *status = result;
    return S_OK;
}

// Runs handleRow from row up to the last name, stopping at the first status other than AUTO_DONE.
// The budget is tested only after a row, so every call handles at least one and a client that
// keeps calling makes progress.
short CAutoDocument::WriteRows(CTagLevel* level, LONG& row, LONG budgetMs, const CRowHandler& handleRow)
{
    const DWORD start = m_tickCount();
    const size_t count = m_data->GetNames().size();
    for (size_t i = size_t(row);; ++i) {
        // Creates the transaction object on the first row and finds it open on later ones. It
        // lives in m_data, so a following Update on the same level goes on with it.
        m_data->EnsureTransaction(*m_document, level);
        // Set before the row is handled, so that it names the failing row even when handleRow
        // throws.
        row = LONG(i);
        m_document->EnableErrorReports(false);
        if (const short result = handleRow(i); result != AUTO_DONE) return result;
        if (i + 1 >= count) return AUTO_DONE;
        // Unsigned subtraction survives the wrap of the tick counter: from 4294967290 to 10 is 16
        // ms. A negative budget such as -1 turns into 4294967295, which no difference can exceed,
        // so the call then runs to the last row.
        if (DWORD(m_tickCount() - start) > DWORD(budgetMs)) return AUTO_BUDGET_USED;
    }
}

void CAutoDocument::WriteCells(CTagItem* item, const CDescMappingList& mapping, size_t row)
{
    configdb::CValueArray* edits = item->GetEdits();
    if (edits == nullptr) return;
    for (const auto& [j, k] : mapping) {
        const VARIANT& cell = m_data->GetCell(j, row);
        // VT_NULL leaves the value as it is, whereas a VT_EMPTY cell passes this test and
        // overwrites it with an empty value.
        if (cell.vt == VT_NULL || size_t(k) >= edits->size()) continue;
        (*edits)[size_t(k)] = cell;
    }
}

short CAutoDocument::SaveRow(CTagItem* item)
{
    if (m_document->SaveItem(item, nullptr, false)) return AUTO_DONE;
    // A failed save leaves nothing half done: a new item goes, an edit ends.
    m_document->CancelItemEdit(item, nullptr);
    return AUTO_SAVE_FAILED;
}

short CAutoDocument::InsertRows(CTagLevel* level, LONG& row, LONG budgetMs)
{
    CDataAccessBase* table = m_document->FindChildTable(level, m_data->GetTypeID());
    if (table == nullptr) return AUTO_NO_CHILD_TABLE;
    CDescMappingMgr mapping(*m_data->GetDescriptor(), EMappingUse::Write);
    const CDescMappingList& list = mapping.GetList(*table);
    // Opened after the table lookup, so a wrong type id returns without starting a transaction.
    CCallTransaction transaction(m_document->GetDatabase().GetSession());
    const short result = WriteRows(level, row, budgetMs, [&](size_t i) -> short {
        CTagItem* item = m_document->InsertItem(level, m_data->GetTypeID());
        if (item == nullptr) return AUTO_ITEM_FAILED;
        WriteCells(item, list, i);
        // After the cells: the name wins over a mapped name column.
        m_document->SetItemName(item, m_data->GetNames()[i]);
        return SaveRow(item);
    });
    // Commits whatever the status is. If row 3 of 0 to 4 cannot be saved, rows 0 to 2 are kept and
    // the client gets row 3 with AUTO_SAVE_FAILED.
    transaction.Commit();
    return result;
}

short CAutoDocument::UpdateRows(CTagLevel* level, LONG& row, LONG budgetMs)
{
    // The children are loaded first, because the rows are matched to existing items by name below.
    if (!m_document->LoadLevelChildren(level)) return AUTO_ITEM_FAILED;
    CDataAccessBase* table = m_document->FindChildTable(level, m_data->GetTypeID());
    if (table == nullptr) return AUTO_NO_CHILD_TABLE;
    CDescMappingMgr mapping(*m_data->GetDescriptor(), EMappingUse::Write);
    const CDescMappingList& list = mapping.GetList(*table);
    CCallTransaction transaction(m_document->GetDatabase().GetSession());
    const short result = WriteRows(level, row, budgetMs, [&](size_t i) -> short {
        // The prepared name only finds the item here; unlike InsertRows, this routine does not
        // call SetItemName. A name without an item ends the call at that row, and the rows before
        // it are still committed.
        CTagItem* item = level->FindChild(table, m_data->GetNames()[i]);
        if (item == nullptr) return AUTO_NO_SUCH_CHILD;
        if (!m_document->BeginEditItem(item)) return AUTO_ITEM_FAILED;
        WriteCells(item, list, i);
        return SaveRow(item);
    });
    transaction.Commit();
    return result;
}

// Uses neither a mapping nor cells: in delete mode Prepare stores no descriptor and no data, so
// GetDescriptor is null and GetCell has nothing to read. It also opens no CCallTransaction around
// the rows.
short CAutoDocument::DeleteRows(CTagLevel* level, LONG& row, LONG budgetMs)
{
    if (!m_document->LoadLevelChildren(level)) return AUTO_ITEM_FAILED;
    CDataAccessBase* table = m_document->FindChildTable(level, m_data->GetTypeID());
    if (table == nullptr) return AUTO_NO_CHILD_TABLE;
    return WriteRows(level, row, budgetMs, [&](size_t i) -> short {
        CTagItem* item = level->FindChild(table, m_data->GetNames()[i]);
        if (item == nullptr) return AUTO_NO_SUCH_CHILD;
        return m_document->DeleteItem(item, nullptr, false) ? AUTO_DONE : AUTO_ITEM_FAILED;
    });
}

} // namespace configio
