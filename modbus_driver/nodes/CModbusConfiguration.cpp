/*
 * Fills maps of definition objects, keyed by row ID, from the driver's database and creates the
 * address space. LoadTables takes the configuration lock, opens one session and runs LoadTable for
 * one table after another. LoadTable chooses the range of change sequences to read, has a
 * CTableLoader fill the accessor row by row, and passes each row to the table's handler, which
 * goes through ApplyRow to a factory. The position kept in each map links the runs: it tells the
 * next incremental load where to start.
 */
#include "modbus_driver/nodes/CModbusConfiguration.h"

#include <set>

#include "ServerToolkit/RuntimeLIB/configuration/public/AlarmDefinition.h"
#include "ServerToolkit/RuntimeLIB/configuration/public/Conversion.h"
#include "ServerToolkit/RuntimeLIB/configuration/public/SimulationSignalHolder.h"
#include "ServerToolkit/RuntimeLIB/core/public/CComponentTrace.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "modbus_driver/tables/CDeviceParameterSet.h"
#include "modbus_driver/nodes/CModbusAddressSpace.h"
#include "modbus_driver/tables/CTableLoader.h"
#include "platform/db/CDataSource.h"
#include "platform/win/WinString.h"

namespace {

// Finds the row's object, has the factory make or update it, and enters a
// new one under the row's ID. A failing factory leaves the map alone.
template <class Itf, class Row, class Factory>
HRESULT ApplyRow(CDefinitionMap<Itf>& map, const Row& row, Factory factory)
{
    // The factory gets the address of this pointer and sees either null (make an object) or the
    // present object (update it). The raw member p is passed because ATL's operator& asserts that
    // the pointer is empty, which it isn't on an update.
    CComPtr<Itf> object;
    auto found = map.objects.find(row.ID);
    if (found != map.objects.end()) object = found->second;
    const bool isNew = !object;
    HRESULT hr = factory(row, &object.p);
    if (FAILED(hr)) return hr;
    // An updated object is already in the map under this ID, so only a new one is entered.
    if (isNew) map.objects[row.ID] = object;
    return S_OK;
}

} // namespace

CModbusConfiguration::~CModbusConfiguration() = default;

STDMETHODIMP CModbusConfiguration::FindDeviceParameters(LONG id, IModbusDeviceParameters** set)
{
    if (set == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    auto found = m_deviceParameters.objects.find(id);
    if (found == m_deviceParameters.objects.end()) return E_FAIL;
    // CopyTo adds the caller's reference while the lock is still held, so the set stays alive for
    // the caller even if a later full load erases its entry. An unknown ID ends above in E_FAIL
    // with the output untouched.
    return found->second.CopyTo(set);
}

HRESULT CModbusConfiguration::CreateAddressSpace(COPCAddressSpace** addressSpace)
{
    if (addressSpace == nullptr) return E_POINTER;
    *addressSpace = nullptr;
    CComObject<CModbusAddressSpace>* object = nullptr;
    HRESULT hr = CountOutOfMemory(CComObject<CModbusAddressSpace>::CreateInstance(&object));
    if (FAILED(hr)) return hr;
    // CreateInstance hands back an object with a reference count of 0; this AddRef gives the
    // caller the one reference it must release.
    object->AddRef();
    *addressSpace = object;
    return S_OK;
}

void CModbusConfiguration::Trace(const std::u16string& text, HRESULT hr)
{
    // Without a component to report to, the message is dropped; tracing never changes the result
    // of a load.
    CComPtr<IOPCComponentInternal> component;
    if (SUCCEEDED(GetComponent(&component)) && component)
        component->TraceHResult(text.c_str(), kTraceLevelConfiguration, hr);
}

template <class Accessor, class Itf, class Handler>
HRESULT CModbusConfiguration::LoadTable(db::CSession& session, LPCWSTR table, CDefinitionMap<Itf>& map,
                                        LONG incremental, Handler onRow)
{
    LONG current = 0;
    // The table's current change sequence has the table name with a "$" in front, such as
    // "$Conversions". It is read before the rows, so a row stamped while the load runs has a
    // higher number and falls to the next incremental run. If it can't be read, 0 makes an
    // incremental load do nothing, while a full load still reads the table.
    if (FAILED(GetSequence((u"$" + std::u16string(table)).c_str(), &current))) current = 0;
    LONG upper = current;
    if (incremental == 0) {
        upper = CTableLoader::kAllSequences;
        // Reset before the load and not restored on failure: after a failed full load the next
        // incremental run starts again from 0.
        map.lastLoadedSequence = 0;
    }
    // With a last position of 40, a current sequence of 40 ends here and one of 43 goes on to read
    // the rows stamped since.
    if (upper <= map.lastLoadedSequence) return S_OK;

    // The loader works on this accessor and the lambdas below read the row from it, so it is
    // declared first and outlives the loader.
    Accessor accessor;
    CTableLoader loader(accessor);
    HRESULT hr = loader.Open(session, table, map.lastLoadedSequence, upper);
    if (FAILED(hr)) {
        Trace(u"Failed opening loader for \"" + std::u16string(table) + u"\" in LoadTables.", hr);
        return hr;
    }
    // A bad row is reported and left out; the items that use it find no
    // definition and say so in their quality. A full load keeps the object
    // of every ID the table still has in good order, updated in place, so
    // that the items holding it see the new values.
    std::set<LONG> seen;
    hr = loader.LoadRowsSkippingBad(
        [&] {
            // Only rows that the handler accepted count as seen; in a full load a refused row
            // therefore also loses the object it had from an earlier load.
            const HRESULT rowResult = (this->*onRow)(accessor.GetRow());
            if (SUCCEEDED(rowResult)) seen.insert(accessor.GetRow().ID);
            return rowResult;
        },
        [&](HRESULT bad, const std::u16string& nullColumn) {
            const std::u16string row = u"Left out row ID " + win::Utf8ToUtf16(std::to_string(accessor.GetRow().ID)) +
                                       u" of \"" + table + u"\"";
            Trace(nullColumn.empty() ? row + u": its values were refused in LoadTables."
                                     : row + u": column \"" + nullColumn + u"\" is NULL in LoadTables.",
                  bad);
        });
    if (FAILED(hr)) {
        Trace(u"Failed loading rows of \"" + std::u16string(table) + u"\" in LoadTables.", hr);
        return hr;
    }
    // Only a full load has seen the whole table. After an incremental one, seen holds just the
    // changed rows, and erasing by it would drop the unchanged definitions.
    if (incremental == 0)
        std::erase_if(map.objects, [&seen](const auto& entry) { return !seen.contains(entry.first); });
    // Reached only when the rows were read, so a failed incremental run is repeated from the same
    // position.
    if (current != 0) map.lastLoadedSequence = current;
    return S_OK;
}

HRESULT CModbusConfiguration::LoadTables(db::CDataSource& source, DWORD reserved, LONG, LONG incremental)
{
    if (reserved != 0) return E_NOTIMPL;
    // Held for the whole load. LoadTable, the row handlers and ApplyRow change the maps without
    // locking and rely on it.
    std::scoped_lock lock(m_lock);
    std::unique_ptr<db::CSession> session;
    HRESULT hr = source.CreateSession(session);
    if (FAILED(hr)) {
        Trace(u"Failed opening session in LoadTables.", hr);
        return hr;
    }
    if (FAILED(hr = LoadTable<CConversionsAccessor>(*session, u"Conversions", m_conversions, incremental,
                                                    &CModbusConfiguration::OnConversionRow)))
        return hr;
    if (FAILED(hr = LoadTable<CSimulationSignalsAccessor>(*session, u"SimulationSignals", m_simulationSignals,
                                                          incremental, &CModbusConfiguration::OnSimulationSignalRow)))
        return hr;
    if (FAILED(hr = LoadTable<CDigitalAlarmDefinitionsAccessor>(*session, u"DigitalAlarmDefinitions",
                                                                m_digitalAlarmDefinitions, incremental,
                                                                &CModbusConfiguration::OnDigitalAlarmDefinitionRow)))
        return hr;
    if (FAILED(hr = LoadTable<CLimitAlarmDefinitionsAccessor>(*session, u"LimitAlarmDefinitions",
                                                              m_limitAlarmDefinitions, incremental,
                                                              &CModbusConfiguration::OnLimitAlarmDefinitionRow)))
        return hr;
    return LoadTable<CDeviceParametersAccessor>(*session, u"DeviceParameters", m_deviceParameters, incremental,
                                                &CModbusConfiguration::OnDeviceParametersRow);
}

// This handler and the four after it differ only in map and factory. They take no lock themselves,
// so the caller must hold m_lock, as LoadTables does.
HRESULT CModbusConfiguration::OnConversionRow(const CConversionRow& row)
{
    return ApplyRow(m_conversions, row, &CreateConversion);
}

HRESULT CModbusConfiguration::OnSimulationSignalRow(const CSimulationSignalRow& row)
{
    return ApplyRow(m_simulationSignals, row, &CreateSimulationSignal);
}

HRESULT CModbusConfiguration::OnDigitalAlarmDefinitionRow(const CDigitalAlarmDefinitionRow& row)
{
    return ApplyRow(m_digitalAlarmDefinitions, row, &CreateDigitalAlarmDefinition);
}

HRESULT CModbusConfiguration::OnLimitAlarmDefinitionRow(const CLimitAlarmDefinitionRow& row)
{
    return ApplyRow(m_limitAlarmDefinitions, row, &CreateLimitAlarmDefinition);
}

HRESULT CModbusConfiguration::OnDeviceParametersRow(const CDeviceParametersRow& row)
{
    return ApplyRow(m_deviceParameters, row, &CreateDeviceParameterSet);
}
