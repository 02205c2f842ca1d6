// A group of a DA server in this process holding one item, for a client's
// synchronous reads and writes; the group is removed with the object.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ServerToolkit/RuntimeLIB/tests/support/IOTestSupport.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/com/oleaut/ComVariant.h"
#include "platform/opc/Opc.h"

namespace drvtest {

class COneItemGroup {
public:
    COneItemGroup(IOPCServer* server, const std::u16string& itemId, BOOL active = FALSE) : m_server(server)
    {
        DWORD revised = 0;
        IUnknown* unknown = nullptr;
        EXPECT_EQ(
            server->AddGroup(u"", active, 50, 0, nullptr, nullptr, 0, &m_handle, &revised, IID_IOPCSyncIO, &unknown),
            S_OK);
        m_io.Attach(static_cast<IOPCSyncIO*>(unknown));
        if (m_io) m_item = da::CItems(m_io, {{itemId.c_str(), TRUE, 1}})[0];
    }
    ~COneItemGroup()
    {
        m_io.Release();
        if (m_handle != 0) { EXPECT_EQ(m_server->RemoveGroup(m_handle, FALSE), S_OK); }
    }
    COneItemGroup(const COneItemGroup&) = delete;
    COneItemGroup& operator=(const COneItemGroup&) = delete;

    bool Added() const { return m_item != 0; }
    da::CReadOne Read(OPCDATASOURCE source = OPC_DS_DEVICE) { return da::ReadOne(m_io, source, m_item); }
    // The item's result of a write of value.
    HRESULT Write(LONG value) { return WriteItem(m_io, m_item, value); }

    static HRESULT WriteItem(IOPCSyncIO* io, OPCHANDLE item, LONG value)
    {
        CComVariant variant(value);
        HRESULT* errors = nullptr;
        HRESULT hr = io->Write(1, &item, &variant, &errors);
        if (hr == S_FALSE && errors != nullptr) hr = errors[0];
        CoTaskMemFree(errors);
        return hr;
    }

private:
    IOPCServer* m_server;
    OPCHANDLE m_handle = 0;
    CComPtr<IOPCSyncIO> m_io;
    OPCHANDLE m_item = 0;
};

} // namespace drvtest
