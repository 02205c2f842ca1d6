#include "ServerToolkit/RuntimeLIB/DA/HandleTable.h"

#include "ServerToolkit/RuntimeLIB/base/NeverDestroyed.h"

HandleTable<IOPCTKGroup>& GroupHandles()
{
    static CNeverDestroyed<HandleTable<IOPCTKGroup>> table;
    return table.Get();
}

HandleTable<IOPCTKItem>& ItemHandles()
{
    static CNeverDestroyed<HandleTable<IOPCTKItem>> table;
    return table.Get();
}
