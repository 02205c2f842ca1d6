// What a client prepared for writing: the mode, the child table type id,
// one name per row, the descriptor whose columns the data supplies and a
// locked copy of the client's two-dimensional VARIANT array (first
// dimension the columns). Holds the transaction object of the level being
// written, so that one level's rows are one batch with their IDs reserved
// in one block. User-interface thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "configurator/document/COPCDocument.h"
#include "configurator/io/automation/AutomationArrays.h"
#include "configurator/io/automation/CAutoDescriptor.h"

namespace configio {

enum : short { AUTO_MODE_INSERT = 0, AUTO_MODE_UPDATE = 1, AUTO_MODE_DELETE = 2 };

// Status codes of the document object's methods.
enum : short {
    AUTO_DONE = 0,
    AUTO_BUDGET_USED = 1,
    AUTO_NOT_PREPARED = 129,
    AUTO_BAD_DESCRIPTOR = 130,
    AUTO_ITEM_FAILED = 131,
    AUTO_BAD_ROW_INDEX = 132,
    AUTO_BAD_POSITION = 133,
    AUTO_BAD_DATA = 134,
    AUTO_NO_CHILD_TABLE = 135,
    AUTO_SAVE_FAILED = 136,
    AUTO_NO_SUCH_CHILD = 137,
};

class CAutoDataStore {
public:
    explicit CAutoDataStore(short mode) : m_mode(mode) {}
    ~CAutoDataStore() { Reset(); }
    CAutoDataStore(const CAutoDataStore&) = delete;
    CAutoDataStore& operator=(const CAutoDataStore&) = delete;

    // Keeps what is to be written; status 0 when prepared. A failed HRESULT
    // (names that are no text array, no memory) leaves it unprepared.
    HRESULT Prepare(UINT typeId, const VARIANT& names, CAutoDescriptor* descriptor, const VARIANT& data, short& status);
    void Reset();

    // The cell of a row: VT_NULL leaves the column as it is, VT_EMPTY stores
    // an empty value, anything else is the value. Not a copy.
    const VARIANT& GetCell(size_t column, size_t row) const;

    // Opens the transaction object for the level (closing one of another
    // level first) and reserves the IDs of every row in one block.
    void EnsureTransaction(configdoc::COPCDocument& document, configdb::CTagLevel* level);
    void EndTransaction();

    short GetMode() const { return m_mode; }
    bool IsPrepared() const { return m_prepared; }
    UINT GetTypeID() const { return m_typeId; }
    const std::vector<std::string>& GetNames() const { return m_names; }
    CAutoDescriptor* GetDescriptor() const { return m_descriptor; }

private:
    short m_mode;
    UINT m_typeId = 0;
    std::vector<std::string> m_names;
    CComPtr<IDispatch> m_descriptorRef;
    CAutoDescriptor* m_descriptor = nullptr;
    CSafeArrayOwner m_data;
    VARIANT* m_cells = nullptr;
    size_t m_columns = 0;
    size_t m_dataRows = 0;
    std::unique_ptr<configdb::CTransactionOb> m_transaction;
    DWORD m_transactionLevel = 0;
    bool m_prepared = false;
};

} // namespace configio
