// CModbusConfiguration: the driver's configuration object. Besides what the
// runtime's configuration does, it loads the five definition tables
// (conversions, simulation signals, digital and limit alarm definitions,
// device parameter sets) in full or, on a reload, only the rows stamped
// since the last load, updating the objects in place; and it makes the
// driver's address space.
//
// Threads and locks: loads run under the configuration lock (m_lock of the
// base), on the thread that starts the runtime or on a general-pool worker;
// FindDeviceParameters takes the same lock.
#pragma once

#include "ServerToolkit/RuntimeLIB/configuration/public/COPCConfiguration.h"
#include "modbus_driver/interfaces/IModbusConfiguration.h"
#include "modbus_driver/interfaces/IModbusDeviceParameters.h"
#include "modbus_driver/tables/TableRows.h"

namespace db {
class CSession;
}

class CModbusConfiguration : public COPCConfiguration, public IModbusConfiguration {
public:
    ~CModbusConfiguration() override;

    BEGIN_COM_MAP(CModbusConfiguration)
    COM_INTERFACE_ENTRY(IModbusConfiguration)
    COM_INTERFACE_ENTRY_CHAIN(COPCConfiguration)
    END_COM_MAP()

    // IModbusConfiguration
    STDMETHOD(FindDeviceParameters)(LONG id, IModbusDeviceParameters** set) override;

    // Loads the five definition tables; E_NOTIMPL for a reserved argument
    // other than 0. The first failure ends the load, traced at level 800;
    // tables loaded before it keep their new objects and positions.
    HRESULT LoadTables(db::CDataSource& source, DWORD reserved, LONG sequenceTotal, LONG incremental) override;
    HRESULT CreateAddressSpace(COPCAddressSpace** addressSpace) override;

    // The row handlers of the five tables: find the row's object by ID and
    // update it in place, or make it and enter it.
    HRESULT OnConversionRow(const CConversionRow& row);
    HRESULT OnSimulationSignalRow(const CSimulationSignalRow& row);
    HRESULT OnDigitalAlarmDefinitionRow(const CDigitalAlarmDefinitionRow& row);
    HRESULT OnLimitAlarmDefinitionRow(const CLimitAlarmDefinitionRow& row);
    HRESULT OnDeviceParametersRow(const CDeviceParametersRow& row);

private:
    template <class Accessor, class Itf, class Handler>
    HRESULT LoadTable(db::CSession& session, LPCWSTR table, CDefinitionMap<Itf>& map, LONG incremental, Handler onRow);
    void Trace(const std::u16string& text, HRESULT hr);

    CDefinitionMap<IModbusDeviceParameters> m_deviceParameters;
};
