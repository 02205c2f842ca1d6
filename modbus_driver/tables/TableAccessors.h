// The table accessors: for each table layout a row buffer and the binding of
// every column, by ordinal in the order the Add calls give (the database's
// column order), into that buffer. Every column is bound with a status, so
// that a NULL reads as 0 or an empty text instead of failing the row; the
// buffer is cleared before every row. A layout whose values have no meaning
// as 0 marks its columns required: a NULL there fails the row's read, and
// the accessor names the column.
//
// An accessor belongs to one loader on one thread.
#pragma once

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "ServerToolkit/RuntimeLIB/configuration/public/DefinitionRows.h"
#include "modbus_driver/tables/TableRows.h"
#include "platform/db/CRowset.h"

class CAccessorBase {
public:
    virtual ~CAccessorBase() = default;
    CAccessorBase(const CAccessorBase&) = delete;
    CAccessorBase& operator=(const CAccessorBase&) = delete;

    // Clears the buffer and reads the current row of rows into it;
    // DB_E_ERRORSOCCURRED when a required column is NULL.
    HRESULT Read(db::CRowset& rows);
    // The column that failed the last Read for its NULL, else empty.
    const std::u16string& NullColumn() const { return m_nullColumn; }
    // The bindings, one a column in ordinal order.
    std::span<const db::CDbBinding> Bindings() const { return m_bindings; }

protected:
    CAccessorBase() = default;
    virtual void Clear() = 0;
    // The columns added from here on must hold a value.
    void RequireValues() { m_requireValues = true; }

    // The next ordinal, by the type of the buffer field.
    void Add(LONG& field) { Push(DBTYPE_I4, &field, sizeof field); }
    void Add(SHORT& field) { Push(DBTYPE_I2, &field, sizeof field); }
    void Add(double& field) { Push(DBTYPE_R8, &field, sizeof field); }
    template <size_t N> void Add(WCHAR (&field)[N]) { Push(DBTYPE_WSTR, field, sizeof field); }

private:
    void Push(DBTYPE type, void* value, size_t size);

    std::vector<db::CDbBinding> m_bindings;
    std::vector<DBSTATUS> m_statuses;
    std::vector<bool> m_required;
    bool m_requireValues = false;
    std::u16string m_nullColumn;
};

template <class Row> class CRowAccessor : public CAccessorBase {
public:
    Row& GetRow() { return m_row; }

protected:
    void Clear() override { std::memset(&m_row, 0, sizeof m_row); }
    Row m_row{};
};

class CConversionsAccessor : public CRowAccessor<CConversionRow> {
public:
    CConversionsAccessor();
};

class CSimulationSignalsAccessor : public CRowAccessor<CSimulationSignalRow> {
public:
    CSimulationSignalsAccessor();
};

class CDigitalAlarmDefinitionsAccessor : public CRowAccessor<CDigitalAlarmDefinitionRow> {
public:
    CDigitalAlarmDefinitionsAccessor();
};

class CLimitAlarmDefinitionsAccessor : public CRowAccessor<CLimitAlarmDefinitionRow> {
public:
    CLimitAlarmDefinitionsAccessor();
};

class CDeviceParametersAccessor : public CRowAccessor<CDeviceParametersRow> {
public:
    CDeviceParametersAccessor();
};

class CDevicesAccessor : public CRowAccessor<CDeviceRow> {
public:
    CDevicesAccessor();
};

// Folders.
class CRecursiveTemplateFoldersAccessor : public CRowAccessor<CFolderRow> {
public:
    CRecursiveTemplateFoldersAccessor();
};

// DataItemsRoot, DataItems, Template1DataItemsRoot, Template1DataItems.
class CDataItemsAccessor : public CRowAccessor<CDataItemRow> {
public:
    CDataItemsAccessor();
};

// Template2DataItemsRoot, Template2DataItems: the same layout, with the
// StartingAddressOffset where the others have StartingAddress.
using CVelmoraRuntimeClassBranch2DataItemsAccessor = CDataItemsAccessor;

// Template1FoldersRoot, Template2FoldersRoot.
class CTemplateFoldersRootAccessor : public CRowAccessor<CTemplateFoldersRootRow> {
public:
    CTemplateFoldersRootAccessor();
};

// Template1Folders, Template2Folders.
class CTemplateFoldersAccessor : public CRowAccessor<CTemplateFolderRow> {
public:
    CTemplateFoldersAccessor();
};

class CDeletedObjectsAccessor : public CRowAccessor<CDeletedObjectRow> {
public:
    CDeletedObjectsAccessor();
};
