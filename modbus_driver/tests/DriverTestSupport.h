// Fixtures of the driver's tests: the fixture database (CFixtureDatabase.h)
// and the driver's configuration attached to a fake component that records
// traces.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "ServerToolkit/RuntimeLIB/tests/support/ConfigurationTestSupport.h"
#include "modbus_driver/component/CModbusComponent.h"
#include "modbus_driver/nodes/CModbusConfiguration.h"
#include "modbus_driver/tests/CFixtureDatabase.h"
#include "platform/db/tests/DbTestSupport.h"
#include "platform/win/WinString.h"

namespace drvtest {

using cfgtest::CFakeComponent;
using test::Make;

// The driver's configuration attached to a fake component, over a fixture
// database.
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_componentUnknown = Make<CFakeComponent>(&m_component);
        m_configuration = Make<CModbusConfiguration, IOPCTKConfiguration>(&m_object);
        ASSERT_EQ(m_configuration->Attach(m_component), S_OK);
        m_component->m_fileName = m_db.Path();
    }
    void TearDown() override { EXPECT_EQ(m_configuration->Attach(nullptr), S_OK); }

    // A full (incremental 0) or incremental load of the fixture database.
    HRESULT Load(LONG incremental = 0)
    {
        HRESULT hr = m_configuration->SetIncrementalLoad(incremental);
        return FAILED(hr) ? hr : m_object->OpenDatabase(m_db.Path().c_str());
    }
    bool Traced(const std::u16string& text) const
    {
        for (const auto& [traced, level] : m_component->m_traces)
            if (traced == text && level == 800) return true;
        return false;
    }

    test::CTempDir m_dir;
    CFixtureDatabase m_db{m_dir, "config.mdb"};
    CFakeComponent* m_component = nullptr;
    CComPtr<IUnknown> m_componentUnknown;
    CModbusConfiguration* m_object = nullptr;
    CComPtr<IOPCTKConfiguration> m_configuration;
};

// The product's component on the active database, connected as a DA server
// object connects, and its scanner.
inline HRESULT ConnectRuntime(CComPtr<IOPCComponentInternal>& component, CComPtr<IOPCTKScanner>& scanner)
{
    CComObject<CModbusComponent>* object = nullptr;
    HRESULT hr = CComObject<CModbusComponent>::CreateInstance(&object);
    if (FAILED(hr)) return hr;
    component = object;
    CComPtr<IOPCComponentManagerInternal> manager;
    if (FAILED(hr = component->Connect(kConnectionTypeDA, &manager))) return hr;
    return component->GetScanner(&scanner);
}
inline HRESULT DisconnectRuntime(CComPtr<IOPCComponentInternal>& component, CComPtr<IOPCTKScanner>& scanner)
{
    scanner.Release();
    CComPtr<IOPCComponentManagerInternal> manager;
    component->GetComponentManager(kConnectionTypeDA, &manager);
    const HRESULT hr = component->Disconnect(kConnectionTypeDA, manager);
    component.Release();
    return hr;
}

} // namespace drvtest
