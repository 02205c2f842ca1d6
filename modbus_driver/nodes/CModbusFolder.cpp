/*
 * Applies a folder's row to its node, taking the tree lock separately for the simulate flag and
 * for the sequence, and hands out the address base without a lock.
 */
#include "modbus_driver/nodes/CModbusFolder.h"

#include "ServerToolkit/RuntimeLIB/core/public/TreeLock.h"
#include "modbus_driver/tables/TemplateLink.h"

void CModbusFolder::LoadRow(const CFolderRow& row, IOPCTKConfiguration*)
{
    SetName(row.Name);
    {
        CWriteLock lock(TreeLock());
        m_simulate = row.Simulate != 0 ? 1 : 0;
    }
    ApplyTemplateLink(this,
                      {row.UseTemplateSimple, row.TemplateIDSimple, row.UseTemplateParam, row.TemplateIDParam,
                       row.StartingAddressBase},
                      m_startingAddressBase);
    // Taken only now, so that ApplyTemplateLink runs without this function holding the tree lock.
    CWriteLock lock(TreeLock());
    SetSequence(row.Sequence);
}

STDMETHODIMP CModbusFolder::GetStartingAddressBase(WORD* base)
{
    if (base == nullptr) return E_POINTER;
    *base = m_startingAddressBase.load(std::memory_order_relaxed);
    return S_OK;
}
