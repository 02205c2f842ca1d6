// The configurator's object for one table of the configuration database:
// its columns with their bindings, roles and list layout, every SQL text the
// configurator runs against the table, reading rows into arrays of VARIANTs
// (one per column, in column order) and writing changed rows back. The
// per-table classes (TableObjects.h) supply the column maps; CTablesDef
// makes one object per table and the clones of the nested folder levels,
// which use their master's table name in all SQL.
//
// SQL texts: the alias [T1], column names in square brackets, rows ordered
// by ID; texts, floating-point and date values of INSERT and UPDATE travel as
// "?" parameters, every other value as a literal (FormatSqlValue). Long
// columns are read by commands of their own (CReadBlobCmdArray) in step with
// the rows of OpenWhere; a value that is an array of bytes is written by an
// UPDATE of its own after the row (WriteArrayColumns).
// User-interface thread only; no locks.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "configurator/database/CCommandParams.h"
#include "platform/com/oleaut/ComVariant.h"
#include "platform/db/CCommand.h"
#include "platform/db/CRowset.h"
#include "platform/db/CSession.h"

namespace configdb {

// Column roles.
enum : LONG {
    DAB_ROLE_NONE = -1,
    DAB_ROLE_ID = 0,
    DAB_ROLE_PARENTID = 1,
    DAB_ROLE_REFERENCE = 2,
    DAB_ROLE_RECURSIVEPARENT = 3,
    DAB_ROLE_LONG = 4,
    DAB_ROLE_SEQUENCE = 6,
};

// Table kinds.
enum : int { DAB_KIND_ROOT = 1, DAB_KIND_LEVEL = 2, DAB_KIND_ITEM = 3 };

// How a column is bound: its ordinal in the table, its type, the size of
// its buffer (texts: characters + 1) and whether a status is bound.
struct DAB_BINDING {
    DBORDINAL iOrdinal = 0;
    DBTYPE wType = DBTYPE_EMPTY;
    ULONG cbMaxLen = 0;
    bool bStatus = false;
};

// One bound column of a table object.
struct DAB_COLUMN_INFO {
    DAB_BINDING binding;
    std::string name;     // empty: bound but unnamed (selected as NULL, never written)
    std::string refTable; // the table a reference column refers to
    LONG captionId = -1;  // -1: not a list column
    LONG role = DAB_ROLE_NONE;
    LONG listPosition = 0;
    bool shown = false;
    LONG width = 0;
    DWORD listFormat = 0; // 0 left, 1 right aligned
    bool present = false; // the schema has the column
    bool nullable = false;
    bool hasDefault = false;
    bool defaultIsResource = false; // the default contains "%RESOURCE_ID%="
    std::string defaultText;
    LONG depth = 64; // nested clone levels of a RecursiveParentID column
};

using CValueArray = std::vector<CComVariant>;
class CCompactRowBuilder;
class CReadBlobCmdArray;
class IConfigDocument;

class CDataAccessBase {
public:
    CDataAccessBase();
    virtual ~CDataAccessBase();
    CDataAccessBase(const CDataAccessBase&) = delete;
    CDataAccessBase& operator=(const CDataAccessBase&) = delete;

    // ---- Operations of the per-table classes ----
    // A new object of the same class (its definition copied, its master set)
    // named own name + suffix with the given parent table.
    virtual std::unique_ptr<CDataAccessBase> Clone(const std::string& parentTableName,
                                                   const std::string& suffix) const = 0;
    virtual std::string GetClassText() const = 0;
    // With columns null: count only. The base has no columns (S_FALSE).
    virtual HRESULT GetColumnInfo(ULONG& count, DAB_COLUMN_INFO* columns) const;

    // ---- Definition ----
    int GetKind() const { return m_kind; }
    UINT GetTypeID() const { return m_typeId; }
    const std::string& GetParentTableName() const { return m_parentTableName; }
    const std::string& GetAccessorClass() const { return m_accessorClass; }
    const std::string& GetFormView() const { return m_formView; }
    int GetOrder() const { return m_order; }
    int GetImage() const { return m_image; }
    int GetSelectedImage() const { return m_selectedImage; }
    bool IsReadOnly() const { return m_readOnly; }
    bool IsVisible() const { return m_visible; }
    void SetDefinition(int kind, UINT typeId, const std::string& tableName, const std::string& parentTableName,
                       const std::string& accessorClass, int order, int image, int selectedImage, bool readOnly,
                       const std::string& formView);
    void SetTableName(const std::string& name) { m_tableName = name; }
    void SetParentTableName(const std::string& name) { m_parentTableName = name; }
    void CopyDefinitionFrom(const CDataAccessBase& source);

    // The SQL table name: the master's name for a clone.
    const std::string& GetTableName() const { return m_master ? m_master->m_tableName : m_tableName; }
    // The object's own name (a clone's has its suffix).
    const std::string& GetOwnName() const { return m_tableName; }
    std::string GetSequenceName() const { return "$" + GetTableName(); }
    std::string GetDeletedSeqName() const { return "$Del" + GetSequenceName(); }
    bool IsClone() const { return m_master != nullptr; }
    CDataAccessBase* GetMaster() const { return m_master; }
    bool IsFullyLoaded() const { return m_master ? m_master->m_fullyLoaded : m_fullyLoaded; }
    void SetFullyLoaded(bool loaded) { (m_master ? m_master->m_fullyLoaded : m_fullyLoaded) = loaded; }

    // ---- Columns ----
    // Built on first use; null when the class gives none.
    const DAB_COLUMN_INFO* GetColumnsInfo(ULONG* count = nullptr) const;
    // The value a new row gets in a column that has a default, as the
    // column's type: evaluated by the document once and kept while the
    // default text stays the same, except a date (made afresh each time).
    const CComVariant& NewRowDefault(ULONG column, IConfigDocument& document) const;
    ULONG GetColumnCount() const;
    const DAB_COLUMN_INFO* FindColumn(const std::string& name, int* index = nullptr) const;
    const char* FindColumnByRole(LONG role, int* index = nullptr) const;
    const char* GetIDColumn(int* index = nullptr) const { return FindColumnByRole(DAB_ROLE_ID, index); }
    const char* GetParentIDColumn(int* index = nullptr) const { return FindColumnByRole(DAB_ROLE_PARENTID, index); }
    const char* GetRecursiveParentColumn(int* index = nullptr) const
    {
        return FindColumnByRole(DAB_ROLE_RECURSIVEPARENT, index);
    }
    // Null when the table has no Sequence column.
    const char* GetSequenceColumn(int* index = nullptr) const;
    // The column that names the rows ("Name"), cached; -1 when none.
    int GetNameColumnIndex() const;
    LONG GetRecursionDepth() const;
    bool HasRecursiveParent() const { return GetRecursionDepth() != 0; }
    // List position (from 1) -> column index + 1, 0 where no column stands.
    const std::vector<UINT>& GetListPositionMap() const;

    // ---- Reading ----
    bool OpenQuery(db::CSession& session, const std::string& sql);
    bool OpenWhere(db::CSession& session, const VARIANT& parentKey, const VARIANT& recursiveKey);
    bool OpenAll(db::CSession& session);
    bool MoveNext();
    bool ReadRow(CValueArray& values) const;
    // The same row, collected into builder (cleared first) for a CCompactRow.
    bool ReadRow(CCompactRowBuilder& builder) const;
    void Close();
    bool IsOpen() const { return m_rowset != nullptr; }
    LONG GetRowCount(db::CSession& session) const;

    // ---- Writing ----
    bool SaveRow(db::CSession& session, const CValueArray& oldValues, const CValueArray& newValues, bool isNew);
    bool ExecuteCommand(db::CSession& session, const std::string& sql, LONG* rowsAffected = nullptr);
    // Writes the array values of the columns at indexes, one UPDATE each, into
    // the row whose ID newValues holds. Each must be a one-dimensional array
    // from index 0 of one-byte elements: else DISP_E_TYPEMISMATCH before any
    // of them is written.
    void WriteArrayColumns(const CValueArray& newValues, db::CSession& session, const std::vector<int>& indexes);

    // ---- SQL texts ----
    std::string BuildSelect() const;
    std::string BuildSelectWhere(const VARIANT& parentKey, const VARIANT& recursiveKey) const;
    // The WHERE and ORDER BY part of BuildSelectWhere.
    std::string BuildCondition(const VARIANT& parentKey, const VARIANT& recursiveKey) const;
    // The column indexes of array values go to arrays; they are not written
    // here (WriteArrayColumns writes them).
    std::string BuildInsert(const CValueArray& oldValues, const CValueArray& newValues, std::vector<int>& arrays,
                            CCommandParams& params) const;
    std::string BuildUpdate(const CValueArray& oldValues, const CValueArray& newValues, std::vector<int>& arrays,
                            CCommandParams& params) const;
    // Deletes the row of the key in the values, the key bound as a
    // parameter: every row of the table runs the one statement the
    // connection keeps compiled. Throws the failure of the statement.
    bool DeleteRow(db::CSession& session, const CValueArray& oldValues);

    // ---- Schema ----
    void ResetSchemaInfo();
    bool ReadSchemaInfo(db::CSession& session);
    bool ValidateColumns(db::CSession& session, std::vector<std::string>& missingColumns);

    // One entry of a per-table class's column map.
    struct CColumnMapEntry {
        DBORDINAL ordinal;
        const char* name; // null: unnamed
        DBTYPE type;
        ULONG size;
        bool status;
        LONG role;
        const char* refTable;
        LONG caption;
        LONG position;
        bool shown;
        LONG width;
        DWORD format;
    };

protected:
    // Fills descriptors from a column map.
    static HRESULT FillFromMap(const CColumnMapEntry* map, ULONG mapCount, ULONG& count, DAB_COLUMN_INFO* columns);
    void SetFullyLoadedOwn(bool loaded) { m_fullyLoaded = loaded; }

private:
    void BuildColumns() const;
    bool OpenRows(db::CSession& session, const std::string& sql);
    void ReadSchemaFromDatabase(db::CSession& session);

    // Definition.
    int m_kind = DAB_KIND_ITEM;
    UINT m_typeId = 0;
    std::string m_tableName;
    std::string m_parentTableName;
    std::string m_accessorClass;
    std::string m_formView;
    int m_order = 0;
    int m_image = -1;
    int m_selectedImage = -1;
    bool m_readOnly = false;
    bool m_visible = true;

    // Columns, built once.
    mutable bool m_columnsBuilt = false;
    mutable std::vector<DAB_COLUMN_INFO> m_columns;
    mutable std::vector<UINT> m_listPositions;
    // Named columns' indexes by a hash of the name without regard to case,
    // in hash then column order; made again whenever the columns are.
    mutable std::vector<std::pair<size_t, int>> m_byName;
    mutable bool m_byNameBuilt = false;
    mutable int m_nameIndex = -2;
    mutable bool m_sequenceLooked = false;
    mutable int m_sequenceIndex = -1;

    // Defaults of new rows by column: the text evaluated, the value, and
    // whether the value may be kept.
    struct CKeptDefault {
        const IConfigDocument* document = nullptr;
        std::string text;
        CComVariant value;
        bool kept = false;
    };
    mutable std::vector<CKeptDefault> m_newRowDefaults;

    // The last INSERT text by its key, the columns it writes and how
    // (BuildInsert): rows of a batch share it. Dropped whenever the
    // columns are made again.
    mutable std::vector<size_t> m_insertColumns;
    mutable std::string m_insertTable;
    mutable std::string m_insertSql;

    bool m_schemaRead = false;
    bool m_tableMissing = false;
    CDataAccessBase* m_master = nullptr;
    bool m_fullyLoaded = false;

    std::unique_ptr<db::CCommand> m_command;
    std::unique_ptr<db::CRowset> m_rowset;
    std::unique_ptr<CReadBlobCmdArray> m_longColumns; // null until a table with long columns is read
};

// The SQL literal of a value: NULL for VT_EMPTY and an empty text, a quoted
// text, "%.15lf" for floating point, dates and currency, the automation
// text of anything else; empty for arrays. VT_NULL throws COLEDBException.
std::string FormatSqlValue(const VARIANT& value);
// The text with every "'" doubled, enclosed in "'".
std::string QuoteSqlString(const std::string& text);
// The display text of a stored name: "%RESOURCE_ID%=n" stands for string n.
std::string ResolveResourceName(const std::string& text);
// Stores a value read for column into an item's value array: VT_NULL for an
// unnamed column, VT_EMPTY for a reference holding 0.
void StoreColumnValue(VARIANT& destination, const VARIANT& value, const DAB_COLUMN_INFO& column);
// The value ReadRow gives for a column that holds raw: VT_NULL for an
// unnamed column, VT_EMPTY for a reference holding 0, else the value as the
// column's type.
CComVariant ColumnVariant(const db::CDbValue& raw, const DAB_COLUMN_INFO& column);

} // namespace configdb
