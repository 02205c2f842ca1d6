/*
 * Serves the descriptive properties of an in-memory leaf, by direct getters and by OPC property
 * id. A table links each id to a getter, a delivery type and a condition on the canonical type;
 * IsPropertyAvailable evaluates the condition, and GetPropertyValue calls the getter and delivers
 * its result as a VARIANT. Stored values sit in a block allocated at the first setting that
 * differs from the defaults; until then the getters answer without one. Those getters take the
 * tree's read lock, while SetText and SetNumber leave locking to their caller.
 */
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryLeaf.h"

#include <type_traits>
#include <variant>

#include "ServerToolkit/RuntimeLIB/addressspace/public/ItemIDSyntax.h"
#include "ServerToolkit/RuntimeLIB/base/public/CInstanceCounter.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/core/public/TreeLock.h"
#include "platform/opc/OpcError.h"
#include "platform/opc/OpcProps.h"
#include "platform/win/Windows.h"

namespace {

CInstanceCounter g_memoryLeaves;

// The bias of the computer's time zone in minutes (UTC = local + bias).
LONG TimeZoneBias()
{
    TIME_ZONE_INFORMATION zone{};
    // A failed query counts as a bias of 0. Zones ahead of UTC have a negative bias: one hour
    // ahead is -60, so 12:00 local gives 11:00 UTC.
    return GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID ? 0 : zone.Bias;
}

// The item properties a memory leaf answers, in one table: the id, the
// getter that reads the value (through the interface, so that overrides take
// effect), the type the value is delivered as, and when the leaf has it.
enum class CAvailability { Always, Analog, Digital }; // Analog: VT_R4/VT_R8 items; Digital: VT_BOOL items

using TextGetter = HRESULT (STDMETHODCALLTYPE IOPCTKLeaf::*)(LPWSTR*);
using DoubleGetter = HRESULT (STDMETHODCALLTYPE IOPCTKLeaf::*)(double*);
using DwordGetter = HRESULT (STDMETHODCALLTYPE IOPCTKLeaf::*)(DWORD*);
using LongGetter = HRESULT (STDMETHODCALLTYPE IOPCTKLeaf::*)(LONG*);

// Getter and type have to fit: a text getter is delivered as VT_BSTR and a double getter as VT_R8,
// whatever type says. Only for the DWORD and LONG getters does type choose, between VT_BOOL and an
// integer.
struct CLeafProperty {
    DWORD id;
    std::variant<TextGetter, DoubleGetter, DwordGetter, LongGetter> getter;
    VARTYPE type; // VT_BSTR, VT_R8, VT_I4 or VT_BOOL
    CAvailability availability;
};

// An id should appear once, since the lookup returns the first match. An entry added here is at
// once known to both IsPropertyAvailable and GetPropertyValue.
const CLeafProperty kLeafProperties[] = {
    {OPC_PROPERTY_EU_UNITS, &IOPCTKLeaf::GetEUUnits, VT_BSTR, CAvailability::Always},
    {OPC_PROPERTY_DESCRIPTION, &IOPCTKLeaf::GetDescription, VT_BSTR, CAvailability::Always},
    {OPC_PROPERTY_HIGH_EU, &IOPCTKLeaf::GetHighEU, VT_R8, CAvailability::Analog},
    {OPC_PROPERTY_LOW_EU, &IOPCTKLeaf::GetLowEU, VT_R8, CAvailability::Analog},
    {OPC_PROPERTY_HIGH_IR, &IOPCTKLeaf::GetHighIR, VT_R8, CAvailability::Analog},
    {OPC_PROPERTY_LOW_IR, &IOPCTKLeaf::GetLowIR, VT_R8, CAvailability::Analog},
    {OPC_PROPERTY_CLOSE_LABEL, &IOPCTKLeaf::GetCloseLabel, VT_BSTR, CAvailability::Digital},
    {OPC_PROPERTY_OPEN_LABEL, &IOPCTKLeaf::GetOpenLabel, VT_BSTR, CAvailability::Digital},
    {OPC_PROPERTY_TIMEZONE, &IOPCTKLeaf::GetTimeZone, VT_I4, CAvailability::Always},
    {OPC_PROPERTY_DEFAULT_DISPLAY, &IOPCTKLeaf::GetDefaultDisplay, VT_BSTR, CAvailability::Always},
    {OPC_PROPERTY_FOREGROUND_COLOR, &IOPCTKLeaf::GetForegroundColor, VT_I4, CAvailability::Always},
    {OPC_PROPERTY_BACKGROUND_COLOR, &IOPCTKLeaf::GetBackgroundColor, VT_I4, CAvailability::Always},
    {OPC_PROPERTY_BLINK, &IOPCTKLeaf::GetBlink, VT_BOOL, CAvailability::Always},
    {OPC_PROPERTY_BMP_FILE, &IOPCTKLeaf::GetBmpFile, VT_BSTR, CAvailability::Always},
    {OPC_PROPERTY_SND_FILE, &IOPCTKLeaf::GetSoundFile, VT_BSTR, CAvailability::Always},
    {OPC_PROPERTY_HTML_FILE, &IOPCTKLeaf::GetHtmlFile, VT_BSTR, CAvailability::Always},
    {OPC_PROPERTY_AVI_FILE, &IOPCTKLeaf::GetAviFile, VT_BSTR, CAvailability::Always},
};

const CLeafProperty* FindLeafProperty(DWORD id)
{
    for (const CLeafProperty& property : kLeafProperties)
        if (property.id == id) return &property;
    return nullptr;
}

// Reads the property through its getter into local, as the table's type.
HRESULT ReadLeafProperty(IOPCTKLeaf& leaf, const CLeafProperty& property, VARIANT& local)
{
    // The visitor is compiled for each getter type in the variant, so that got has exactly the
    // type the getter writes to. When the getter fails, local is left untouched.
    return std::visit(
        [&](auto getter) -> HRESULT {
            using Getter = decltype(getter);
            if constexpr (std::is_same_v<Getter, TextGetter>) {
                LPWSTR got = nullptr;
                const HRESULT hr = (leaf.*getter)(&got);
                if (SUCCEEDED(hr)) {
                    local.vt = VT_BSTR;
                    // SysAllocString copies the text, so the getter's buffer can be freed below. A
                    // null pointer from a getter is delivered as an empty string.
                    local.bstrVal = SysAllocString(got ? got : u"");
                    // A VT_BSTR with a null pointer would read as an empty string, so the lack of
                    // memory is reported in the value itself, as VT_ERROR.
                    if (local.bstrVal == nullptr) {
                        local.vt = VT_ERROR;
                        local.scode = E_OUTOFMEMORY;
                    }
                }
                // CoTaskMemFree accepts null, so a getter that failed without setting got needs no
                // test here.
                CoTaskMemFree(got);
                return hr;
            } else if constexpr (std::is_same_v<Getter, DoubleGetter>) {
                double got = 0;
                const HRESULT hr = (leaf.*getter)(&got);
                if (SUCCEEDED(hr)) {
                    local.vt = VT_R8;
                    local.dblVal = got;
                }
                return hr;
            } else {
                std::conditional_t<std::is_same_v<Getter, DwordGetter>, DWORD, LONG> got = 0;
                const HRESULT hr = (leaf.*getter)(&got);
                if (SUCCEEDED(hr)) {
                    // A blink of 1 becomes VARIANT_TRUE, which is -1. Integers keep their bits: a
                    // DWORD of 0xFFFFFFFF is delivered as -1 in VT_I4.
                    local.vt = property.type;
                    if (property.type == VT_BOOL)
                        local.boolVal = got ? VARIANT_TRUE : VARIANT_FALSE;
                    else
                        local.lVal = LONG(got);
                }
                return hr;
            }
        },
        property.getter);
}

} // namespace

COPCMemoryLeaf::COPCMemoryLeaf()
{
    g_memoryLeaves.Construct();
}

COPCMemoryLeaf::~COPCMemoryLeaf()
{
    g_memoryLeaves.Destruct();
}

LONG COPCMemoryLeaf::GetLiveCount()
{
    return g_memoryLeaves.Live();
}
LONG COPCMemoryLeaf::GetTotalCount()
{
    return g_memoryLeaves.Total();
}

namespace {
// Read by leaves without a block of their own, and the yardstick by which SetNumber decides
// whether a value needs one.
const CLeafProperties kDefaultProperties;
}

// Allocates the block only for a text that is not empty, because GetText answers an empty text
// without one. Once the block exists, an empty text is stored like any other and so clears the
// field. No lock is taken here, so the caller must keep readers out.
void COPCMemoryLeaf::SetText(CLeafText CLeafProperties::*field, std::u16string_view text)
{
    if (!m_properties) {
        if (text.empty()) return;
        m_properties = std::make_unique<CLeafProperties>();
    }
    // The raw pointer is needed because unique_ptr has no ->* operator.
    m_properties.get()->*field = text;
}

// A value equal to the default changes nothing on a leaf without a block. With a block it is
// written, so a field can return to its default; the block itself is kept. Locking is the caller's
// part, as in SetText.
void COPCMemoryLeaf::SetNumber(DWORD CLeafProperties::*field, DWORD value)
{
    if (!m_properties) {
        if (value == kDefaultProperties.*field) return;
        m_properties = std::make_unique<CLeafProperties>();
    }
    m_properties.get()->*field = value;
}

// The copy is made while the lock still protects the source; the caller owns it and frees it with
// CoTaskMemFree.
HRESULT COPCMemoryLeaf::GetText(CLeafText CLeafProperties::*field, LPWSTR* text)
{
    if (text == nullptr) return E_POINTER;
    CReadLock lock(TreeLock());
    return StringToCoTaskMem(m_properties ? (m_properties.get()->*field).View() : std::u16string_view(), text);
}

// Both arms of the choice below are existing objects, so it picks one by reference and no property
// block is copied.
HRESULT COPCMemoryLeaf::GetNumber(DWORD CLeafProperties::*field, DWORD* value)
{
    if (value == nullptr) return E_POINTER;
    CReadLock lock(TreeLock());
    *value = (m_properties ? *m_properties : kDefaultProperties).*field;
    return S_OK;
}

STDMETHODIMP COPCMemoryLeaf::GetCloseLabel(LPWSTR* text)
{
    return GetText(&CLeafProperties::closeLabel, text);
}
STDMETHODIMP COPCMemoryLeaf::GetDescription(LPWSTR* text)
{
    return GetText(&CLeafProperties::description, text);
}
STDMETHODIMP COPCMemoryLeaf::GetEUUnits(LPWSTR* text)
{
    return GetText(&CLeafProperties::euUnits, text);
}
STDMETHODIMP COPCMemoryLeaf::GetOpenLabel(LPWSTR* text)
{
    return GetText(&CLeafProperties::openLabel, text);
}
STDMETHODIMP COPCMemoryLeaf::GetDefaultDisplay(LPWSTR* text)
{
    return GetText(&CLeafProperties::defaultDisplay, text);
}
STDMETHODIMP COPCMemoryLeaf::GetBmpFile(LPWSTR* text)
{
    return GetText(&CLeafProperties::bmpFile, text);
}
STDMETHODIMP COPCMemoryLeaf::GetSoundFile(LPWSTR* text)
{
    return GetText(&CLeafProperties::soundFile, text);
}
STDMETHODIMP COPCMemoryLeaf::GetHtmlFile(LPWSTR* text)
{
    return GetText(&CLeafProperties::htmlFile, text);
}
STDMETHODIMP COPCMemoryLeaf::GetAviFile(LPWSTR* text)
{
    return GetText(&CLeafProperties::aviFile, text);
}
STDMETHODIMP COPCMemoryLeaf::GetForegroundColor(DWORD* color)
{
    return GetNumber(&CLeafProperties::foregroundColor, color);
}
STDMETHODIMP COPCMemoryLeaf::GetBackgroundColor(DWORD* color)
{
    return GetNumber(&CLeafProperties::backgroundColor, color);
}
STDMETHODIMP COPCMemoryLeaf::GetBlink(DWORD* blink)
{
    return GetNumber(&CLeafProperties::blink, blink);
}

// Asked when read, not kept per leaf: the bias moves with daylight saving
// time, and reading it costs a look at the system's zone files.
STDMETHODIMP COPCMemoryLeaf::GetTimeZone(LONG* bias)
{
    if (bias == nullptr) return E_POINTER;
    *bias = TimeZoneBias();
    return S_OK;
}

// This leaf has no engineering-unit limits of its own.
STDMETHODIMP COPCMemoryLeaf::GetHighEU(double*)
{
    // The output is left unwritten; GetPropertyValue answers this failure with an empty value and
    // passes E_FAIL on.
    return E_FAIL;
}
STDMETHODIMP COPCMemoryLeaf::GetLowEU(double*)
{
    return E_FAIL;
}
STDMETHODIMP COPCMemoryLeaf::GetHighIR(double*)
{
    return E_FAIL;
}
STDMETHODIMP COPCMemoryLeaf::GetLowIR(double*)
{
    return E_FAIL;
}

// Decides from the table and the canonical type, without calling the getter. For the high EU id a
// VT_R4 leaf answers S_OK and a VT_I4 leaf S_FALSE; an id outside the table gives S_FALSE too, not
// an error.
STDMETHODIMP COPCMemoryLeaf::IsPropertyAvailable(DWORD propertyId)
{
    const CLeafProperty* property = FindLeafProperty(propertyId);
    if (property == nullptr) return S_FALSE;
    // Loaded once, so that both comparisons below see the same type even if it changes meanwhile.
    const VARTYPE type = m_canonicalType.load(std::memory_order_relaxed);
    switch (property->availability) {
    case CAvailability::Always: return S_OK;
    case CAvailability::Analog: return (type == VT_R4 || type == VT_R8) ? S_OK : S_FALSE;
    case CAvailability::Digital: return type == VT_BOOL ? S_OK : S_FALSE;
    }
    return S_FALSE;
}

// The caller must pass an initialized VARIANT, because its old content is freed before anything
// new is stored. Availability is not tested here: the getter is called even for an id whose
// condition does not hold. An unknown id empties the value and gives OPC_E_INVALID_PID.
STDMETHODIMP COPCMemoryLeaf::GetPropertyValue(DWORD propertyId, LCID, VARIANT* value)
{
    if (value == nullptr) return E_POINTER;
    const CLeafProperty* property = FindLeafProperty(propertyId);
    if (property == nullptr) {
        VariantClear(value);
        return OPC_E_INVALID_PID;
    }
    VARIANT local;
    VariantInit(&local);
    HRESULT hr = ReadLeafProperty(*this, *property, local);
    if (SUCCEEDED(hr)) {
        // VariantCopy duplicates a string, so local keeps its own, which is cleared below. The
        // getter's success code is returned unless the copy fails.
        const HRESULT copied = VariantCopy(value, &local);
        if (FAILED(copied)) hr = copied;
    } else {
        VariantClear(value);
    }
    VariantClear(&local);
    return hr;
}

COPCMemoryNode::ItemIDSyntax COPCMemoryLeaf::GetItemIDSyntax() const
{
    return itemid::PlainLeafSyntax(*this);
}
