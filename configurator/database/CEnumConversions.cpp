/*
 * Keeps one choice list per table type and column as a vector indexed by the stored number, and
 * converts values through it in both directions. Registration fills the vectors and marks the
 * column's first byte. Convert triggers registration on its first call, rejects other columns by
 * that byte and then by the map, and works on the list it found. Number to text is a plain index;
 * text to number goes through a folded-text map that is rebuilt after a new registration or a
 * language change.
 */
#include "configurator/database/CEnumConversions.h"

#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/database/ValueTypes.h"
#include "platform/win/WinString.h"

using configuiseam::LanguageGeneration;
using configuiseam::LoadConfigString;

namespace configdb {

namespace {

// The cast keeps bytes from 0x80 up within 128 to 255; a negative char would become a huge index,
// for which bitset throws.
size_t FirstByte(const std::string& name)
{
    return name.empty() ? 0 : static_cast<unsigned char>(name[0]);
}

} // namespace

void CEnumConversions::RegisterEnumValue(const std::string& column, UINT typeId, UINT number, UINT stringId)
{
    CChoices& choices = m_choices[CKey(typeId, column)];
    m_firstBytes.set(FirstByte(column));
    // A text map built earlier would lack this choice, so the next conversion from text rebuilds
    // it.
    choices.textsMade = false;
    auto& ids = choices.ids;
    // Skipped numbers get 0, meaning no choice: LocationType has 0, 1, 3 and 4, so a stored 2
    // stays a number.
    if (number >= ids.size()) ids.resize(number + 1, 0);
    ids[number] = stringId;
}

void CEnumConversions::RegisterEnum(const std::string& column, UINT typeId, const CEnumPair* pairs, size_t count)
{
    for (size_t i = 0; i < count; ++i) RegisterEnumValue(column, typeId, pairs[i].number, pairs[i].stringId);
}

void CEnumConversions::RegisterBuiltInEnums()
{
    static const CEnumPair kAlarmValue[] = {{0, 50341}, {1, 50340}};
    RegisterEnum("AlarmValue", 40500, kAlarmValue, std::size(kAlarmValue));
}

void CEnumConversions::RegisterDocumentEnums()
{
    static const CEnumPair kLoopType[] = {{0, 2010}, {1, 2011}, {2, 2012}, {3, 2013}, {4, 2014}, {5, 2015}};
    static const CEnumPair kLocationType[] = {{0, 420}, {1, 421}, {3, 422}, {4, 423}};
    static const CEnumPair kModbusType[] = {{1, 428}, {3, 429}, {4, 431}, {7, 430}, {8, 432}, {10, 433}, {16, 434}};
    // Pairs may stand in any order, since each number is used as an index.
    static const CEnumPair kDeviceType[] = {{0, 400}, {1, 401}, {2, 402}, {3, 403},  {4, 404},  {5, 405},
                                            {6, 406}, {9, 407}, {7, 408}, {10, 409}, {11, 410}, {8, 411}};
    static const CEnumPair kSignalType[] = {{0, 381}, {1, 388}, {2, 382}, {3, 383},
                                            {4, 384}, {5, 385}, {6, 386}, {7, 387}};
    static const CEnumPair kConversionType[] = {{0, 390}, {1, 391}, {2, 392}};
    static const CEnumPair kClamping[] = {{0, 425}, {1, 426}, {2, 427}};
    RegisterEnum("LoopType", 40502, kLoopType, std::size(kLoopType));
    for (UINT type : {203u, 210u}) {
        RegisterEnum("LocationType", type, kLocationType, std::size(kLocationType));
        RegisterEnum("ModbusType", type, kModbusType, std::size(kModbusType));
    }
    // The same column name can carry different lists because the table type is part of the key.
    RegisterEnum("Type", 201, kDeviceType, std::size(kDeviceType));
    RegisterEnum("Type", 40504, kSignalType, std::size(kSignalType));
    RegisterEnum("Type", 40503, kConversionType, std::size(kConversionType));
    RegisterEnum("Clamping", 40503, kClamping, std::size(kClamping));
}

bool CEnumConversions::Convert(bool toText, VARIANT& value, const std::string& column, UINT typeId)
{
    // Done here and not in the constructor, where the virtual call would not reach a derived
    // class's lists.
    if (!m_registered) {
        RegisterBuiltInEnums();
        m_registered = true;
    }
    if (value.vt == VT_EMPTY || !m_firstBytes.test(FirstByte(column))) return false;
    auto it = m_choices.find(std::pair<UINT, std::string_view>(typeId, column));
    if (it == m_choices.end()) return false;
    CChoices& choices = it->second;
    const std::vector<UINT>& ids = choices.ids;
    if (toText) {
        CoerceVariant(value, VT_I4, true);
        const LONG number = value.lVal;
        // The sign is dropped, so an automation TRUE (-1) finds choice 1. Widening first keeps the
        // lowest LONG from overflowing when negated.
        const size_t index = number < 0 ? size_t(-LONGLONG(number)) : size_t(number);
        // A number without a choice counts as handled, but the value is now VT_I4 whatever type it
        // came in as.
        if (index >= ids.size() || ids[index] == 0) return true;
        CComVariant text(LoadConfigString(ids[index]).c_str());
        VariantClear(&value);
        text.Detach(&value);
        return true;
    }
    if (!choices.textsMade || choices.generation != LanguageGeneration()) {
        choices.byText.clear();
        std::string choice;
        for (size_t n = 0; n < ids.size(); ++n) {
            if (ids[n] == 0) continue;
            LoadConfigString(ids[n], choice);
            for (char& c : choice) c = win::AsciiLower(c);
            // Numbers ascend, so a later equal text overwrites the earlier one.
            choices.byText[choice] = LONG(n); // the highest number wins
        }
        choices.generation = LanguageGeneration();
        choices.textsMade = true;
    }
    // The input must be folded exactly as the map's keys are, or equal texts would not meet.
    m_folded = VariantText(value);
    for (char& c : m_folded) c = win::AsciiLower(c);
    auto found = choices.byText.find(m_folded);
    const LONG match = found == choices.byText.end() ? -1 : found->second;
    if (match >= 0) {
        VariantClear(&value);
        value.vt = VT_I4;
        value.lVal = match;
    }
    // True even when no choice matched; the value then keeps its original type and content.
    return true;
}

} // namespace configdb
