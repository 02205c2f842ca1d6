// The enumerated columns: per table type and column, the choices with their
// string-table texts, and the conversion of a column value between the
// stored number and the displayed text. The lists are registered on the
// first conversion (RegisterBuiltInEnums, which the documents extend).
// User-interface thread only.
#pragma once

#include <bitset>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/com/oleaut/ComVariant.h"

namespace configdb {

class CEnumConversions {
public:
    CEnumConversions() = default;
    virtual ~CEnumConversions() = default;

    void RegisterEnumValue(const std::string& column, UINT typeId, UINT number, UINT stringId);
    struct CEnumPair {
        UINT number;
        UINT stringId;
    };
    void RegisterEnum(const std::string& column, UINT typeId, const CEnumPair* pairs, size_t count);

    // true when the column is enumerated and the value was handled: to text,
    // a number with a choice becomes its text; from text, a text naming a
    // choice (without regard to case; the highest number wins) becomes the
    // number. Other values are left as they are. A value that can't be made
    // a number shows message 50019 and throws CUserException.
    bool Convert(bool toText, VARIANT& value, const std::string& column, UINT typeId);
    bool IsRegistered() const { return m_registered; }

protected:
    // The base registers the AlarmValue list of the digital alarm
    // definitions; the documents add theirs (RegisterDocumentEnums) first.
    virtual void RegisterBuiltInEnums();
    // The lists both editions' documents register.
    void RegisterDocumentEnums();

private:
    // Keyed by table type and column; looked up without building a key.
    using CKey = std::pair<UINT, std::string>;
    struct CKeyLess {
        using is_transparent = void;
        template <class A, class B> bool operator()(const A& a, const B& b) const
        {
            return a.first != b.first ? a.first < b.first : std::string_view(a.second) < std::string_view(b.second);
        }
    };
    struct CChoices {
        std::vector<UINT> ids; // string id per number; 0 where the number has no choice
        // The choices' texts folded to lower case with their numbers, made
        // on the first conversion from text and again when the language
        // changes (generation).
        std::unordered_map<std::string, LONG> byText;
        unsigned generation = 0;
        bool textsMade = false;
    };
    std::map<CKey, CChoices, CKeyLess> m_choices;
    // The first bytes of the registered column names (0 for an empty
    // name): most columns asked about are no enumeration and are told at
    // once.
    std::bitset<256> m_firstBytes;
    std::string m_folded; // the text being looked up, folded
    bool m_registered = false;
};

} // namespace configdb
