/*
 * Compiles an XDR schema into lookup tables and validates libxml2 documents against them. Compile
 * first records the declarations by name, then resolves the references between them to pointers,
 * and installs the result once that has succeeded. Validate walks the element tree, checking
 * attributes, text and child order, and matches idrefs with ids after the walk. It also leaves a
 * pointer to the data type on declared attributes, from which CXmlAttribute later makes typed
 * values. The first failure ends a run and is described in the caller's CXmlParseError.
 */
#include "platform/xml/XdrSchema.h"

#include <libxml/tree.h>
#include <libxml/valid.h>

#include <cfloat>
#include <deque>
#include <charconv>
#include <ctime>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/com/oleaut/OleAuto.h"

namespace xml {

namespace {

constexpr std::string_view kDataTypesNs = "urn:schemas-microsoft-com:datatypes";

// Null becomes an empty view. The view does not own the text, so it is valid as long as the
// libxml2 string is.
std::string_view V(const xmlChar* text)
{
    return text ? reinterpret_cast<const char*>(text) : "";
}

enum class EDataType { String, Id, Idref, I1, I2, I4, Ui1, Ui2, Ui4, R4, R8, Number, DateTimeTz, Boolean };

// The name must view a whole literal: its data() is handed out as a zero-terminated C string.
struct CDataTypeName {
    std::string_view name;
    EDataType type;
};
// "string" must stay first, since CAttributeType takes entry 0 as its default. Names are matched
// with their case.
constexpr CDataTypeName kDataTypes[] = {
    {"string", EDataType::String},
    {"id", EDataType::Id},
    {"idref", EDataType::Idref},
    {"i1", EDataType::I1},
    {"i2", EDataType::I2},
    {"i4", EDataType::I4},
    {"ui1", EDataType::Ui1},
    {"ui2", EDataType::Ui2},
    {"ui4", EDataType::Ui4},
    {"r4", EDataType::R4},
    {"r8", EDataType::R8},
    {"number", EDataType::Number},
    {"dateTime.tz", EDataType::DateTimeTz},
    {"boolean", EDataType::Boolean},
};

// EltOnly adds the check of the sequence, Empty refuses unlisted child elements even in an open
// model, and both refuse text that is not blank.
enum class EContent { Empty, TextOnly, EltOnly, Mixed };

struct CAttributeType {
    std::string name;
    const CDataTypeName* dataType = &kDataTypes[0]; // static: validated attributes point to it
    // The default for uses of this type; an attribute use may state its own.
    bool required = false;
};

struct CElementType;

// Holds the name while compiling and the pointer once Resolve has run. The pointed-to type belongs
// to CCompiled, so an element may contain itself without an ownership cycle.
struct CElementUse {
    const CElementType* type = nullptr;
    std::string typeName;
    // Occurs lets through 0 or 1.
    int minOccurs = 1;
    bool unbounded = false;
};

// The transparent hash, together with equal_to<>, lets the maps be searched with a string_view
// without building a std::string for each lookup.
struct CStringHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};
template <class T> using CNameMap = std::unordered_map<std::string, T, CStringHash, std::equal_to<>>;

struct CAttributeUse {
    // Points into the element's localTypes or the global attributeTypes. Entries of an
    // unordered_map keep their address when it grows, so the pointer stays good.
    const CAttributeType* type = nullptr;
    bool required = false;
};

struct CElementType {
    std::string name;
    EContent content = EContent::Mixed;
    // In an open model undeclared attributes are passed over and unlisted child elements are
    // allowed, unless the content is empty.
    bool open = true;
    std::vector<CElementUse> elements;
    CNameMap<CAttributeUse> attributes;
    // Names of attribute uses still to resolve, with their required flag.
    std::vector<std::pair<std::string, int>> pendingAttributes;
    CNameMap<CAttributeType> localTypes;
    // Lets the validator skip the count of required attributes for element types that have none.
    bool hasRequired = false;
};

} // namespace

// Owns the declarations. Element types live on the heap behind unique_ptr, so pointers to them
// survive moves of the map.
struct CXdrSchema::CCompiled {
    CNameMap<CAttributeType> attributeTypes;
    CNameMap<std::unique_ptr<CElementType>> elementTypes;
};

namespace {

const xmlChar* X(const char* text)
{
    return reinterpret_cast<const xmlChar*>(text);
}

// Looks at attributes without a namespace. A missing attribute and an empty one both give an empty
// string; where that matters, HasAttr is asked first.
std::string Attr(xmlNodePtr node, const char* name)
{
    for (xmlAttrPtr attr = node->properties; attr; attr = attr->next)
        if (attr->ns == nullptr && V(attr->name) == name) {
            // Returns a newly allocated string with entities expanded, or null for an empty
            // attribute. It is copied, then freed here.
            xmlChar* value = xmlNodeListGetString(node->doc, attr->children, 1);
            std::string text(V(value));
            xmlFree(value);
            return text;
        }
    return {};
}

// Keeps a missing attribute apart from an empty one: without content an element type is "mixed",
// while content="" is refused.
bool HasAttr(xmlNodePtr node, const char* name)
{
    for (xmlAttrPtr attr = node->properties; attr; attr = attr->next)
        if (attr->ns == nullptr && V(attr->name) == name) return true;
    return false;
}

// The data type of an AttributeType: "dt:type" in the data-types namespace.
std::string DataTypeAttr(xmlNodePtr node)
{
    for (xmlAttrPtr attr = node->properties; attr; attr = attr->next) {
        bool match = false;
        // With a bound prefix libxml2 stores the name as "type" plus a namespace, whatever the
        // prefix is. With an unbound one it keeps "dt:type" as the whole name.
        if (attr->ns)
            match = V(attr->name) == "type" && V(attr->ns->href) == kDataTypesNs;
        else
            match = V(attr->name) == "dt:type";
        if (match) {
            xmlChar* value = xmlNodeListGetString(node->doc, attr->children, 1);
            std::string text(V(value));
            xmlFree(value);
            return text;
        }
    }
    return {};
}

// Serves one Compile run. Every declaration must have been read before Resolve is called, and
// after a false result the tables are incomplete and must be dropped.
class CSchemaCompiler {
public:
    CSchemaCompiler(CXdrSchema::CCompiled& out, CXmlParseError& error) : m_out(out), m_error(error) {}

    bool Fail(xmlNodePtr node, std::string reason)
    {
        m_error = {kXmlErrorSchema, node ? xmlGetLineNo(node) : 0, 0, std::move(reason)};
        return false;
    }

    // The target map decides the scope: the schema's global table, or the localTypes of one
    // element type.
    bool AttributeType(xmlNodePtr node, CNameMap<CAttributeType>& into)
    {
        CAttributeType type;
        type.name = Attr(node, "name");
        if (type.name.empty()) return Fail(node, "An AttributeType has no name.");
        std::string dataType = DataTypeAttr(node);
        if (dataType.empty()) dataType = "string";
        // Cleared so that null after the search means no name matched. A match points into the
        // static table and so outlives the schema.
        type.dataType = nullptr;
        for (const auto& entry : kDataTypes)
            if (entry.name == dataType) type.dataType = &entry;
        if (!type.dataType) return Fail(node, "The data type '" + dataType + "' is not supported.");
        std::string required = Attr(node, "required");
        if (!required.empty() && required != "yes" && required != "no")
            return Fail(node, "The required value '" + required + "' is neither yes nor no.");
        type.required = required == "yes";
        // emplace keeps the first entry and reports a duplicate by false. Names must be unique per
        // map, so a local type may share its name with a global one.
        if (!into.emplace(type.name, type).second)
            return Fail(node, "The attribute type '" + type.name + "' is declared twice.");
        return true;
    }

    // Child elements and attributes are recorded by name alone here, because they may refer to
    // types declared further down or to this very type.
    bool ElementType(xmlNodePtr node)
    {
        auto type = std::make_unique<CElementType>();
        type->name = Attr(node, "name");
        if (type->name.empty()) return Fail(node, "An ElementType has no name.");
        const std::string content = HasAttr(node, "content") ? Attr(node, "content") : "mixed";
        if (content == "empty")
            type->content = EContent::Empty;
        else if (content == "textOnly")
            type->content = EContent::TextOnly;
        else if (content == "eltOnly")
            type->content = EContent::EltOnly;
        else if (content == "mixed")
            type->content = EContent::Mixed;
        else
            return Fail(node, "The content '" + content + "' is not supported.");
        const std::string model = HasAttr(node, "model") ? Attr(node, "model") : "open";
        if (model != "open" && model != "closed") return Fail(node, "The model '" + model + "' is not supported.");
        type->open = model == "open";
        for (xmlNodePtr child = node->children; child; child = child->next) {
            // Skips white space and comments between the declarations.
            if (child->type != XML_ELEMENT_NODE) continue;
            const std::string_view name = V(child->name);
            if (name == "AttributeType") {
                if (!AttributeType(child, type->localTypes)) return false;
            } else if (name == "attribute") {
                std::string ref = Attr(child, "type");
                if (ref.empty()) return Fail(child, "An attribute has no type.");
                std::string required = Attr(child, "required");
                // 1 is yes, 0 is no, and -1 means neither was written, which makes Resolve fall
                // back on the attribute type's own flag.
                type->pendingAttributes.emplace_back(ref, required == "yes" ? 1 : required == "no" ? 0 : -1);
            } else if (name == "element") {
                CElementUse use;
                use.typeName = Attr(child, "type");
                if (use.typeName.empty()) return Fail(child, "An element has no type.");
                if (!Occurs(child, use)) return false;
                type->elements.push_back(std::move(use));
            } else if (name != "description") {
                return Fail(child, "The construct '" + std::string(name) + "' is not supported.");
            }
        }
        // Copied first, because type may be moved from by the time the error message or m_nodes
        // needs the name.
        const std::string name = type->name;
        if (!m_out.elementTypes.emplace(name, std::move(type)).second)
            return Fail(node, "The element type '" + name + "' is declared twice.");
        m_nodes[name] = node;
        return true;
    }

    // Limits that are not given keep the defaults of CElementUse: exactly one.
    bool Occurs(xmlNodePtr node, CElementUse& use)
    {
        if (HasAttr(node, "minOccurs")) {
            std::string value = Attr(node, "minOccurs");
            if (value != "0" && value != "1")
                return Fail(node, "The minOccurs value '" + value + "' is not supported.");
            use.minOccurs = value == "1";
        }
        if (HasAttr(node, "maxOccurs")) {
            std::string value = Attr(node, "maxOccurs");
            if (value != "1" && value != "*")
                return Fail(node, "The maxOccurs value '" + value + "' is not supported.");
            use.unbounded = value == "*";
        }
        return true;
    }

    // References resolve once every declaration is known.
    bool Resolve()
    {
        for (auto& [name, type] : m_out.elementTypes) {
            for (auto& use : type->elements) {
                auto found = m_out.elementTypes.find(use.typeName);
                if (found == m_out.elementTypes.end())
                    return Fail(m_nodes[name], "The element type '" + use.typeName + "' is not declared.");
                // The address of the heap object, which stays the same when the tables are handed
                // to CXdrSchema.
                use.type = found->second.get();
            }
            for (auto& [ref, required] : type->pendingAttributes) {
                const CAttributeType* attribute = nullptr;
                // A local declaration hides a global one of the same name.
                if (auto local = type->localTypes.find(ref); local != type->localTypes.end())
                    attribute = &local->second;
                else if (auto global = m_out.attributeTypes.find(ref); global != m_out.attributeTypes.end())
                    attribute = &global->second;
                if (!attribute) return Fail(m_nodes[name], "The attribute type '" + ref + "' is not declared.");
                // For an attribute type with required="yes", a use that says "no" gives false and
                // one that says nothing gives true.
                CAttributeUse use{attribute, required < 0 ? attribute->required : required == 1};
                type->hasRequired = type->hasRequired || use.required;
                // The type's name is also the name the attribute has in documents, which is what
                // the validator looks up.
                if (!type->attributes.emplace(ref, use).second)
                    return Fail(m_nodes[name], "The attribute '" + ref + "' is used twice.");
            }
            type->pendingAttributes.clear();
        }
        return true;
    }

private:
    CXdrSchema::CCompiled& m_out;
    CXmlParseError& m_error;
    // Remembers where an element type was declared, for the line number of errors in Resolve. The
    // nodes belong to the schema document and are used during Compile alone.
    std::unordered_map<std::string, xmlNodePtr> m_nodes;
};

// ---- Lexical checks and typed values ----

bool ParseInteger(std::string_view text, long long& value)
{
    // from_chars reads a minus but not a plus, so a leading plus is taken off first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Requires the whole text to be used: "12a" stops early and fails, and a number too large for
    // long long sets ec.
    return ec == std::errc() && end == text.data() + text.size();
}

// [+-] digits [. digits] or [+-] . digits, then [eE [+-] digits].
bool IsDecimalText(std::string_view text)
{
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // Counts digits on both sides of the point together, so "5." and ".5" pass while "." and "+"
    // fail.
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        // An exponent needs its own digit: "1e5" passes, "1e" does not.
        size_t exponent = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exponent;
        if (exponent == 0) return false;
    }
    return i == text.size();
}

bool ParseReal(std::string_view text, double& value)
{
    // Checked first because from_chars would also take "inf" and "nan". It also proves that text
    // is not empty, which front() needs.
    if (!IsDecimalText(text)) return false;
    if (text.front() == '+') text.remove_prefix(1);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value outside the range of double, such as 1e999, sets ec and is refused.
    return ec == std::errc() && end == text.data() + text.size();
}

// Reads exactly count digits, without a sign or blanks, and fails instead of reading past the end.
// On false, value may be unset or partial.
bool Digits(std::string_view text, size_t at, size_t count, int& value)
{
    if (at + count > text.size()) return false;
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// Days from 1970-01-01 in the Gregorian calendar, negative before it. Years are counted from
// March, which puts the leap day last. For 1970-01-01: y = 1969, era 4, yoe 369, doy 306, doe
// 135080, and 4 * 146097 + 135080 - 719468 = 0.
long long DaysFromCivil(int y, int m, int d)
{
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted by 399 to round down: January
    // of year 0 has y = -1 and belongs to era -1.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    // Gives the days before the month, counted from March: for April, (153 * 1 + 2) / 5 = 31.
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// YYYY-MM-DD[Thh:mm[:ss[.f...]]][Z|(+|-)hh:mm]; a time with a zone is
// taken to local time.
bool ParseDateTime(std::string_view text, DATE& date)
{
    int year, month, day, hour = 0, minute = 0, second = 0, millis = 0;
    // The length is tested before positions 4 and 7 are read. Digits checks its own bounds.
    if (!Digits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, month) ||
        text[7] != '-' || !Digits(text, 8, 2, day))
        return false;
    size_t i = 10;
    if (i < text.size() && text[i] == 'T') {
        if (!Digits(text, i + 1, 2, hour) || i + 3 >= text.size() || text[i + 3] != ':' ||
            !Digits(text, i + 4, 2, minute))
            return false;
        // Steps over "T" and "hh:mm", six characters.
        i += 6;
        if (i < text.size() && text[i] == ':') {
            if (!Digits(text, i + 1, 2, second)) return false;
            i += 3;
            if (i < text.size() && text[i] == '.') {
                size_t start = ++i;
                // Goes 100, 10, 1 and then 0, so ".5" gives 500 ms, and digits after the third are
                // read but add nothing: ".1239" gives 123.
                int scale = 100;
                while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
                    millis += (text[i] - '0') * scale;
                    scale /= 10;
                    ++i;
                }
                if (i == start) return false;
            }
        }
    }
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month is checked before it serves as an index into kDays. February gets a 29th day in
    // leap years, and a leap second of 60 is refused.
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] + (month == 2 && leap) || hour > 23 ||
        minute > 59 || second > 59)
        return false;
    bool zoned = false;
    long long offsetMinutes = 0;
    if (i < text.size() && text[i] == 'Z') {
        zoned = true;
        ++i;
    } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        int zh, zm;
        if (!Digits(text, i + 1, 2, zh) || i + 3 >= text.size() || text[i + 3] != ':' || !Digits(text, i + 4, 2, zm) ||
            zh > 14 || zm > 59)
            return false;
        // "+05:30" gives 330 and "-05:00" gives -300: the minutes by which the written time is
        // ahead of UTC.
        offsetMinutes = (text[i] == '-' ? -1 : 1) * (zh * 60LL + zm);
        zoned = true;
        i += 6;
    }
    // Refuses leftover characters, including a zone that follows a complete one.
    if (i != text.size()) return false;
    SYSTEMTIME st{};
    if (zoned) {
        // Subtracting the offset gives UTC: 1970-01-01T01:00+01:00 is 0 * 1440 + 60 - 60 = 0
        // minutes, the epoch itself.
        time_t utc =
            time_t((DaysFromCivil(year, month, day) * 1440 + hour * 60 + minute - offsetMinutes) * 60 + second);
        struct tm local {};
        // Uses the process's time zone, so the same text can give a different DATE under another
        // zone. Milliseconds are carried over as they are, since a zone moves whole seconds.
        if (!localtime_r(&utc, &local)) return false;
        st = {WORD(local.tm_year + 1900), WORD(local.tm_mon + 1), 0,           WORD(local.tm_mday), WORD(local.tm_hour),
              WORD(local.tm_min),         WORD(local.tm_sec),     WORD(millis)};
    } else {
        st = {WORD(year), WORD(month), 0, WORD(day), WORD(hour), WORD(minute), WORD(second), WORD(millis)};
    }
    // The conversion may still refuse the date, which counts as invalid text.
    return SystemTimeToVariantTime(&st, &date) != 0;
}

// Lists the types for which TypedValue checks the text but sets no value; GetTypedValue then
// supplies the string itself. A change to one of the two must be matched in the other.
bool IsTextType(EDataType type)
{
    return type == EDataType::String || type == EDataType::Id || type == EDataType::Idref || type == EDataType::Number;
}

// The typed value of text, or false when the text is not of the type.
// Text types leave value empty.
bool TypedValue(EDataType type, std::string_view text, CComVariant& value)
{
    long long integer = 0;
    double real = 0;
    switch (type) {
    case EDataType::I1:
        // The range is tested on the wide integer, before the cast could cut it.
        if (!ParseInteger(text, integer) || integer < -128 || integer > 127) return false;
        // The cast selects the CComVariant constructor and with it the type of the VARIANT; the
        // other integer cases work the same way.
        value = CComVariant(char(integer));
        return true;
    case EDataType::I2:
        if (!ParseInteger(text, integer) || integer < -32768 || integer > 32767) return false;
        value = CComVariant(short(integer));
        return true;
    case EDataType::I4:
        if (!ParseInteger(text, integer) || integer < INT32_MIN || integer > INT32_MAX) return false;
        value = CComVariant(int(integer));
        return true;
    case EDataType::Ui1:
        // A minus sign is refused outright, so "-0" fails too. front() is valid because
        // ParseInteger fails on empty text.
        if (!ParseInteger(text, integer) || text.front() == '-' || integer > 255) return false;
        value = CComVariant(BYTE(integer));
        return true;
    case EDataType::Ui2:
        if (!ParseInteger(text, integer) || text.front() == '-' || integer > 65535) return false;
        value = CComVariant((unsigned short)integer);
        return true;
    case EDataType::Ui4:
        if (!ParseInteger(text, integer) || text.front() == '-' || integer > UINT32_MAX) return false;
        value = CComVariant((unsigned int)integer);
        return true;
    case EDataType::R4:
        // The limit is checked on the double, as converting a value beyond the range of float has
        // no defined result.
        if (!ParseReal(text, real) || real > FLT_MAX || real < -FLT_MAX) return false;
        value = CComVariant(float(real));
        return true;
    case EDataType::R8:
        if (!ParseReal(text, real)) return false;
        value = CComVariant(real);
        return true;
    case EDataType::Number:
        // Only the form is checked. The value stays text, so no digits are lost to rounding.
        if (!IsDecimalText(text)) return false;
        break;
    case EDataType::Boolean:
        // The words "true" and "false" are not accepted.
        if (text != "0" && text != "1") return false;
        value = CComVariant(text == "1");
        return true;
    case EDataType::DateTimeTz: {
        DATE date = 0;
        if (!ParseDateTime(text, date)) return false;
        value = CComVariant(date, VT_DATE);
        return true;
    }
    case EDataType::Id:
    case EDataType::Idref:
        // The copy supplies the terminating zero that libxml2 needs and a view lacks. The 0
        // argument allows no surrounding blanks, and the result 0 means valid.
        if (text.empty() || xmlValidateNCName(X(std::string(text).c_str()), 0) != 0) return false;
        break;
    case EDataType::String: break;
    }
    return true;
}

// Serves one Validate run, since ids and references pile up in its members. Its methods return
// false at the first fault, after Fail has filled in the error.
class CValidator {
public:
    CValidator(const CXdrSchema::CCompiled& schema, CXmlParseError& error) : m_schema(schema), m_error(error) {}

    bool Fail(xmlNodePtr node, std::string reason)
    {
        m_error = {kXmlErrorInvalid, node ? xmlGetLineNo(node) : 0, 0, std::move(reason)};
        return false;
    }

    // Looks up the name without regard to the element's namespace; null means the schema has no
    // such element type.
    const CElementType* Declared(xmlNodePtr node) const
    {
        auto found = m_schema.elementTypes.find(V(node->name));
        return found == m_schema.elementTypes.end() ? nullptr : found->second.get();
    }

    bool Run(xmlNodePtr root)
    {
        const CElementType* type = Declared(root);
        if (!type) return Fail(root, "The root element '" + std::string(V(root->name)) + "' is not declared.");
        if (!Element(root, *type)) return false;
        // Waits until the whole tree is read, because a reference may stand before the element
        // that carries its id.
        for (const auto& [ref, node] : m_references)
            if (!m_ids.contains(ref))
                return Fail(node, "The reference '" + std::string(ref) + "' in element '" + std::string(V(node->name)) +
                                      "' names no id of the document.");
        return true;
    }

    bool Attributes(xmlNodePtr node, const CElementType& type)
    {
        size_t requiredSeen = 0;
        for (xmlAttrPtr attr = node->properties; attr; attr = attr->next) {
            const std::string_view name = V(attr->name);
            // An attribute with a namespace is treated as undeclared: passed over in an open
            // model, refused in a closed one.
            auto found = attr->ns ? type.attributes.end() : type.attributes.find(name);
            if (found == type.attributes.end()) {
                if (type.open) continue;
                return Fail(node, "The attribute '" + std::string(name) + "' is not declared for element '" +
                                      type.name + "'.");
            }
            const CAttributeType& attrType = *found->second.type;
            requiredSeen += found->second.required;
            // The usual value is a single text node, whose content can be viewed without a copy.
            // Empty values and those split by entity references are joined below.
            const xmlChar* raw = attr->children && !attr->children->next && attr->children->type == XML_TEXT_NODE
                                     ? attr->children->content
                                     : nullptr;
            std::string joined;
            if (!raw) {
                xmlChar* value = xmlNodeListGetString(node->doc, attr->children, 1);
                joined = V(value);
                xmlFree(value);
            }
            // Joined texts go into m_joined because m_ids and m_references keep views of them
            // after this loop. A deque does not move its elements when it grows at the end.
            const std::string_view text = raw ? V(raw) : std::string_view(m_joined.emplace_back(std::move(joined)));
            // The attribute keeps its data type; its VARIANT is made when
            // asked for (CXmlAttribute::GetTypedValue).
            attr->_private = const_cast<CDataTypeName*>(attrType.dataType);
            const EDataType dataType = attrType.dataType->type;
            // Made for the check alone and then dropped; GetTypedValue builds it again on demand.
            CComVariant value;
            if (!TypedValue(dataType, text, value))
                return Fail(node, "The attribute '" + std::string(name) + "' of element '" + type.name +
                                      "' has the value '" + std::string(text) + "', which is not a valid " +
                                      attrType.dataType->name.data() + ".");
            if (dataType == EDataType::Id && !m_ids.emplace(text).second)
                return Fail(node, "The id '" + std::string(text) + "' is used more than once.");
            if (dataType == EDataType::Idref) m_references.emplace_back(text, node);
        }
        // An attribute can stand once per element, so equal counts prove that none is missing. The
        // search by name is needed just for the error message.
        if (type.hasRequired) {
            size_t required = 0;
            for (const auto& [name, use] : type.attributes) required += use.required;
            if (requiredSeen < required)
                for (const auto& [name, use] : type.attributes)
                    if (use.required && !xmlHasProp(node, X(name.c_str())))
                        return Fail(node,
                                    "The required attribute '" + name + "' of element '" + type.name + "' is missing.");
        }
        return true;
    }

    // Checks the attributes, then the children in document order, going down into each before the
    // next, and last the required elements that never came.
    bool Element(xmlNodePtr node, const CElementType& type)
    {
        if (!Attributes(node, type)) return false;
        std::vector<int> counts(type.elements.size(), 0);
        size_t next = 0; // eltOnly: the next use of the sequence
        for (xmlNodePtr child = node->children; child; child = child->next) {
            if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
                // Blank text passes, so indentation between child elements is harmless.
                if ((type.content == EContent::EltOnly || type.content == EContent::Empty) && !xmlIsBlankNode(child))
                    return Fail(node, "The element '" + type.name + "' may not hold text.");
                continue;
            }
            if (child->type != XML_ELEMENT_NODE) continue;
            const std::string_view name = V(child->name);
            // Ends as the index of the first listed use with this name, or as the list's size when
            // there is none.
            size_t use = 0;
            while (use < type.elements.size() && type.elements[use].typeName != name) ++use;
            if (use == type.elements.size()) {
                if (!type.open || type.content == EContent::Empty)
                    return Fail(child,
                                "The element '" + std::string(name) + "' is not expected in '" + type.name + "'.");
            } else {
                // eltOnly: the listed elements in their order, each once
                // unless it may repeat.
                const bool repeat = use + 1 == next && type.elements[use].unbounded;
                // For the sequence a, b*, c: a sets next to 1 and the first b sets it to 2. A
                // second b has use + 1 == next and repeats freely. c sets next to 3, and a later
                // b, with use 1, is out of order.
                if (type.content == EContent::EltOnly && !repeat) {
                    if (use < next)
                        return Fail(child, "The element '" + std::string(name) +
                                               "' stands more than once or out of order in '" + type.name + "'.");
                    // Uses that were jumped over must be optional; the first required one is
                    // reported as missing.
                    for (size_t skipped = next; skipped < use; ++skipped)
                        if (type.elements[skipped].minOccurs > 0) return Missing(node, type, skipped);
                    next = use + 1;
                }
                ++counts[use];
            }
            // An unlisted child in an open model is still validated if the schema declares it.
            // Otherwise its whole subtree is skipped, ids and references included.
            if (const CElementType* childType = use < type.elements.size() ? type.elements[use].type : Declared(child))
                if (!Element(child, *childType)) return false;
        }
        // Finds what the sequence check cannot: required elements after the last child, and those
        // of content without a fixed order.
        for (size_t use = 0; use < type.elements.size(); ++use)
            if (type.elements[use].minOccurs > 0 && counts[use] == 0) return Missing(node, type, use);
        return true;
    }

    bool Missing(xmlNodePtr node, const CElementType& type, size_t use)
    {
        return Fail(node, "The element '" + type.name + "' lacks its element '" + type.elements[use].typeName + "'.");
    }

private:
    const CXdrSchema::CCompiled& m_schema;
    CXmlParseError& m_error;
    // Views of attribute texts in the document, or of m_joined for texts
    // made of several nodes.
    std::deque<std::string> m_joined;
    // Holds views, so the document's attribute texts must not change during the run.
    std::unordered_set<std::string_view, CStringHash> m_ids;
    // The node gives the element name and line for a reference that finds no id.
    std::vector<std::pair<std::string_view, xmlNodePtr>> m_references;
};

} // namespace

// Parses the current text anew on each call. No data type noted by Validate, or text that does not
// fit the type, gives nullopt.
std::optional<CXmlTypedValue> CXmlAttribute::GetTypedValue() const
{
    const auto* type = static_cast<const CDataTypeName*>(m_attr->_private);
    if (!type) return std::nullopt;
    // The name points to a static literal and so outlives both attribute and schema.
    CXmlTypedValue typed{type->name.data(), {}};
    const std::string text = Value();
    if (IsTextType(type->type))
        typed.value = CComVariant(text.c_str());
    else if (!TypedValue(type->type, text, typed.value))
        return std::nullopt;
    return typed;
}

// Null when no data type was noted. The text is static and must not be freed.
const char* CXmlAttribute::GetDataType() const
{
    const auto* type = static_cast<const CDataTypeName*>(m_attr->_private);
    return type ? type->name.data() : nullptr;
}

CXdrSchema::CXdrSchema() = default;
// Defined here because destroying the compiled tables needs the complete CCompiled.
CXdrSchema::~CXdrSchema() = default;

// Builds into a separate object and installs it last, so a failed compile leaves an earlier schema
// in use. The tables hold copies of the names and no nodes, so the schema document may be
// destroyed afterwards.
bool CXdrSchema::Compile(const CXmlDocument& schema, CXmlParseError& error)
{
    error = {};
    auto compiled = std::make_unique<CCompiled>();
    CSchemaCompiler compiler(*compiled, error);
    xmlNodePtr root = schema.GetDocumentElement().Get();
    // Also covers a document without a root, as Fail accepts null.
    if (!root || V(root->name) != "Schema") return compiler.Fail(root, "The document element is not 'Schema'.");
    for (xmlNodePtr child = root->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        const std::string_view name = V(child->name);
        if (name == "AttributeType") {
            if (!compiler.AttributeType(child, compiled->attributeTypes)) return false;
        } else if (name == "ElementType") {
            if (!compiler.ElementType(child)) return false;
        } else if (name != "description") {
            return compiler.Fail(child, "The construct '" + std::string(name) + "' is not supported.");
        }
    }
    // Comes after the loop, so declarations may stand in whatever order in the schema.
    if (!compiler.Resolve()) return false;
    m_compiled = std::move(compiled);
    return true;
}

// The schema is not changed, but the document is: its attributes are marked with their data types.
// Marks set before a failure remain.
bool CXdrSchema::Validate(CXmlDocument& document, CXmlParseError& error) const
{
    error = {};
    if (!m_compiled) {
        error = {kXmlErrorSchema, 0, 0, "No schema was compiled."};
        return false;
    }
    xmlNodePtr root = document.GetDocumentElement().Get();
    if (!root) {
        error = {kXmlErrorInvalid, 0, 0, "The document has no element."};
        return false;
    }
    CValidator validator(*m_compiled, error);
    return validator.Run(root);
}

} // namespace xml
