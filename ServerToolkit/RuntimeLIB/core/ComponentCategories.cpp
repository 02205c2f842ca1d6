/*
 * Writes the component categories of a table, such as the OPC ones below, through the system's
 * category manager, so COM must be initialised on the calling thread. The table ends at the entry
 * with a null pcatid. A failure ends the loop and leaves the earlier categories registered.
 */
#include "ServerToolkit/RuntimeLIB/core/public/ComponentCategories.h"

#include <algorithm>

#include "platform/com/Atl.h"
#include "platform/opc/Opc.h"
#include "platform/win/WinString.h"

const CATEGORY_TABLE_ENTRY g_RuntimeCategories[] = {
    {&CATID_OPCDAServer10, 0x409, u"OPC Data Access Servers Version 1.0"},
    {&CATID_OPCDAServer20, 0x409, u"OPC Data Access Servers Version 2.0"},
    {&CATID_OPCDAServer30, 0x409, u"OPC Data Access Servers Version 3.0"},
    {&CATID_OPCAEServer10, 0x409, u"OPC Alarm & Event Server Version 1.0"},
    {nullptr, 0, nullptr},
};

HRESULT RegisterComponentCategories(const CATEGORY_TABLE_ENTRY* table)
{
    CComPtr<ICatRegister> catRegister;
    HRESULT hr = catRegister.CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER);
    if (FAILED(hr)) return hr;
    for (const CATEGORY_TABLE_ENTRY* entry = table; entry && entry->pcatid; ++entry) {
        CATEGORYINFO info{};
        info.catid = *entry->pcatid;
        info.lcid = entry->lcid;
        // The text is cut to fit the fixed array and its terminator: with 128 characters, at most
        // 127 are copied. A null description gives an empty one.
        const size_t length = std::min<size_t>(entry->szDescription ? win::StrLen(entry->szDescription) : 0,
                                               std::size(info.szDescription) - 1);
        std::copy_n(entry->szDescription, length, info.szDescription);
        info.szDescription[length] = 0;
        if (FAILED(hr = catRegister->RegisterCategories(1, &info))) return hr;
    }
    return S_OK;
}
