// Brings a loaded and validated XML configuration file into the open
// database through the document's item operations: each element names a
// table (its SQL name) and an item under its parent, found by name or
// created, whose columns take the element's attributes. Only the columns the
// schema declares for the table are written (plain, reference and long
// columns); keys, parents and change sequences come from the nesting and the
// change bookkeeping, never from the file. References travel as XML ids and
// are resolved through the rows met so far; the file is walked again while
// references are left open, ten walks at most. All walks run in one batch.
// User-interface thread only.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "configurator/document/COPCDocument.h"
#include "configurator/uiseam/IProgressDialog.h"
#include "platform/xml/XmlDocument.h"

namespace configio {

// What the import may do; both on when the program starts.
struct CXmlImportOptions {
    bool createNew = true;      // items missing in the database are created
    bool updateExisting = true; // existing items take the file's values
};

class CXmlImport {
public:
    static constexpr int kMaxWalks = 10;

    CXmlImport(configdoc::COPCDocument& doc, const CXmlImportOptions& options) : m_doc(doc), m_options(options) {}

    // False when the user cancelled (in the progress or at a store failure);
    // what was stored stays. Store failures are reported by the document
    // until the user answers Yes to All. Other exceptions leave.
    bool Import(const xml::CXmlDocument& data);
    // The walks the last import made.
    int GetWalks() const { return m_walk; }

    // The node of the parent's child table with that SQL name; null when none.
    static configdb::CDABLeaf* FindChildTableNode(configdb::CDABLeaf& parent, std::string_view tableName);
    // 1 for the element and each element below it.
    static LONG CountXmlElements(xml::CXmlElement element);

private:
    // Column index and value.
    using CValues = std::vector<std::pair<int, CComVariant>>;
    struct CAttributes {
        CValues plain;
        std::string id;                                      // the element's own XML id; empty when none
        std::vector<std::pair<int, std::string>> references; // column index, XML id
    };

    void ImportPass(xml::CXmlElement root);
    void ImportElement(xml::CXmlElement element, configdb::CDABLeaf& parentNode, configdb::CTagItem* parentItem);
    void ReadXmlAttributes(const configdb::CDataAccessBase& table, xml::CXmlElement element, CAttributes& out);
    // The column an attribute names (its name without the table prefix);
    // null when the table has none.
    const configdb::DAB_COLUMN_INFO* FindColumn(const configdb::CDataAccessBase& table, std::string_view column,
                                                int& index);
    // Whether every reference of the element names an id met already; reads
    // the references alone.
    bool ReferencesKnown(const configdb::CDataAccessBase& table, xml::CXmlElement element);
    // False at the first id not met yet; what resolved before it is kept.
    bool ResolveXmlReferences(const CAttributes& attributes, CValues& resolved) const;
    // Sets the values and stores the item; false when the store failed.
    bool ApplyXmlValues(configdb::CTagItem* item, const CValues& plain, const CValues& resolved);
    // Edits an existing item and stores the values; an item that holds them
    // already is left alone, as its store would write nothing. False only
    // when the store failed.
    bool UpdateItem(configdb::CTagItem* item, const CValues& plain, const CValues& resolved);
    // Reserves the IDs of the children that the element's child elements
    // will create, one block per table.
    void ReserveChildIDs(xml::CXmlElement element, configdb::CDABLeaf& node, configdb::CTagItem* item);
    void Step(LONG delta, const std::string& element);
    // The child of the table with that name, compared without case as the
    // document does; each parent's children are indexed once per import.
    configdb::CTagItem* FindChildItem(configdb::CTagItem* parent, configdb::CDataAccessBase& table,
                                      const std::string& name);
    // After a store: the item under its name as it is now.
    void IndexChild(configdb::CTagItem* item);
    using CChildIndex = std::unordered_map<std::string, configdb::CTagItem*>;

    configdoc::COPCDocument& m_doc;
    CXmlImportOptions m_options;
    std::unique_ptr<configuiseam::IProgressDialog> m_progress;
    configdb::CTransactionOb* m_transaction = nullptr;
    LONG m_range = 0;
    int m_walk = 0;
    int m_pending = 0;
    bool m_askOnError = true;
    // XML id -> the key of that row in this database.
    std::unordered_map<std::string, LONG> m_ids;
    // Parent -> (table, name) -> child, and the key each indexed child has.
    std::unordered_map<const configdb::CTagItem*, CChildIndex> m_children;
    std::unordered_map<const configdb::CTagItem*, std::string> m_childKeys;
    // The attributes of child elements read ahead of their turn.
    std::unordered_map<const _xmlNode*, CAttributes> m_read;
    // Table, column name -> column index (-1: none).
    struct CNameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    using CColumnIndex = std::unordered_map<std::string, int, CNameHash, std::equal_to<>>;
    std::unordered_map<const configdb::CDataAccessBase*, CColumnIndex> m_columns;
};

// The value of a long (binary) column from its text: two hexadecimal
// digits per byte. An empty or odd-length text gives an empty value, a
// text with another character stays text.
CComVariant XmlLongValue(const std::string& text);

} // namespace configio
