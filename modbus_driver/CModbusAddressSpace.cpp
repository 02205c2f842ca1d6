#include "modbus_driver/CModbusAddressSpace.h"

HRESULT CModbusAddressSpace::DBExchange(db::CDataSource&, DWORD reserved, DWORD, LONG)
{
    if (reserved != 0) return E_NOTIMPL;
    return S_OK;
}
