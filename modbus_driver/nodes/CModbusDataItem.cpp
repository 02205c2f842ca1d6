/*
 * Holds the settings of one Modbus data item, filled from its table row, and answers queries on
 * its address, data types, ranges, alarms and manual value. LoadRow is the way in: it looks up the
 * definitions the row refers to, stores the columns, and has SetModbusType derive the OPC data
 * types and, through ComputeRegisterCount, the number of registers. The address fields are atomics
 * that are read without a lock; flags, texts and references are read under the tree lock. The
 * order inside LoadRow matters, since the derived values are computed from fields stored just
 * before.
 */
#include "modbus_driver/nodes/CModbusDataItem.h"

#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryBranch.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKFolder.h"
#include "ServerToolkit/RuntimeLIB/core/public/TreeLock.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKConfiguration.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/public/VariantHelpers.h"
#include "ServerToolkit/RuntimeLIB/core/public/CRuntimeSettings.h"
#include "platform/opc/OpcError.h"

namespace {

// Bits that GetFlags adds to those of the base leaf.
constexpr DWORD kGenerateAlarmsFlag = 0x10;
constexpr DWORD kBackgroundPollFlag = 0x04;

// Reduces a database flag to 0 or 1: both 1 and -1 (VARIANT_TRUE) give 1. LoadRow's test for a
// changed alarm flag relies on this, as two different non-zero values must not look like a change.
DWORD Flag(SHORT column)
{
    return column != 0 ? 1 : 0;
}

// OPC_READABLE 1, OPC_WRITEABLE 2.
DWORD AccessRights(LONG locationType, SHORT bitField)
{
    switch (locationType) {
    case kLocationCoil: return 3;
    case kLocationDiscreteInput: return 1;
    case kLocationInputRegister: return 1;
    // A holding register is readable and writable as a whole, but an item that is a bit field in
    // one is read-only.
    case kLocationHoldingRegister: return bitField != 0 ? 1 : 3;
    default: return 0;
    }
}

// The scalar and vector data types of a ModbusType; false for an unknown one.
bool DataTypes(LONG modbusType, bool useAllDataTypes, VARTYPE& scalar, VARTYPE& element)
{
    switch (modbusType) {
    case kModbusBool: scalar = element = VT_BOOL; return true;
    case kModbusInt: scalar = element = VT_I2; return true;
    case kModbusDint: scalar = element = VT_I4; return true;
    // Unless all data types are allowed, an unsigned scalar is shown in a signed or floating type
    // that holds its whole range: 65535 fits VT_I4, and 4294967295 is exact in VT_R8. Vector
    // elements keep their unsigned type either way.
    case kModbusUint: scalar = useAllDataTypes ? VT_UI2 : VT_I4, element = VT_UI2; return true;
    case kModbusUdint: scalar = useAllDataTypes ? VT_UI4 : VT_R8, element = VT_UI4; return true;
    case kModbusReal: scalar = element = VT_R4; return true;
    case kModbusString: scalar = element = VT_BSTR; return true;
    default: return false;
    }
}

// Relaxed order is enough because each field is read for itself. Two calls in a row may see values
// from before and after a reload, so callers get no consistent set of fields from this.
template <class T, class U> HRESULT LoadAtomic(const std::atomic<T>& field, U* out)
{
    if (out == nullptr) return E_POINTER;
    *out = field.load(std::memory_order_relaxed);
    return S_OK;
}

// The lock keeps a writer from releasing the object between reading the pointer and adding the
// caller's reference. An unset reference gives S_OK with a null pointer, so callers must test the
// pointer as well as the result.
template <class Itf> HRESULT CopyReference(const CComPtr<Itf>& field, Itf** out)
{
    if (out == nullptr) return E_POINTER;
    CReadLock lock(TreeLock());
    return field.CopyTo(out);
}

template <class Itf> HRESULT ReplaceReference(CComPtr<Itf>& field, Itf* value)
{
    // Declared before the lock, so it is destroyed after it: if this was the last reference, the
    // object's destructor doesn't run under the lock taken here. A null value simply clears the
    // field.
    CComPtr<Itf> old; // released after the lock
    CWriteLock lock(TreeLock());
    old = std::move(field);
    field = value;
    return S_OK;
}

// Serves the plain DWORD fields that are guarded by the tree lock, the poll rate among them; the
// atomic fields go through LoadAtomic.
HRESULT ReadFlag(const DWORD& field, DWORD* out)
{
    if (out == nullptr) return E_POINTER;
    CReadLock lock(TreeLock());
    *out = field;
    return S_OK;
}

} // namespace

template <class F> CModbusDataItemT<F>::CModbusDataItemT()
{
    // A VARIANT has no constructor of its own, and the later VariantClear calls need a valid type
    // in it.
    VariantInit(&m_manualValue);
}

template <class F> CModbusDataItemT<F>::~CModbusDataItemT()
{
    // Frees the string or array that the manual value may own.
    VariantClear(&m_manualValue);
}

template <class F> void CModbusDataItemT<F>::LoadRow(const CDataItemRow& row, IOPCTKConfiguration* configuration)
{
    // The definitions first, outside the tree lock: the configuration's lock
    // comes before it.
    CComPtr<IOPCTKConversion> conversion;
    CComPtr<IOPCTKValueSource> signal;
    CComPtr<IOPCTKDigitalAlarmDefinition> digital;
    CComPtr<IOPCTKLimitAlarmDefinition> limit;
    // Without a configuration the four pointers stay null, and the setters below then store null
    // for the references they set.
    if (configuration) {
        if (row.Conversion != 0) configuration->FindConversion(row.Conversion, &conversion);
        configuration->FindSimulationSignal(row.SimulationSignal, &signal);
        if (row.DigitalAlarmDefinition != 0)
            configuration->FindDigitalAlarmDefinition(row.DigitalAlarmDefinition, &digital);
        if (row.LimitAlarmDefinition != 0) configuration->FindLimitAlarmDefinition(row.LimitAlarmDefinition, &limit);
    }

    // One write lock spans the whole update, so readers under the tree lock see either the old row
    // or the new one. Several setters below take the tree lock again on the same thread, so it has
    // to allow nested entry.
    CWriteLock lock(TreeLock());
    SetName(row.Name);
    SetAccessRights(AccessRights(row.LocationType, row.BitField));
    SetText(&CLeafProperties::euUnits, row.EUUnits);
    SetText(&CLeafProperties::description, row.Description);
    m_vector = Flag(row.Vector);
    m_vectorLowerBound = row.VectorLowerBound;
    m_vectorNumElements = row.VectorNumElements;
    m_useConversion = Flag(row.UseConversion);
    // An ID of 0 leaves the present conversion in place; whether it is used depends on
    // m_useConversion, which the type and range methods test first.
    if (row.Conversion != 0) SetConversion(conversion);
    m_simulate = Flag(row.Simulate);
    SetSimulationSignal(signal);
    SetText(&CLeafProperties::closeLabel, row.CloseLabel);
    SetText(&CLeafProperties::openLabel, row.OpenLabel);
    SetText(&CLeafProperties::defaultDisplay, row.DefDisplay);
    SetNumber(&CLeafProperties::foregroundColor, DWORD(row.FgColor));
    SetNumber(&CLeafProperties::backgroundColor, DWORD(row.BkColor));
    SetNumber(&CLeafProperties::blink, Flag(row.Blink));
    SetText(&CLeafProperties::bmpFile, row.BMPFile);
    SetText(&CLeafProperties::soundFile, row.SoundFile);
    SetText(&CLeafProperties::htmlFile, row.HTMLFile);
    SetText(&CLeafProperties::aviFile, row.AVIFile);
    m_locationType = row.LocationType;
    m_startingAddress = WORD(row.StartingAddress);
    m_bitField = Flag(row.BitField);
    m_bitNumber = BYTE(row.BitNumber);
    m_bitCount = BYTE(row.BitCount);
    m_dataLength = WORD(row.DataLength);
    // Must come after the vector, conversion, location and data length fields, from which it
    // derives the data types and register counts, and before SetManualValue, which converts the
    // text to the item's canonical type.
    SetModbusType(row.ModbusType);
    SetManual(Flag(row.Manual));
    SetManualValue(row.ManualValue);
    const DWORD generateAlarms = Flag(row.GenerateAlarms);
    // The branches above cached the item's flags.
    if (generateAlarms != m_generateAlarms) COPCMemoryBranch::InvalidateFlags();
    m_generateAlarms = generateAlarms;
    m_messagePrefix = row.MessagePrefix;
    if (row.DigitalAlarmDefinition != 0) SetDigitalAlarmDefinition(digital);
    if (row.LimitAlarmDefinition != 0) SetLimitAlarmDefinition(limit);
    SetSequence(row.Sequence);
}

template <class F> HRESULT CModbusDataItemT<F>::SetModbusType(LONG modbusType)
{
    VARTYPE scalar = VT_EMPTY, element = VT_EMPTY;
    // An unknown type is refused before anything is changed, so the former type and data types
    // stay.
    if (!DataTypes(modbusType, CRuntimeSettings::UseAllDataTypes(), scalar, element)) return E_FAIL;
    CWriteLock lock(TreeLock());
    m_modbusType = modbusType;
    // Two types are kept: index 1 is the type of the unconverted value, index 0 the canonical one,
    // which a conversion in use replaces with its own value type. A kModbusInt scalar whose
    // conversion yields VT_R8 gets VT_R8 at 0 and VT_I2 at 1; without a conversion both are VT_I2.
    // A vector of kModbusInt without one gets VT_ARRAY | VT_I2 for both.
    const VARTYPE second = m_vector ? VARTYPE(VT_ARRAY | element) : scalar;
    VARTYPE canonical = second;
    if (m_useConversion && m_conversion) m_conversion->GetValueType(&canonical);
    HRESULT hr = SetDataType(0, canonical);
    if (SUCCEEDED(hr)) hr = SetDataType(1, second);
    if (SUCCEEDED(hr)) hr = ComputeRegisterCount();
    return hr;
}

template <class F> HRESULT CModbusDataItemT<F>::ComputeRegisterCount()
{
    // Cleared first, so that a combination refused below leaves 0 registers per element;
    // m_registerCount is not touched in that case.
    m_registersPerElement = 0;
    const LONG location = m_locationType.load(std::memory_order_relaxed);
    const LONG type = m_modbusType.load(std::memory_order_relaxed);
    WORD perElement = 0;
    if (location == kLocationCoil || location == kLocationDiscreteInput) {
        // Coils and discrete inputs are single bits, so only the Boolean type fits them.
        if (type != kModbusBool) return E_FAIL;
        perElement = 1;
    } else if (location == kLocationInputRegister || location == kLocationHoldingRegister) {
        switch (type) {
        case kModbusBool:
        case kModbusInt:
        case kModbusUint: perElement = 1; break;
        case kModbusDint:
        case kModbusUdint:
        case kModbusReal: perElement = 2; break;
        // Two characters share a register and an odd one takes a register of its own: length 5
        // gives 4 / 2 + 1 = 3, length 6 gives 5 / 2 + 1 = 3. Length 0 still takes one register,
        // because the signed division -1 / 2 yields 0.
        case kModbusString: perElement = WORD((LONG(m_dataLength.load(std::memory_order_relaxed)) - 1) / 2 + 1); break;
        default: return E_FAIL;
        }
    } else {
        return E_FAIL;
    }
    m_registersPerElement = perElement;
    // A vector multiplies by its element count: three kModbusReal elements of 2 registers each
    // make 6.
    m_registerCount = m_vector ? WORD(perElement * m_vectorNumElements) : perElement;
    return S_OK;
}

// ---- IModbusDataItem --------------------------------------------------------------

template <class F> STDMETHODIMP CModbusDataItemT<F>::GetLocationType(LONG* v)
{
    return LoadAtomic(m_locationType, v);
}
template <class F> STDMETHODIMP CModbusDataItemT<F>::GetStartingAddress(WORD* v)
{
    return LoadAtomic(m_startingAddress, v);
}
// The total for the item, with all elements of a vector; GetRegistersPerElement gives the share of
// one element.
template <class F> STDMETHODIMP CModbusDataItemT<F>::GetRegisterCount(WORD* v)
{
    return LoadAtomic(m_registerCount, v);
}
template <class F> STDMETHODIMP CModbusDataItemT<F>::GetModbusType(LONG* v)
{
    return LoadAtomic(m_modbusType, v);
}
template <class F> STDMETHODIMP CModbusDataItemT<F>::GetDataLength(WORD* v)
{
    return LoadAtomic(m_dataLength, v);
}
template <class F> STDMETHODIMP CModbusDataItemT<F>::GetBitField(LONG* v)
{
    return LoadAtomic(m_bitField, v);
}
template <class F> STDMETHODIMP CModbusDataItemT<F>::GetBitNumber(BYTE* v)
{
    return LoadAtomic(m_bitNumber, v);
}
template <class F> STDMETHODIMP CModbusDataItemT<F>::GetBitCount(BYTE* v)
{
    return LoadAtomic(m_bitCount, v);
}
template <class F> STDMETHODIMP CModbusDataItemT<F>::GetRegistersPerElement(WORD* v)
{
    return LoadAtomic(m_registersPerElement, v);
}

// ---- IOPCTKItemConfiguration --------------------------------------------------------

template <class F> STDMETHODIMP CModbusDataItemT<F>::GetSimulationSignal(IOPCTKValueSource** signal)
{
    return CopyReference(m_simulationSignal, signal);
}

template <class F> STDMETHODIMP CModbusDataItemT<F>::GetConversion(IOPCTKConversion** conversion)
{
    return CopyReference(m_conversion, conversion);
}

// The item's own flag only; IsSimulated also takes the folders above into account.
template <class F> STDMETHODIMP CModbusDataItemT<F>::GetSimulate(DWORD* v)
{
    return ReadFlag(m_simulate, v);
}
template <class F> STDMETHODIMP CModbusDataItemT<F>::GetUseConversion(DWORD* v)
{
    return ReadFlag(m_useConversion, v);
}
template <class F> STDMETHODIMP CModbusDataItemT<F>::GetManual(DWORD* v)
{
    return ReadFlag(m_manual, v);
}
template <class F> STDMETHODIMP CModbusDataItemT<F>::GetVector(DWORD* v)
{
    return ReadFlag(m_vector, v);
}

template <class F> STDMETHODIMP CModbusDataItemT<F>::IsSimulated()
{
    // The item's own flag decides first; otherwise the parent is asked, if it is a folder. The
    // folder is called after the lock is released, and the reference taken by QueryInterface keeps
    // it alive until then. An item with no parent, or with one that has no folder interface, is
    // not simulated.
    CComPtr<IOPCTKFolder> folder;
    {
        CReadLock lock(TreeLock());
        if (m_simulate) return S_OK;
        if (m_parent == nullptr || FAILED(m_parent->QueryInterface(&folder))) return S_FALSE;
    }
    return folder->IsSimulated();
}

template <class F> STDMETHODIMP CModbusDataItemT<F>::SetConversion(IOPCTKConversion* conversion)
{
    // The limits interface is queried before the lock is taken, and is null when the conversion is
    // null or has no limits. Both pointers are then replaced under one lock, so they belong to the
    // same conversion. The data types are not recomputed here: a new conversion shows in the
    // canonical type only once SetModbusType runs again, as it does in LoadRow.
    CComQIPtr<IOPCTKConversionLimits> limits(conversion);
    CComPtr<IOPCTKConversion> oldConversion;
    CComPtr<IOPCTKConversionLimits> oldLimits;
    CWriteLock lock(TreeLock());
    oldConversion = std::move(m_conversion);
    oldLimits = std::move(m_conversionLimits);
    m_conversion = conversion;
    m_conversionLimits = limits;
    return S_OK;
}

template <class F> STDMETHODIMP CModbusDataItemT<F>::SetSimulationSignal(IOPCTKValueSource* signal)
{
    return ReplaceReference(m_simulationSignal, signal);
}

template <class F> STDMETHODIMP CModbusDataItemT<F>::GetEURange(double* low, double* high)
{
    if (low == nullptr || high == nullptr) return E_POINTER;
    CReadLock lock(TreeLock());
    // Non-null limits imply a non-null m_conversion, since SetConversion sets the two together.
    // S_FALSE means that there is no range and that low and high were not written, so callers must
    // compare with S_OK.
    if (!m_useConversion || !m_conversionLimits) return S_FALSE;
    VARTYPE type = VT_EMPTY;
    HRESULT hr = m_conversion->GetValueType(&type);
    if (FAILED(hr)) return hr;
    return IsNumericVarType(type) ? m_conversionLimits->GetEURange(low, high) : S_FALSE;
}

template <class F> STDMETHODIMP CModbusDataItemT<F>::SetDigitalAlarmDefinition(IOPCTKDigitalAlarmDefinition* definition)
{
    return ReplaceReference(m_digitalAlarmDefinition, definition);
}

template <class F> STDMETHODIMP CModbusDataItemT<F>::SetLimitAlarmDefinition(IOPCTKLimitAlarmDefinition* definition)
{
    return ReplaceReference(m_limitAlarmDefinition, definition);
}

template <class F> STDMETHODIMP CModbusDataItemT<F>::GetGenerateAlarms()
{
    CReadLock lock(TreeLock());
    // Both answers are success codes, so a caller has to compare with S_OK; SUCCEEDED would be
    // true either way.
    return m_generateAlarms ? S_OK : S_FALSE;
}

template <class F> STDMETHODIMP CModbusDataItemT<F>::GetMessagePrefix(LPWSTR* prefix)
{
    if (prefix == nullptr) return E_POINTER;
    // The text is copied under the lock because LoadRow may assign a new prefix.
    CReadLock lock(TreeLock());
    return StringToCoTaskMem(m_messagePrefix, prefix);
}

template <class F>
STDMETHODIMP CModbusDataItemT<F>::GetDigitalAlarmDefinition(IOPCTKDigitalAlarmDefinition** definition)
{
    return CopyReference(m_digitalAlarmDefinition, definition);
}

template <class F> STDMETHODIMP CModbusDataItemT<F>::GetLimitAlarmDefinition(IOPCTKLimitAlarmDefinition** definition)
{
    return CopyReference(m_limitAlarmDefinition, definition);
}

template <class F> STDMETHODIMP CModbusDataItemT<F>::GetManualValue(VARIANT* value)
{
    if (value == nullptr) return E_POINTER;
    CReadLock lock(TreeLock());
    // The output is initialised, not cleared: whatever the caller's variant owned before would be
    // lost, so it should come in empty.
    VariantInit(value);
    return VariantCopy(value, &m_manualValue);
}

template <class F> STDMETHODIMP CModbusDataItemT<F>::GetVectorBounds(LONG* lowerBound, LONG* count)
{
    if (lowerBound == nullptr || count == nullptr) return E_POINTER;
    CReadLock lock(TreeLock());
    // A scalar item has no bounds, and the outputs stay as they were. For a vector both numbers
    // are read under one lock, so they come from the same row.
    if (!m_vector) return E_FAIL;
    *lowerBound = m_vectorLowerBound;
    *count = m_vectorNumElements;
    return S_OK;
}

template <class F> STDMETHODIMP CModbusDataItemT<F>::GetAlarmDefinition(IUnknown** definition)
{
    return CopyReference(m_alarmDefinition, definition);
}

template <class F> STDMETHODIMP CModbusDataItemT<F>::SetAlarmDefinition(IUnknown* definition)
{
    return ReplaceReference(m_alarmDefinition, definition);
}

template <class F> STDMETHODIMP CModbusDataItemT<F>::GetBackgroundPoll()
{
    CReadLock lock(TreeLock());
    // As with GetGenerateAlarms, the answer is S_OK or S_FALSE, and GetPropertyValue compares it
    // with S_OK.
    return m_backgroundPoll ? S_OK : S_FALSE;
}

template <class F> STDMETHODIMP CModbusDataItemT<F>::GetBackgroundPollRate(DWORD* rate)
{
    return ReadFlag(m_backgroundPollRate, rate);
}

template <class F> STDMETHODIMP CModbusDataItemT<F>::SetManual(DWORD manual)
{
    CReadLock lock(TreeLock());
    m_manual = manual;
    return S_OK;
}

template <class F> STDMETHODIMP CModbusDataItemT<F>::SetManualValue(LPCWSTR text)
{
    CReadLock lock(TreeLock());
    const VARTYPE canonical = m_canonicalType.load(std::memory_order_relaxed);
    const std::u16string_view view = text ? text : u"";
    HRESULT hr;
    // Text in brackets, such as "[1;2;3]", is split into elements when the canonical type is an
    // array; other text is taken as one string. The size is tested before front and back, which
    // are undefined for an empty view.
    if ((canonical & VT_ARRAY) && view.size() >= 2 && view.front() == u'[' && view.back() == u']') {
        if (FAILED(hr = ParseVectorLocked(std::u16string(view)))) return hr;
    } else {
        VariantClear(&m_manualValue);
        m_manualValue.vt = VT_BSTR;
        m_manualValue.bstrVal = text ? SysAllocString(text) : nullptr;
        // A BSTR variant with a null pointer reads as an empty string, so a failed allocation is
        // stored as an error value to tell it from a text that is really empty.
        if (text && m_manualValue.bstrVal == nullptr) {
            m_manualValue.vt = VT_ERROR;
            m_manualValue.scode = E_OUTOFMEMORY;
        }
    }
    // Up to here the value is a string or an array of strings; this turns it into the canonical
    // type in place.
    return ConvertVariant(&m_manualValue, nullptr, 0, canonical);
}

// Splits "[a;b;c]" into an array of strings in m_manualValue; the caller holds the tree lock. The
// array is as long as the text, not padded to the item's size: "[10;20]" for a vector of four
// gives two elements. Surplus elements are dropped, and "[]" gives one empty string.
template <class F> HRESULT CModbusDataItemT<F>::ParseVectorLocked(const std::u16string& text)
{
    // One element more than separators after the first character, at most
    // the item's element count.
    LONG count = 1;
    for (size_t i = 1; i < text.size(); ++i)
        if (text[i] == u';') ++count;
    count = std::min(count, m_vectorNumElements);
    VariantClear(&m_manualValue);
    SAFEARRAY* array = count > 0 ? SafeArrayCreateVector(VT_BSTR, m_vectorLowerBound, ULONG(count)) : nullptr;
    // Also reached when the item's element count is 0 or less. The old value has been cleared by
    // then, so the manual value is left empty.
    if (array == nullptr) return DISP_E_BADVARTYPE;
    m_manualValue.vt = VT_ARRAY | VT_BSTR;
    // The variant owns the array before it is filled, so an early return in the loop leaks
    // nothing: the next VariantClear frees it.
    m_manualValue.parray = array;
    const size_t last = text.rfind(u']');
    size_t start = text.find(u'[');
    for (LONG i = 0; i < count; ++i) {
        // start is the bracket or separator before the element, end the one after it. In "[10;20]"
        // the first pass has start 0 and end 3 and takes the 2 characters from index 1, "10"; the
        // second has start 3, finds no further separator, uses the closing bracket at 6 and takes
        // "20".
        size_t end = text.find(u';', start + 1);
        if (end == std::u16string::npos) end = last;
        CComVariant element(text.substr(start + 1, end > start ? end - start - 1 : 0).c_str());
        LONG index = m_vectorLowerBound + i;
        HRESULT hr = SafeArrayPutVariantElement(array, &index, &element);
        if (FAILED(hr)) return hr;
        start = end;
    }
    return S_OK;
}

// ---- IOPCTKLeaf --------------------------------------------------------------------

template <class F> HRESULT CModbusDataItemT<F>::RangeOf(bool euRange, bool high, double* value)
{
    if (value == nullptr) return E_POINTER;
    CComPtr<IOPCTKConversionLimits> limits;
    {
        CReadLock lock(TreeLock());
        if (!m_useConversion)
            return euRange ? (high ? COPCMemoryLeaf::GetHighEU(value) : COPCMemoryLeaf::GetLowEU(value))
                           : (high ? COPCMemoryLeaf::GetHighIR(value) : COPCMemoryLeaf::GetLowIR(value));
        // Only the pointer is copied under the lock; the limits object is called after the lock is
        // released, kept alive by this reference.
        limits = m_conversionLimits;
    }
    // An item that uses a conversion without limits has no range; the base leaf's values are not
    // used in its place.
    if (!limits) return E_FAIL;
    double low = 0, highValue = 0;
    HRESULT hr = euRange ? limits->GetEURange(&low, &highValue) : limits->GetIRRange(&low, &highValue);
    // On failure the caller's value stays as it was.
    if (SUCCEEDED(hr)) *value = high ? highValue : low;
    return hr;
}

template <class F> STDMETHODIMP CModbusDataItemT<F>::GetHighEU(double* value)
{
    return RangeOf(true, true, value);
}
template <class F> STDMETHODIMP CModbusDataItemT<F>::GetLowEU(double* value)
{
    return RangeOf(true, false, value);
}
template <class F> STDMETHODIMP CModbusDataItemT<F>::GetHighIR(double* value)
{
    return RangeOf(false, true, value);
}
template <class F> STDMETHODIMP CModbusDataItemT<F>::GetLowIR(double* value)
{
    return RangeOf(false, false, value);
}

template <class F> STDMETHODIMP CModbusDataItemT<F>::GetFlags(DWORD* flags)
{
    // The base writes the flags first, and the item's own bits are then added to them; if the base
    // fails, nothing is added.
    HRESULT hr = COPCMemoryLeaf::GetFlags(flags);
    if (FAILED(hr)) return hr;
    CReadLock lock(TreeLock());
    if (m_generateAlarms) *flags |= kGenerateAlarmsFlag;
    if (m_backgroundPoll) *flags |= kBackgroundPollFlag;
    return hr;
}

template <class F> STDMETHODIMP CModbusDataItemT<F>::IsPropertyAvailable(DWORD propertyId)
{
    // Available for every item, polled or not, since GetPropertyValue can always answer with the
    // flag and the rate.
    if (propertyId == kPropertyBackgroundPoll || propertyId == kPropertyBackgroundPollRate) return S_OK;
    HRESULT hr = COPCMemoryLeaf::IsPropertyAvailable(propertyId);
    // IDs 102 to 105 are OPC's high and low EU and instrument range limits. The base's answer
    // stands for all others; these four also need a conversion in use that has limits.
    if (FAILED(hr) || propertyId < 102 || propertyId > 105) return hr;
    CReadLock lock(TreeLock());
    return hr == S_OK && m_useConversion && m_conversionLimits ? S_OK : S_FALSE;
}

template <class F> STDMETHODIMP CModbusDataItemT<F>::GetPropertyValue(DWORD propertyId, LCID locale, VARIANT* value)
{
    HRESULT hr = COPCMemoryLeaf::GetPropertyValue(propertyId, locale, value);
    // The base leaf answers first, and only an ID it doesn't know goes on to the two background
    // poll properties. Other failures are returned as they are.
    if (hr != OPC_E_INVALID_PID) return hr;
    if (propertyId == kPropertyBackgroundPoll) {
        // The variant is cleared before it is set, so the caller must pass an initialised one.
        VariantClear(value);
        value->vt = VT_BOOL;
        value->boolVal = GetBackgroundPoll() == S_OK ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    if (propertyId == kPropertyBackgroundPollRate) {
        DWORD rate = 0;
        // The result needs no check: the call fails only for a null pointer.
        GetBackgroundPollRate(&rate);
        VariantClear(value);
        value->vt = VT_I4;
        value->lVal = LONG(rate);
        return S_OK;
    }
    return hr;
}

// The member definitions are in this source file, so other files can link only against the
// instantiations made here. Using the template with another interface needs a line of its own.
template class CModbusDataItemT<IModbusDataItem>;
template class CModbusDataItemT<IModbusOffsetDataItem>;
