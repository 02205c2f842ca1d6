#include "ServerToolkit/RuntimeLIB/DA/HandleTable.h"

HandleTable<IOPCTKGroup>& GroupHandles()
{
    static auto* table = new HandleTable<IOPCTKGroup>;
    return *table;
}

HandleTable<IOPCTKItem>& ItemHandles()
{
    static auto* table = new HandleTable<IOPCTKItem>;
    return *table;
}
