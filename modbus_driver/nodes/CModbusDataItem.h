// The data item nodes: the leaf of one configured Modbus value (a row of
// DataItemsRoot, DataItems or a template's item table). A data item carries
// the OPC item attributes of a memory leaf, the item configuration that tags
// and the AE component manager read (conversion, simulation, manual value,
// vector shape, alarm generation) and the Modbus addressing that the Modbus
// tag reads. CModbusDataItem answers IModbusDataItem; CModbusOffsetDataItem,
// the item of a parameterised template, is the same class answering
// IModbusOffsetDataItem, its start address being an offset.
//
// The loader fills an item with LoadRow on its own thread. The item
// configuration is guarded by the tree lock (every IOPCTKItemConfiguration
// operation holds it); the Modbus addressing is kept in atomics and read
// without a lock.
#pragma once

#include <atomic>
#include <string>

#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryLeaf.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKItemConfiguration.h"
#include "ServerToolkit/RuntimeLIB/addressspace/public/ItemIDSyntax.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKConversion.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKDigitalAlarmDefinition.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKLimitAlarmDefinition.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKValueSource.h"
#include "modbus_driver/interfaces/IModbusDataItem.h"
#include "modbus_driver/tables/TableRows.h"

struct IOPCTKConfiguration;

template <class ModbusFace>
class CModbusDataItemT : public COPCMemoryLeaf, public ModbusFace, public IOPCTKItemConfiguration {
public:
    // Item properties of the driver's items.
    static constexpr DWORD kPropertyBackgroundPoll = 5006;
    static constexpr DWORD kPropertyBackgroundPollRate = 5007;

    CModbusDataItemT();
    ~CModbusDataItemT() override;

    BEGIN_COM_MAP(CModbusDataItemT)
    COM_INTERFACE_ENTRY(ModbusFace)
    COM_INTERFACE_ENTRY(IOPCTKItemConfiguration)
    COM_INTERFACE_ENTRY(IOPCTKLeaf)
    COM_INTERFACE_ENTRY(IOPCTKNodeObject)
    COM_INTERFACE_ENTRY(IOPCTKNode)
    END_COM_MAP()

    // Fills the item from its row; the conversion, signal and alarm
    // definitions it names come from the configuration. Failures of inner
    // steps leave what they leave (an unknown type keeps the earlier types).
    void LoadRow(const CDataItemRow& row, IOPCTKConfiguration* configuration);
    // Stores the ModbusType and derives the data types and register counts.
    // E_FAIL for an unknown type, nothing changed.
    HRESULT SetModbusType(LONG modbusType);

    // IModbusDataItem / IModbusOffsetDataItem
    STDMETHOD(GetLocationType)(LONG* locationType) override;
    STDMETHOD(GetStartingAddress)(WORD* address) override;
    STDMETHOD(GetRegisterCount)(WORD* count) override;
    STDMETHOD(GetModbusType)(LONG* modbusType) override;
    STDMETHOD(GetDataLength)(WORD* length) override;
    STDMETHOD(GetBitField)(LONG* bitField) override;
    STDMETHOD(GetBitNumber)(BYTE* bitNumber) override;
    STDMETHOD(GetBitCount)(BYTE* bitCount) override;
    STDMETHOD(GetRegistersPerElement)(WORD* count) override;

    // IOPCTKItemConfiguration
    STDMETHOD(GetSimulationSignal)(IOPCTKValueSource** signal) override;
    STDMETHOD(GetConversion)(IOPCTKConversion** conversion) override;
    STDMETHOD(GetSimulate)(DWORD* simulate) override;
    STDMETHOD(GetUseConversion)(DWORD* useConversion) override;
    STDMETHOD(IsSimulated)() override;
    STDMETHOD(SetConversion)(IOPCTKConversion* conversion) override;
    STDMETHOD(SetSimulationSignal)(IOPCTKValueSource* signal) override;
    STDMETHOD(GetEURange)(double* low, double* high) override;
    STDMETHOD(SetDigitalAlarmDefinition)(IOPCTKDigitalAlarmDefinition* definition) override;
    STDMETHOD(SetLimitAlarmDefinition)(IOPCTKLimitAlarmDefinition* definition) override;
    STDMETHOD(GetGenerateAlarms)() override;
    STDMETHOD(GetMessagePrefix)(LPWSTR* prefix) override;
    STDMETHOD(GetDigitalAlarmDefinition)(IOPCTKDigitalAlarmDefinition** definition) override;
    STDMETHOD(GetLimitAlarmDefinition)(IOPCTKLimitAlarmDefinition** definition) override;
    STDMETHOD(GetManual)(DWORD* manual) override;
    STDMETHOD(GetManualValue)(VARIANT* value) override;
    STDMETHOD(GetVector)(DWORD* vector) override;
    STDMETHOD(GetVectorBounds)(LONG* lowerBound, LONG* count) override;
    STDMETHOD(GetAlarmDefinition)(IUnknown** definition) override;
    STDMETHOD(SetAlarmDefinition)(IUnknown* definition) override;
    STDMETHOD(GetBackgroundPoll)() override;
    STDMETHOD(GetBackgroundPollRate)(DWORD* rate) override;
    STDMETHOD(SetManual)(DWORD manual) override;
    STDMETHOD(SetManualValue)(LPCWSTR text) override;

    // IOPCTKLeaf: the EU and instrument ranges come from the conversion,
    // the flags add alarm generation and background polling, and the
    // properties 5006 and 5007.
    STDMETHOD(GetHighEU)(double* value) override;
    STDMETHOD(GetLowEU)(double* value) override;
    STDMETHOD(GetHighIR)(double* value) override;
    STDMETHOD(GetLowIR)(double* value) override;
    STDMETHOD(GetFlags)(DWORD* flags) override;
    STDMETHOD(IsPropertyAvailable)(DWORD propertyId) override;
    STDMETHOD(GetPropertyValue)(DWORD propertyId, LCID locale, VARIANT* value) override;

protected:
    // Turns "[a;b;...]" into a VT_BSTR array of at most vectorNumElements
    // elements from vectorLowerBound. Under the tree lock.
    virtual HRESULT ParseVectorLocked(const std::u16string& text);

private:
    HRESULT ComputeRegisterCount();
    HRESULT RangeOf(bool euRange, bool high, double* value);

    DWORD m_vector = 0;
    LONG m_vectorLowerBound = 0;
    LONG m_vectorNumElements = 0;
    DWORD m_manual = 0;
    VARIANT m_manualValue;
    DWORD m_useConversion = 0;
    CComPtr<IOPCTKConversion> m_conversion;
    CComPtr<IOPCTKConversionLimits> m_conversionLimits;
    DWORD m_simulate = 0;
    CComPtr<IOPCTKValueSource> m_simulationSignal;
    DWORD m_generateAlarms = 0;
    std::u16string m_messagePrefix;
    CComPtr<IOPCTKDigitalAlarmDefinition> m_digitalAlarmDefinition;
    CComPtr<IOPCTKLimitAlarmDefinition> m_limitAlarmDefinition;
    CComPtr<IUnknown> m_alarmDefinition;
    DWORD m_backgroundPoll = 1;
    DWORD m_backgroundPollRate = 0;

    std::atomic<LONG> m_locationType{kLocationHoldingRegister};
    std::atomic<WORD> m_startingAddress{1};
    std::atomic<LONG> m_bitField{0};
    std::atomic<BYTE> m_bitNumber{0};
    std::atomic<BYTE> m_bitCount{1};
    std::atomic<LONG> m_modbusType{0};
    std::atomic<WORD> m_dataLength{0};
    std::atomic<WORD> m_registersPerElement{0};
    std::atomic<WORD> m_registerCount{0};
};

class CModbusDataItem : public CModbusDataItemT<IModbusDataItem> {
public:
    ItemIDSyntax GetItemIDSyntax() const override { return itemid::PlainLeafSyntax(*this); }
};
class CModbusOffsetDataItem : public CModbusDataItemT<IModbusOffsetDataItem> {
public:
    ItemIDSyntax GetItemIDSyntax() const override { return itemid::PlainLeafSyntax(*this); }
};

extern template class CModbusDataItemT<IModbusDataItem>;
extern template class CModbusDataItemT<IModbusOffsetDataItem>;
