#include "modbus_driver/nodes/CModbusTemplateNodes.h"

#include "ServerToolkit/RuntimeLIB/core/public/TreeLock.h"

void CModbusTemplateBranch::LoadRow(const CTemplateFoldersRootRow& row, IOPCTKConfiguration*)
{
    // Through SetName: a template root renamed in place moves in its
    // parent's list.
    CWriteLock lock(TreeLock());
    SetName(row.Name);
    SetSequence(row.Sequence);
}

void CModbusTemplateFolder::LoadRow(const CTemplateFolderRow& row, IOPCTKConfiguration*)
{
    CWriteLock lock(TreeLock());
    SetName(row.Name);
    m_simulate = row.Simulate != 0 ? 1 : 0;
    SetSequence(row.Sequence);
}
