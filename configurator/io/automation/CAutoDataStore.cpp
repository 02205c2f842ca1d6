/*
 * Checks and copies the rows a client wants written, then serves them cell by cell while they are
 * written. Prepare fills the store and sets the prepared flag last, and GetCell reads the locked
 * copy that Prepare leaves behind. EnsureTransaction and EndTransaction keep at most one
 * transaction object, and Reset takes everything down again, for Prepare as well as for the
 * destructor.
 */
#include "configurator/io/automation/CAutoDataStore.h"

namespace configio {

namespace {

const VARIANT& NullCell()
{
    static const VARIANT cell = [] {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_NULL;
        return v;
    }();
    return cell;
}

const VARIANT& EmptyCell()
{
    static const VARIANT cell = [] {
        VARIANT v;
        VariantInit(&v);
        return v;
    }();
    return cell;
}

} // namespace

void CAutoDataStore::Reset()
{
    EndTransaction();
    m_typeId = 0;
    m_names.clear();
    // The copy is unlocked before it is destroyed, because SafeArrayDestroy refuses a locked
    // array. A non-null m_cells is the sign that the lock is held.
    if (m_cells) SafeArrayUnaccessData(m_data.Get());
    m_cells = nullptr;
    m_data.Reset();
    m_columns = 0;
    m_dataRows = 0;
    m_descriptor = nullptr;
    m_descriptorRef.Release();
    m_prepared = false;
}

HRESULT CAutoDataStore::Prepare(UINT typeId, const VARIANT& names, CAutoDescriptor* descriptor, const VARIANT& data,
                                short& status)
{
    Reset();
    status = AUTO_DONE;
    if (names.vt != VT_EMPTY) {
        const HRESULT hr = ReadTextArray(names, EBadText::Empty, m_names);
        if (FAILED(hr)) return hr;
    }
    m_typeId = typeId;
    if (m_mode != AUTO_MODE_DELETE) {
        if (data.vt != (VT_ARRAY | VT_VARIANT) || data.parray == nullptr || SafeArrayGetDim(data.parray) != 2) {
            status = AUTO_BAD_DATA;
            return S_OK;
        }
        const size_t columns = size_t(ArrayDimSize(data.parray, 1));
        const size_t rows = size_t(ArrayDimSize(data.parray, 2));
        if (descriptor == nullptr || columns != descriptor->GetColumnCount()) {
            status = AUTO_BAD_DESCRIPTOR;
            return S_OK;
        }
        // One data row may serve all names: 5 names take either 5 rows or a single one, which
        // GetCell then repeats.
        if (rows != 1 && rows != m_names.size()) {
            status = AUTO_BAD_DATA;
            return S_OK;
        }
        SAFEARRAY* copy = nullptr;
        const HRESULT hr = SafeArrayCopy(data.parray, &copy);
        if (FAILED(hr)) return hr;
        m_data.Reset(copy);
        void* cells = nullptr;
        if (FAILED(SafeArrayAccessData(copy, &cells))) return E_OUTOFMEMORY;
        m_cells = static_cast<VARIANT*>(cells);
        m_columns = columns;
        m_dataRows = rows;
        m_descriptor = descriptor;
        m_descriptorRef = static_cast<IDispatch*>(descriptor);
    }
    m_prepared = true;
    return S_OK;
}

const VARIANT& CAutoDataStore::GetCell(size_t column, size_t row) const
{
    if (m_dataRows != m_names.size()) row = 0;
    // The first dimension runs fastest in memory: with 3 columns, column 1 of row 2 is element 1 +
    // 2 * 3 = 7.
    const VARIANT& cell = m_cells[column + row * m_columns];
    if (cell.vt == VT_EMPTY || cell.vt == VT_NULL) return NullCell();
    // SysStringLen is 0 for a null BSTR too, so null and empty strings both store an empty value.
    if (cell.vt == VT_BSTR && SysStringLen(cell.bstrVal) == 0) return EmptyCell();
    return cell;
}

void CAutoDataStore::EnsureTransaction(configdoc::COPCDocument& document, configdb::CTagLevel* level)
{
    if (m_transaction && m_transactionLevel == level->GetHandle()) return;
    // Ended explicitly, because the assignment below would construct the new object before
    // destroying the old one.
    EndTransaction();
    m_transaction = std::make_unique<configdb::CTransactionOb>(&document, configdb::TRANSACTION_AUTOMATION);
    m_transactionLevel = level->GetHandle();
    m_transaction->ReserveIDs(level, m_typeId, LONG(m_names.size()));
}

void CAutoDataStore::EndTransaction()
{
    m_transaction.reset();
    m_transactionLevel = 0;
}

} // namespace configio
