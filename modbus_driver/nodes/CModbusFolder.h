// CModbusFolder: the node of one Folders row, a branch below a device or
// below another folder, with the base that offset items of a parameterised
// template below it add. The loader fills it on its own thread; the base is
// an atomic read without a lock.
#pragma once

#include <atomic>

#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryFolder.h"
#include "ServerToolkit/RuntimeLIB/addressspace/public/ItemIDSyntax.h"
#include "modbus_driver/interfaces/IModbusAddressBase.h"
#include "modbus_driver/tables/TableRows.h"

struct IOPCTKConfiguration;

class CModbusFolder : public COPCMemoryFolder, public IModbusAddressBase {
public:
    BEGIN_COM_MAP(CModbusFolder)
    COM_INTERFACE_ENTRY(IModbusAddressBase)
    COM_INTERFACE_ENTRY(IOPCTKFolder)
    COM_INTERFACE_ENTRY(IOPCTKBranch)
    COM_INTERFACE_ENTRY(IOPCTKNodeObject)
    COM_INTERFACE_ENTRY(IOPCTKNode)
    END_COM_MAP()

    // Name, simulate flag, template link and sequence of the row.
    void LoadRow(const CFolderRow& row, IOPCTKConfiguration* configuration);

    STDMETHOD(GetStartingAddressBase)(WORD* base) override;

    ItemIDSyntax GetItemIDSyntax() const override { return itemid::PlainBranchSyntax(*this); }

private:
    std::atomic<WORD> m_startingAddressBase{0};
};
