// libFuzzer target of a data item's manual value: the text of a database
// row, parsed as a vector "[a;b;...]" or a scalar and converted to the item's
// type. The first byte picks the item's shape: bits 0-2 the ModbusType
// (BOOL, INT, DINT, UINT, UDINT, REAL, STRING), bit 3 a vector, bits 4-7
// its element count; the rest is the UTF-8 text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "modbus_driver/nodes/CModbusDataItem.h"
#include "platform/win/WinString.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    static const LONG types[] = {kModbusBool,  kModbusInt,  kModbusDint,   kModbusUint,
                                 kModbusUdint, kModbusReal, kModbusString, kModbusInt};
    CDataItemRow row{};
    row.ID = 1;
    row.LocationType = kLocationHoldingRegister;
    row.ModbusType = types[data[0] & 7];
    row.Vector = SHORT((data[0] & 8) ? -1 : 0);
    row.VectorNumElements = data[0] >> 4;
    row.VectorLowerBound = -2;
    row.Manual = -1;
    const std::u16string text = win::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    text.copy(row.ManualValue, std::size(row.ManualValue) - 1);

    CComObject<CModbusDataItem>* item = nullptr;
    if (FAILED(CComObject<CModbusDataItem>::CreateInstance(&item))) return 0;
    CComPtr<IOPCTKLeaf> hold(item);
    item->LoadRow(row, nullptr);
    VARIANT value;
    VariantInit(&value);
    item->GetManualValue(&value);
    VariantClear(&value);
    return 0;
}
