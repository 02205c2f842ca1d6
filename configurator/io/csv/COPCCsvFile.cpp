/*
 * Exports the items of one type from a document to a CSV file and imports them back. Both ways
 * begin by rebuilding the column set, which pairs each file column with a table descriptor and
 * puts the location path first. Export walks the levels down to the type's tables and writes a
 * record per item. Import reads record by record, finds or creates the parent, then inserts or
 * updates the item and notes the outcome in a result list shown at the end. Names, types,
 * descriptors and header flags are parallel lists that share one index.
 */
#include "configurator/io/csv/COPCCsvFile.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "configurator/database/CDBConnect.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/database/RegistryOptions.h"
#include "configurator/database/ValueTypes.h"
#include "platform/win/WinString.h"

namespace configcsv {

using configdb::CDataAccessBase;
using configdb::CTagItem;
using configdb::CTagLevel;
using configdb::DAB_COLUMN_INFO;
using configdoc::COPCDocument;
using configuiseam::GetConfigUI;
using configuiseam::LoadConfigString;

namespace {

constexpr UINT kLocationColumn = 50310;
constexpr UINT kQuestionCaption = 50052;
constexpr UINT kQuestion = 50311;
constexpr UINT kNoLocation = 50312;
constexpr UINT kRecordError = 50314;
constexpr UINT kErrorFileFailed = 50315;
constexpr UINT kImportFailed = 50316;
constexpr UINT kExportFailed = 50317;
constexpr UINT kErrorFileIsInput = 50319;
constexpr UINT kExportTotal = 50320;
constexpr UINT kValueFailed = 50072;
constexpr UINT kReadOnly = 50245;
constexpr int kExportKind = 4;
constexpr int kImportKind = 5;
constexpr size_t kMaxMessage = 1024;
// The largest number of IDs reserved at once, see ReserveID.
constexpr LONG kIDBlock = 1000;

std::string FileTitle(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

std::string FullPath(const std::string& path)
{
    std::error_code error;
    const auto full = std::filesystem::absolute(path, error);
    // Falls back to the path as given when it cannot be made absolute; the result is used only for
    // display.
    return error ? path : full.string();
}

// Cut to at most size bytes, not inside a character.
std::string Truncated(std::string text, size_t size)
{
    // Relies on UTF-8, where continuation bytes have the form 10xxxxxx. The byte tested next is
    // the first one to be dropped: for the bytes 61 C3 A9 and size 2 it is A9, so the cut moves
    // back to 1 and the whole character goes.
    if (text.size() <= size) return text;
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
    text.resize(size);
    return text;
}

bool IsLevelKind(const CDataAccessBase* table)
{
    return table->GetKind() == configdb::DAB_KIND_ROOT || table->GetKind() == configdb::DAB_KIND_LEVEL;
}

// Depth first through the level tables: the first table of the type at
// depth (the virtual root is at 0); chain receives the tables above it
// below the virtual root, top first.
bool FindTableAtDepth(configdb::CDABLeaf& node, UINT typeId, size_t depth, size_t at,
                      std::vector<CDataAccessBase*>& chain)
{
    // At the wanted depth only the type decides; the search does not go deeper in this branch.
    if (at == depth) return node.GetTable()->GetTypeID() == typeId;
    configdb::CDABBranch* branch = node.IsLevelTable() ? node.AsBranch() : nullptr;
    if (branch == nullptr) return false;
    // The chain holds the tables on the current way down. A branch without a match takes its own
    // table off again, while a match returns before that, leaving the complete way for the caller.
    if (at > 0) chain.push_back(node.GetTable());
    for (const auto& child : branch->GetChildren())
        if (FindTableAtDepth(*child, typeId, depth, at + 1, chain)) return true;
    if (at > 0) chain.pop_back();
    return false;
}

// Puts the CSV option back when the import ends, however it ends.
class CDisplayErrorsRestore {
public:
    // RecordLoop clears the option after a "yes to all", which would otherwise outlast the import.
    CDisplayErrorsRestore() : m_saved(configdb::GetCsvOptions().m_DisplayErrors) {}
    ~CDisplayErrorsRestore() { configdb::GetCsvOptions().m_DisplayErrors = m_saved; }
    CDisplayErrorsRestore(const CDisplayErrorsRestore&) = delete;
    CDisplayErrorsRestore& operator=(const CDisplayErrorsRestore&) = delete;

private:
    int m_saved;
};

// Reads the option afresh at each call, so messages stop as soon as RecordLoop clears it.
bool DisplayErrors()
{
    return configdb::GetCsvOptions().m_DisplayErrors != 0;
}

} // namespace

// ---- Column set ----

char COPCCsvFile::GetDelimiter() const
{
    // Type 0 is the tab and type 2 the first character of the user's own text; an empty text or
    // any other type gives the comma.
    const auto& options = configdb::GetCsvOptions();
    if (options.m_DelimiterType == 0) return '\t';
    if (options.m_DelimiterType == 2 && !options.m_Delimiter.empty()) return options.m_Delimiter.front();
    return ',';
}

// Run at the start of each export and import, because the document, the type's table or the column
// selection may differ from the last run. The parent cache must go as well: its item pointers
// belong to the earlier run.
bool COPCCsvFile::RebuildColumns()
{
    m_parents.clear();
    m_results.clear();
    FreeColumns();
    return BuildColumns();
}

void COPCCsvFile::FreeColumns()
{
    m_names.clear();
    m_types.clear();
    m_required.clear();
    m_descriptors.clear();
    m_table = nullptr;
    m_built = false;
}

// A null column stands for the location, which has no descriptor. A caption ID of -1 means that
// the column goes by its database name.
std::string COPCCsvFile::GetColumnCaption(const DAB_COLUMN_INFO* column)
{
    if (column == nullptr) return LoadConfigString(kLocationColumn);
    return column->captionId == -1 ? column->name : LoadConfigString(UINT(column->captionId));
}

// Does nothing once the set is built, so changes show only after FreeColumns. Fails when no table
// has the type or the table gives no descriptors.
bool COPCCsvFile::BuildColumns()
{
    if (m_built) return true;
    // Several tables can have the type; the first one found supplies the columns for all of them.
    for (CDataAccessBase* table : m_doc.GetTablesDef().GetTableList())
        if (table->GetTypeID() == m_typeId) {
            m_table = table;
            break;
        }
    if (m_table == nullptr) return false;
    ULONG count = 0;
    const DAB_COLUMN_INFO* columns = m_table->GetColumnsInfo(&count);
    if (columns == nullptr) return false;
    m_names.push_back(GetColumnCaption(nullptr));
    m_types.push_back(VT_BSTR);
    // The location takes index 0 with descriptor -1. Loops over item values therefore start at 1,
    // where real descriptor indexes begin.
    m_descriptors.push_back(-1);
    // Descriptors by their position in the table.
    std::vector<ULONG> order;
    for (ULONG i = 0; i < count; ++i) order.push_back(i);
    // Sorts indexes rather than descriptors, because m_descriptors must hold the places in the
    // table's own list. With ordinals 2 and 1 the order becomes 1, 0.
    std::stable_sort(order.begin(), order.end(),
                     [&](ULONG a, ULONG b) { return columns[a].binding.iOrdinal < columns[b].binding.iOrdinal; });
    for (ULONG i : order) {
        const DAB_COLUMN_INFO& column = columns[i];
        if (column.name.empty()) continue;
        // Other roles are left out of the file; only plain, reference and long columns pass.
        if (column.role != configdb::DAB_ROLE_NONE && column.role != configdb::DAB_ROLE_REFERENCE &&
            column.role != configdb::DAB_ROLE_LONG)
            continue;
        const std::string caption = GetColumnCaption(&column);
        if (caption.empty() || !IsColumnIncluded(caption)) continue;
        VARTYPE type = column.role == configdb::DAB_ROLE_LONG ? VARTYPE(VT_ARRAY | VT_UI1)
                                                              : configdb::DbTypeToVarType(column.binding.wType);
        // Everything but arrays is declared as text, whatever the database type.
        if ((type & VT_ARRAY) == 0) type = VT_BSTR;
        m_names.push_back(caption);
        m_types.push_back(type);
        m_descriptors.push_back(int(i));
    }
    m_required.assign(m_names.size(), false);
    m_required[0] = true;
    // The first column after the location is required too, when there is one.
    if (m_required.size() > 1) m_required[1] = true;
    m_built = true;
    return true;
}

bool COPCCsvFile::InsertMissingParents()
{
    return configdb::GetCsvOptions().m_InsertMissingParentItems != 0;
}
bool COPCCsvFile::InsertNewItems()
{
    return configdb::GetCsvOptions().m_InsertNewItems != 0;
}
bool COPCCsvFile::UpdateExistingItems()
{
    return configdb::GetCsvOptions().m_UpdateExistingItems != 0;
}

// ---- Messages ----

int COPCCsvFile::AskContinueAfterError(bool show)
{
    // Without messages there is no question either; the answer is then yes and the import goes on.
    if (!show) return configuiseam::IDYES;
    return GetConfigUI().AskYesToAll(LoadConfigString(kQuestionCaption), LoadConfigString(kQuestion));
}

std::string COPCCsvFile::RecordErrorText(const std::string& text) const
{
    // Puts the line of the current record in front, so it must be called before the next record is
    // read.
    return configuiseam::FormatConfigString(kRecordError, std::to_string(GetRecordLine()).c_str()) + text;
}

void COPCCsvFile::ReportRecordError(const std::string& text, bool show)
{
    if (!show) return;
    GetConfigUI().MessageBox(text, configuiseam::MB_OK | configuiseam::MB_ICONSTOP);
}

void COPCCsvFile::ReportExportTotal(LONG count, const std::string& path)
{
    GetConfigUI().MessageBox(
        configuiseam::FormatConfigString(kExportTotal, std::to_string(count).c_str(), path.c_str()),
        configuiseam::MB_OK | configuiseam::MB_ICONINFORMATION);
}

void COPCCsvFile::ShowImportResults(const CCSVInfoList& results, const std::string& path)
{
    if (m_viewer) m_viewer(results, path);
}

namespace {
// Keeps one dialog function for all objects of the class; it is empty until SetFileDialog fills
// it.
COPCCsvFile::CFileDialog& InstalledFileDialog()
{
    static COPCCsvFile::CFileDialog dialog;
    return dialog;
}
} // namespace

void COPCCsvFile::SetFileDialog(CFileDialog dialog)
{
    InstalledFileDialog() = std::move(dialog);
}

// Uses the installed dialog, or the base class prompt when none is installed. The name is changed
// on this path only after the dialog was accepted.
bool COPCCsvFile::PromptFile(bool open, std::string& name, const std::string& title)
{
    m_title = title;
    const CFileDialog& dialog = InstalledFileDialog();
    if (!dialog) return PromptFileName(name, open);
    CDialogParams params = MakeDialogParams(name, open);
    if (!dialog(open, params)) return false;
    name = params.path;
    return true;
}

// ---- Export ----

bool COPCCsvFile::Export(std::string fileName, COPCDocument* document, const std::string& title)
{
    COPCDocument& doc = document ? *document : m_doc;
    if (!RebuildColumns()) return false;
    if (!PromptFile(false, fileName, title)) return true;
    doc.LoadSubtree(doc.GetRootLevel());
    std::string temp;
    LONG written = 0;
    try {
        // The records go to a file beside the target, and CommitBeside is reached only after
        // WriteAll has returned without a file error.
        temp = OpenBeside(fileName);
        written = WriteAll(doc, fileName);
        CommitBeside(temp, fileName);
    } catch (CFileException& e) {
        DiscardBeside(temp);
        // The user knows the file by the name chosen, not the one beside it.
        e.m_strFileName = fileName;
        configuiseam::ShowError(LoadConfigString(kExportFailed) + Truncated(e.GetErrorMessage(), kMaxMessage));
        return false;
    }
    ReportExportTotal(written, FullPath(fileName));
    return true;
}

// Returns the number of items written. File errors pass through to Export, whereas a cancel is
// caught here, so the part already written is still committed and counted.
LONG COPCCsvFile::WriteAll(COPCDocument& document, const std::string& fileName)
{
    CTagLevel* root = document.GetRootLevel();
    if (root == nullptr) return 0;
    auto progress = GetConfigUI().CreateProgressDialog();
    LONG total = 0;
    {
        configuiseam::CWaitCursor wait;
        total = CountItems(document);
    }
    document.GetProgressParams(kExportKind, *progress, total);
    LONG written = 0;
    const std::string fileTitle = FileTitle(fileName);
    try {
        for (CDataAccessBase* table : document.GetTablesDef().GetTableList()) {
            if (table->GetTypeID() != m_typeId) continue;
            std::vector<CDataAccessBase*> path;
            document.GetTablesDef().GetTablePath(path, table->GetOwnName());
            // A usable path starts at the root's table and has at least one table below it. The
            // walk begins at position 1, since position 0 is the root level itself.
            if (path.size() < 2 || path.front() != root->GetTable()) continue;
            WalkLevel(document, root, path, 1, *progress, fileTitle, written);
        }
    } catch (const configdb::CUserException&) {
        // A cancel ends the walk; what was written stays.
    }
    progress->Finish();
    return written;
}

// Position is the index of the table whose items are looked for below level. With the path {root,
// A, B} the call at position 1 goes into the levels of A, and the calls at position 2 write the
// items of B. The children are loaded first, as both steps read the level's lists.
void COPCCsvFile::WalkLevel(COPCDocument& document, CTagLevel* level, const std::vector<CDataAccessBase*>& tablePath,
                            size_t position, configuiseam::IProgressDialog& progress, const std::string& fileName,
                            LONG& written)
{
    document.LoadLevelChildren(level);
    CDataAccessBase* table = tablePath[position];
    if (position + 1 < tablePath.size()) {
        for (const auto& child : level->GetLevels()) {
            CTagLevel* childLevel = child->AsLevel();
            if (child->GetTable() == table && childLevel && IsBranchIncluded(document, childLevel, tablePath, position))
                WalkLevel(document, childLevel, tablePath, position + 1, progress, fileName, written);
        }
        return;
    }
    // Tables of level kind have their entries among the levels, all others among the items; either
    // list can also hold entries of other tables.
    for (const auto& child : IsLevelKind(table) ? level->GetLevels() : level->GetItems()) {
        if (child->GetTable() != table) continue;
        if (WriteItem(document, child.get())) ++written;
        std::string itemPath;
        document.GetItemPath(itemPath, child.get());
        document.FormatProgressText(progress, 1, itemPath, fileName);
    }
}

// True only when WriteRecord reports as many fields as there are columns; WalkLevel counts just
// these items.
bool COPCCsvFile::WriteItem(COPCDocument& document, CTagItem* item)
{
    CValues values(m_names.size());
    std::string location;
    // The first field is the path of the parent, not of the item, which is what FindParent looks
    // up on import.
    document.GetItemPath(location, item->GetParent());
    values[0] = CComVariant(location.c_str());
    for (size_t i = 1; i < values.size(); ++i) {
        document.GetItemValue(values[i], item, m_descriptors[i], false);
        // A database NULL is written as an empty field.
        if (values[i].vt == VT_NULL) values[i].Clear();
    }
    return WriteRecord(values) == GetColumnCount();
}

// ---- Import ----

bool COPCCsvFile::Import(std::string fileName, COPCDocument* document, const std::string& title)
{
    COPCDocument& doc = document ? *document : m_doc;
    if (!RebuildColumns()) return false;
    // Checked before the prompt, so the user does not choose a file in vain.
    if (doc.IsReadOnly()) {
        configuiseam::ShowError(LoadConfigString(kReadOnly));
        return false;
    }
    if (!PromptFile(true, fileName, title)) return true;
    const auto& options = configdb::GetCsvOptions();
    // The error file is created empty: naming the input would destroy it.
    if (options.m_InsertInvalidRecords && configdb::IsSameFile(options.m_ErrorFileName, fileName)) {
        configuiseam::ShowError(LoadConfigString(kErrorFileFailed) + LoadConfigString(kErrorFileIsInput));
        return false;
    }
    try {
        unsigned flags = CStdioFileEx::modeRead;
        AdjustReadFlags(flags);
        Open(fileName, flags);
        ImportAll(doc, fileName);
        Close();
    } catch (const CFileException& e) {
        // Both files are given up here, since the exception may come from either while the other
        // is still open.
        File().Abort();
        m_errorFile.Abort();
        configuiseam::ShowError(LoadConfigString(kImportFailed) + Truncated(e.GetErrorMessage(), kMaxMessage));
        return false;
    }
    return true;
}

bool COPCCsvFile::ImportAll(COPCDocument& document, const std::string& path)
{
    if (document.GetDatabase().GetSession() == nullptr) return false;
    m_fileTitle = FileTitle(path);
    // Marks the columns that the file's header names. Map entries count from 1 and 0 stands for a
    // field without a column: the map {1, 0, 3} with three columns gives true, false, true.
    // ImportItem leaves columns marked false as they are.
    m_named.assign(m_names.size(), false);
    for (unsigned column : HeaderMap())
        if (column != 0) m_named[column - 1] = true;
    auto progress = GetConfigUI().CreateProgressDialog();
    size_t total = 0;
    {
        configuiseam::CWaitCursor wait;
        // The records are counted before the loop; the total serves the progress, the question
        // after an error and the size of the ID blocks.
        total = CountRecords();
    }
    document.GetProgressParams(kImportKind, *progress, LONG(total));
    bool completed = false;
    {
        // The transaction object lives only in this block, so it is gone before the results are
        // shown and no user input is awaited within it.
        configdb::CTransactionOb transaction(&document, configdb::TRANSACTION_CSV_IMPORT);
        completed = RecordLoop(total, configdb::GetCsvOptions().m_InsertInvalidRecords != 0, document, *progress);
    }
    progress->Finish();
    ShowImportResults(m_results, FullPath(path));
    return completed;
}

bool COPCCsvFile::OpenErrorFile()
{
    unsigned flags = CStdioFileEx::modeCreate | CStdioFileEx::modeReadWrite;
    AdjustWriteFlags(flags);
    try {
        Open(m_errorFile, configdb::GetCsvOptions().m_ErrorFileName, flags, m_errorMap);
        return true;
    } catch (const CFileException& e) {
        // Prefers the bare system text, as the message needs only the reason here; without a
        // system number the full message is used.
        const std::string reason =
            e.m_lOsError > 0 ? std::system_category().message(int(e.m_lOsError)) : e.GetErrorMessage();
        configuiseam::ShowError(LoadConfigString(kErrorFileFailed) + reason);
        return false;
    }
}

// Reads and imports until the end of the file and returns true only if it gets there. A cancel or
// an answer of no leaves through CUserException, a file error through the other handler, and both
// return false with the results so far kept.
bool COPCCsvFile::RecordLoop(size_t total, bool writeInvalid, COPCDocument& document,
                             configuiseam::IProgressDialog& progress)
{
    const CDisplayErrorsRestore restore;
    m_recordTotal = total;
    m_idsLeft.clear();
    bool ask = true;
    int number = 0;
    int inHand = 0;
    CValues values;
    std::string line;
    try {
        for (;;) {
            // Set before reading, so that a failing read can be blamed on the right record. If the
            // fifth record cannot be read, number is still 4 but inHand is 5, and the handler adds
            // a result for record 5.
            inHand = number + 1;
            if (ReadRecord(values) == 0) break;
            number = m_recordNumber = inHand;
            if (ImportRecord(number, values, document, progress)) continue;
            // After the last record there is nothing left to continue with, so no question is
            // asked.
            if (ask && size_t(number) != total) {
                const int answer = AskContinueAfterError(DisplayErrors());
                if (answer == configuiseam::IDNO || answer == configuiseam::IDCANCEL) throw configdb::CUserException();
                if (answer == configuiseam::IDYESTOALL) {
                    ask = false;
                    // Turns off the messages of the records that follow, not just the question;
                    // the guard at the top puts the option back.
                    configdb::GetCsvOptions().m_DisplayErrors = 0;
                }
            }
            if (!writeInvalid) continue;
            // Opened at the first invalid record, so an import without any creates no error file.
            // If it cannot be opened, the import ends like a cancel.
            if (!m_errorFile.IsOpen() && !OpenErrorFile()) throw configdb::CUserException();
            // Formatted with the map of the error file, whose columns need not stand as in the
            // input.
            FormatFields(line, values, m_errorFile.GetFilePath(), m_errorMap);
            m_errorFile.WriteString(line + "\r\n");
        }
        if (m_errorFile.IsOpen()) m_errorFile.Close();
        return true;
    } catch (const CFileException& e) {
        m_errorFile.Abort();
        // The record that stops the import is an error of the results even
        // when no message shows it: the records after it are not read.
        if (m_results.empty() || m_results.back().recordNumber != inHand)
            m_results.emplace_back().recordNumber = inHand;
        CCSVInfo& result = m_results.back();
        result.status = CSV_STATUS_REJECTED;
        result.reason = CSV_REASON_ERROR;
        result.errorText = RecordErrorText(e.GetErrorMessage());
        ReportRecordError(result.errorText, DisplayErrors());
    } catch (const configdb::CUserException&) {
        if (m_errorFile.IsOpen()) m_errorFile.Close();
    }
    return false;
}

std::string COPCCsvFile::ValueText(const CComVariant& value) const
{
    if (value.vt == VT_BSTR) return configdb::VariantText(value);
    return value.vt == VT_EMPTY ? std::string() : FormatValue(value);
}

// Returns false for a failed record, which makes RecordLoop ask and write it to the error file.
// The result is added and given its location and name before anything can fail, so a rejected
// record can still be recognised in the list.
bool COPCCsvFile::ImportRecord(int recordNumber, CValues& values, COPCDocument& document,
                               configuiseam::IProgressDialog& progress)
{
    CCSVInfo& result = m_results.emplace_back();
    result.recordNumber = recordNumber;
    result.location = ValueText(values[0]);
    // The name column is found through its descriptor; if it is not among the file's columns, the
    // item name stays empty and no existing item is looked for.
    const int nameDescriptor = document.GetNameColumn(*m_table);
    for (size_t i = 1; i < m_descriptors.size(); ++i)
        if (m_descriptors[i] == nameDescriptor && nameDescriptor >= 0) result.itemName = ValueText(values[i]);
    document.FormatProgressText(progress, 1, m_fileTitle, result.location + "\\" + result.itemName);
    CTagItem* parent = FindParent(result.location, document);
    if (parent == nullptr) {
        result.reason = CSV_REASON_NO_LOCATION;
        ReportRecordError(RecordErrorText(LoadConfigString(kNoLocation)), DisplayErrors());
        return false;
    }
    return ImportItem(parent, values, document, progress, result);
}

CTagItem* COPCCsvFile::FindParent(const std::string& locationPath, COPCDocument& document)
{
    // The type is part of the key, so that the same location can stand for different parents.
    const std::string key = locationPath + "_" + std::to_string(m_typeId);
    if (auto cached = m_parents.find(key); cached != m_parents.end()) return cached->second;
    CTagItem* parent = nullptr;
    // Tables of the same type may hang below different parent tables, so each of them is tried
    // until the path is found.
    for (CDataAccessBase* table : document.GetTablesDef().GetTableList()) {
        if (table->GetTypeID() != m_typeId) continue;
        parent = document.FindItemByPath(locationPath, table->GetParentTableName());
        if (parent) break;
    }
    // Parents are created only when both options are on, the one for new items and the one for
    // missing parents.
    if (parent == nullptr && InsertNewItems() && InsertMissingParents())
        parent = CreateMissingParents(locationPath, document);
    // Only hits are kept; a location not found is searched again for the next record, and may
    // exist by then.
    if (parent) m_parents[key] = parent;
    return parent;
}

// Goes down the path name by name, reusing levels that exist and inserting the others, and returns
// the last one. Each new level is saved before the next is looked for below it.
CTagItem* COPCCsvFile::CreateMissingParents(const std::string& locationPath, COPCDocument& document)
{
    std::vector<std::string> names;
    if (!document.ParseLocationPath(names, locationPath) || names.empty()) return nullptr;
    std::vector<CDataAccessBase*> chain;
    configdb::CDABBranch* rootNode = document.GetTablesDef().GetRootNode();
    // With two names in the path the type's table is at depth 3: the root at 0, the two parents at
    // 1 and 2. The chain then holds two tables, and chain[i] belongs to names[i].
    if (rootNode == nullptr || !FindTableAtDepth(*rootNode, m_typeId, names.size() + 1, 0, chain)) return nullptr;
    CTagLevel* current = document.GetRootLevel();
    for (size_t i = 0; i < names.size() && current; ++i) {
        CTagLevel* next = document.FindChildLevel(current, chain[i]->GetOwnName(), names[i]);
        if (next == nullptr) {
            // A missing level of a read-only table cannot be added, so the location counts as not
            // found.
            if (chain[i]->IsReadOnly()) return nullptr;
            CTagItem* inserted = document.InsertItem(current, chain[i]->GetTypeID());
            if (inserted == nullptr) return nullptr;
            document.SetItemName(inserted, names[i]);
            if (!document.SaveItem(inserted, nullptr, DisplayErrors())) {
                // Takes back the item that could not be saved, so it does not stay in the document
                // as an unfinished edit.
                document.CancelItemEdit(inserted, nullptr);
                return nullptr;
            }
            next = inserted->AsLevel();
        }
        current = next;
    }
    return current;
}

void COPCCsvFile::ReserveID(COPCDocument& document, const CDataAccessBase& table)
{
    // IDs in blocks, as many as records may still need, so that not every
    // insert writes its table's ID sequence; unused ones are lost at the end.
    LONG& left = m_idsLeft[table.GetTableName()];
    if (left <= 0) {
        // The current record still needs an ID, hence the + 1. If all of 2500 records are inserted
        // into one table, records 1 and 1001 reserve 1000 IDs each, and record 2001 reserves the
        // last 500.
        left = std::min<LONG>(kIDBlock, LONG(m_recordTotal) - m_recordNumber + 1);
        document.ReserveIDs(table.GetTableName(), left);
    }
    --left;
}

CTagItem* COPCCsvFile::FindExistingItem(COPCDocument& document, CTagLevel* parent, CDataAccessBase* table,
                                        const std::string& name)
{
    // The level's name map knows its stored children by their stored names
    // (case folded as the database does); asking it keeps a large import
    // from comparing each record with every sibling.
    std::string stored;
    if (document.LoadLevelChildren(parent) && document.NameToStoredText(stored, name, *table))
        return parent->FindChild(table, stored);
    // Used when the children cannot be loaded or the name has no stored form; searches by the name
    // as given.
    return IsLevelKind(table) ? document.FindChildLevel(parent, table->GetOwnName(), name)
                              : document.FindChildItem(parent, table->GetOwnName(), name);
}

// The result keeps the text without the line number, since the list shows the record number in its
// own column; the message adds it.
void COPCCsvFile::FailValue(size_t column, CCSVInfo& result)
{
    result.reason = CSV_REASON_ERROR;
    result.errorText = configuiseam::FormatConfigString(kValueFailed, m_names[column].c_str());
    ReportRecordError(RecordErrorText(result.errorText), DisplayErrors());
}

// Inserts, updates or skips one record. Skipped ones, existing or missing while the matching
// option is off, return true with only a reason set: they are not failures, so RecordLoop neither
// asks nor writes them to the error file.
bool COPCCsvFile::ImportItem(CTagItem* parent, CValues& values, COPCDocument& document, configuiseam::IProgressDialog&,
                             CCSVInfo& result)
{
    CTagLevel* parentLevel = parent->AsLevel();
    CDataAccessBase* childTable = document.FindChildTable(parent, m_typeId);
    CTagItem* existing = nullptr;
    if (parentLevel && childTable && !result.itemName.empty())
        existing = FindExistingItem(document, parentLevel, childTable, result.itemName);
    CTagItem* item = nullptr;
    bool inserted = false;
    // With both options on, an unknown name is inserted and a known one updated. With inserting
    // alone a known name is skipped as existing; with updating alone an unknown one is skipped as
    // missing.
    if (existing == nullptr && InsertNewItems()) {
        // The block must be reserved before InsertItem, as it is there to supply the new item's
        // ID.
        if (childTable) ReserveID(document, *childTable);
        item = document.InsertItem(parent, m_typeId);
        if (item == nullptr) return false;
        inserted = true;
    } else if (UpdateExistingItems()) {
        if (existing == nullptr) {
            result.reason = CSV_REASON_MISSING;
            return true;
        }
        if (!document.BeginEditItem(existing)) {
            result.reason = CSV_REASON_ERROR;
            result.errorText = document.GetLastErrorText();
            return false;
        }
        item = existing;
    } else {
        result.reason = existing ? CSV_REASON_EXISTS : CSV_REASON_MISSING;
        return true;
    }
    const configdb::CItemEditGuard guard(item, document);
    ULONG count = 0;
    const DAB_COLUMN_INFO* columns = m_table->GetColumnsInfo(&count);
    for (size_t i = 1; i < values.size(); ++i) {
        // A column absent from the header is not touched: an update keeps its value, while a
        // column present but empty clears it.
        if (!m_named[i]) continue;
        CComVariant value = values[i];
        // An empty text counts as no value, so both forms reach the item as VT_EMPTY.
        const bool empty = value.vt == VT_EMPTY || (value.vt == VT_BSTR && SysStringLen(value.bstrVal) == 0);
        if (empty) value.Clear();
        const int descriptor = m_descriptors[i];
        if (!document.SetItemValueAt(item, descriptor, value, false)) {
            FailValue(i, result);
            return false;
        }
        // A text that names no row would store an empty reference and lose
        // what the file said.
        if (!empty && columns[descriptor].role == configdb::DAB_ROLE_REFERENCE) {
            CComVariant stored;
            // Reads the value back, because SetItemValueAt can succeed for a reference text that
            // matches no row.
            document.GetItemValue(stored, item, descriptor, true);
            if (stored.vt == VT_EMPTY || stored.vt == VT_NULL) {
                FailValue(i, result);
                return false;
            }
        }
    }
    if (!document.SaveItem(item, nullptr, DisplayErrors())) {
        result.reason = CSV_REASON_ERROR;
        result.errorText = document.GetLastErrorText();
        return false;
    }
    // Set only after the save succeeded, so a record that failed on the way is never counted as
    // stored.
    result.status = inserted ? CSV_STATUS_INSERTED : CSV_STATUS_UPDATED;
    return true;
}

} // namespace configcsv
