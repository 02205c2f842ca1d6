// The document's smaller services: batches, referencing items, cut marks,
// single SQL statements and the tree objects it makes and frees.
#include "configurator/document/COPCDocument.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "configurator/database/ValueTypes.h"
#include "platform/win/WinString.h"

namespace configdoc {

using namespace configdb;

// ---- Batches ----

void COPCDocument::OnBeginBatch()
{
    m_batchError.reset();
    BeginBatchTransaction();
    UpdateAllViews(nullptr, EUpdateHint::BatchBegins);
}

void COPCDocument::OnEndBatch(int)
{
    // Runs from the closing transaction object: a failure is kept for the
    // operation that closed it, and reported. The bookkeeping is written
    // inside the batch's transaction, so the server sees rows and their
    // sequences together.
    try {
        try {
            m_deleted.Flush();
            m_modified.WriteAll();
        } catch (const COLEDBException&) {
            EndBatchTransaction();
            throw;
        }
        EndBatchTransaction();
    } catch (const COLEDBException& e) {
        m_batchError = e;
        ReportError(nullptr, e);
    }
    UpdateAllViews(nullptr, EUpdateHint::BatchEnds);
}

void COPCDocument::BeginBatchTransaction()
{
    db::CSession* session = IsConnected() && !IsReadOnly() ? GetDatabase().GetSession() : nullptr;
    if (session == nullptr || session->IsTransactionOpen()) return;
    // When the database can't be locked for the batch (another program
    // writes it), each row is written and reported on its own as outside
    // a batch.
    m_batchTransaction = SUCCEEDED(session->StartTransaction());
}

void COPCDocument::EndBatchTransaction()
{
    db::CSession* session = GetBatchSession();
    m_batchTransaction = false;
    if (session == nullptr) return;
    const HRESULT hr = session->Commit();
    if (SUCCEEDED(hr)) return;
    // Nothing of the batch is kept, its ID reservations included.
    COLEDBException e(session, hr);
    if (session->IsTransactionOpen()) session->Abort();
    GetDatabase().DropReservedIDs();
    throw e;
}

db::CSession* COPCDocument::GetBatchSession()
{
    db::CSession* session = m_batchTransaction && IsConnected() ? GetDatabase().GetSession() : nullptr;
    return session && session->IsTransactionOpen() ? session : nullptr;
}

// ---- Referencing items ----

void COPCDocument::NotifyReferencingItems(CTagItem* item, EUpdateHint hint)
{
    if (item == nullptr || item->GetTable() == nullptr) return;
    const CReferencedTable* entry = GetTablesDef().FindReferencedTable(item->GetTable()->GetTableName());
    LONG id = 0;
    if (entry == nullptr || !item->GetID(id)) return;
    std::vector<CTagItem*> referencing;
    for (size_t i = 0; i < entry->tables.size(); ++i) {
        const auto* index = GetDatabase().GetIndex(entry->tables[i]->GetOwnName());
        if (index == nullptr) continue;
        const size_t column = size_t(entry->columns[i]);
        for (CTagItem* row : *index) {
            if (column >= row->GetValues().size()) continue;
            CComVariant value = row->GetValues()[column];
            if (value.vt == VT_EMPTY || value.vt == VT_NULL || !TryCoerceVariant(value, VT_I4)) continue;
            if (value.lVal == id) referencing.push_back(row);
        }
    }
    for (CTagItem* row : referencing) {
        // The sender showed its own change, never the rows that refer to it.
        UpdateAllViews(nullptr, hint, row);
        // Read again from the database when needed.
        if (hint == EUpdateHint::Removed) FreeTagObject(row);
    }
}

// ---- Cut marks ----

void COPCDocument::SetItemCutMark(CTagItem* item, bool mark)
{
    // The item's destructor unmarks it: the list lets go of it, and the
    // views, which are told of the item leaving anyway, get no hint for an
    // object that is half gone.
    if (item == nullptr) return;
    if (mark) {
        SetItemCut(item, true, nullptr);
        return;
    }
    item->SetCutFlag(false);
    if (auto it = std::find(m_cutItems.begin(), m_cutItems.end(), item); it != m_cutItems.end()) m_cutItems.erase(it);
}

void COPCDocument::SetItemCut(CTagItem* item, bool cut, IDocumentView* sender)
{
    if (item == nullptr) return;
    item->SetCutFlag(cut);
    if (cut) {
        m_cutItems.push_back(item);
    } else if (auto it = std::find(m_cutItems.begin(), m_cutItems.end(), item); it != m_cutItems.end()) {
        m_cutItems.erase(it);
    }
    UpdateAllViews(sender, EUpdateHint::CutMark, item);
}

void COPCDocument::ClearCutMarks()
{
    std::list<CTagItem*> marked;
    marked.swap(m_cutItems);
    for (CTagItem* item : marked) {
        item->SetCutFlag(false);
        UpdateAllViews(nullptr, EUpdateHint::CutMark, item);
    }
}

void COPCDocument::DeleteCutItems()
{
    CTransactionOb scope(this, TRANSACTION_DELETE, !m_transactions.IsActive());
    // Each delete frees its item, which takes it off the list.
    while (!m_cutItems.empty()) {
        CTagItem* item = m_cutItems.front();
        if (!DeleteItem(item, nullptr, false) && !m_cutItems.empty() && m_cutItems.front() == item)
            SetItemCutMark(item, false);
    }
}

// ---- SQL and tree objects ----

bool COPCDocument::ExecuteSql(const std::string& sql, const std::vector<db::CDbValue>* parameters, UINT messageId)
{
    db::CSession* session = GetDatabase().GetSession();
    if (session == nullptr) return false;
    const HRESULT hr = session->Execute(win::Utf8ToUtf16(sql), parameters ? *parameters : std::vector<db::CDbValue>{});
    if (SUCCEEDED(hr)) return true;
    COLEDBException e(session, hr);
    if (messageId) e.AddError(messageId);
    ReportError(nullptr, e);
    return false;
}

CComVariant COPCDocument::EvaluateDefault(const std::string& text)
{
    return EvaluateColumnDefault(text);
}

std::unique_ptr<CTagLevel> COPCDocument::NewTagLevel(CTagLevel*, CDataAccessBase*)
{
    return std::make_unique<CTagLevel>();
}

std::unique_ptr<CTagItem> COPCDocument::NewTagItem(CTagLevel*, CDataAccessBase*)
{
    return std::make_unique<CTagItem>();
}

void COPCDocument::FreeTagObject(CTagItem* item)
{
    if (item == nullptr) return;
    if (m_deferFrees) {
        if (item->GetParent() && item->IsDeleted()) {
            m_deferredFrees.push_back(item);
            return;
        }
        // What goes now may hold objects kept back: they go first.
        FreeDeferredObjects();
        m_deferFrees = true;
    }
    if (item == m_root.get()) {
        m_root.reset();
        return;
    }
    if (CTagLevel* parent = item->GetParent()) parent->RemoveChild(item);
}

void COPCDocument::FreeDeferredObjects()
{
    m_deferFrees = false;
    const std::vector<CTagItem*> deferred = std::move(m_deferredFrees);
    m_deferredFrees.clear();
    const std::unordered_set<const CTagItem*> doomed(deferred.begin(), deferred.end());
    // A child of a freed level goes with it.
    std::unordered_map<CTagLevel*, std::unordered_set<const CTagItem*>> byParent;
    for (CTagItem* item : deferred)
        if (!doomed.count(item->GetParent())) byParent[item->GetParent()].insert(item);
    for (auto& [parent, children] : byParent) parent->RemoveChildren(children);
}

namespace {

// Loads the children of every child level of level whose table is
// path[index], then goes on below each with the next table of the path.
void LoadPath(COPCDocument& document, CTagLevel* level, const std::vector<CDataAccessBase*>& path, size_t index)
{
    if (index >= path.size()) return;
    for (const auto& child : level->GetLevels()) {
        if (child->GetTable() != path[index]) continue;
        CTagLevel* childLevel = child->AsLevel();
        if (!document.LoadLevelChildren(childLevel)) return;
        LoadPath(document, childLevel, path, index + 1);
    }
}

} // namespace

void COPCDocument::LoadReferencedTables()
{
    if (!m_root) return;
    for (const auto& entry : GetTablesDef().GetReferenceIndex()) {
        const auto& path = entry->path;
        if (path.empty() || path.front() != m_root->GetTable()) continue;
        if (!LoadLevelChildren(m_root.get())) return;
        LoadPath(*this, m_root.get(), path, 1);
    }
}

UINT COPCDocument::GetCsvCommandTable(UINT commandId)
{
    static constexpr UINT kTables[] = {40503, 207, 40504, 0, 201, 40502, 203, 40501, 40500};
    if (commandId >= ID_EXPORT_CSV_FIRST && commandId <= ID_EXPORT_CSV_LAST)
        return kTables[commandId - ID_EXPORT_CSV_FIRST];
    if (commandId >= ID_IMPORT_CSV_FIRST && commandId <= ID_IMPORT_CSV_LAST)
        return kTables[commandId - ID_IMPORT_CSV_FIRST];
    return 0;
}

} // namespace configdoc
