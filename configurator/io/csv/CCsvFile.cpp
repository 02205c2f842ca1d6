/*
 * Turns lines of delimited text into typed variants and back, with a header map linking the fields
 * of a file to the declared columns. Opening a file fills the map; ReadRecord then gathers a
 * record from one or more lines, splits it in map order and converts each field, and WriteRecord
 * goes the other way. Failed conversions travel as COleException and leave these two as content
 * errors that name the file. The reading methods share the file position, line count and line
 * buffer. To replace a file whole, OpenBeside comes first, then CommitBeside or DiscardBeside.
 */
#include "configurator/io/csv/CCsvFile.h"

#include <algorithm>
#include <filesystem>
#include <new>

#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/io/csv/CsvFields.h"
#include "platform/win/WinString.h"

namespace configcsv {
namespace {

constexpr LCID kUsEnglish = 0x0409;
constexpr char kLineEnd[] = "\r\n";
constexpr char kQuote = '"';
// An array inside a field has its own syntax, with strings in single quotes and semicolons between
// elements, so it can sit within the ordinary double-quoted field.
constexpr char kElementQuote = '\'';
constexpr char kElementDelimiter = ';';
constexpr UINT kOpenFilter = 40314;
constexpr UINT kSaveFilter = 40315;
constexpr UINT kDefaultExtension = 40316;
constexpr int kBesideAttempts = 100;

bool EqualNoCase(std::string_view a, std::string_view b)
{
    // Folds ASCII letters only: the bytes of other UTF-8 characters must match exactly, and no
    // locale plays a part.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string FullPath(const std::string& path)
{
    std::error_code error;
    const auto full = std::filesystem::absolute(path, error);
    // A path that cannot be made absolute is kept as given, so a later content error still has a
    // file to name.
    return error ? path : full.string();
}

// Where SafeArrayGetElement and SafeArrayPutElement find an element of type
// in a VARIANT holding it.
void* ElementAddress(VARIANT& v, VARTYPE type)
{
    if (type == VT_VARIANT) return &v;
    // SafeArrayPutElement takes a BSTR itself, not its address. SafeArrayGetElement needs the
    // address of the pointer, which is why FormatValue fetches strings without this function.
    if (type == VT_BSTR) return v.bstrVal;
    return &v.bVal;
}

// Owns an array while ParseValue fills it, so an exception from any element destroys it.
class CSafeArrayOwner {
public:
    explicit CSafeArrayOwner(SAFEARRAY* psa) : m_psa(psa) {}
    ~CSafeArrayOwner() { SafeArrayDestroy(m_psa); }
    CSafeArrayOwner(const CSafeArrayOwner&) = delete;
    CSafeArrayOwner& operator=(const CSafeArrayOwner&) = delete;
    SAFEARRAY* Get() const { return m_psa; }
    // Leaves null behind, so the destructor does not destroy an array that now belongs to a
    // variant.
    SAFEARRAY* Detach() { return std::exchange(m_psa, nullptr); }

private:
    SAFEARRAY* m_psa;
};

void Check(HRESULT hr)
{
    if (FAILED(hr)) throw COleException{hr};
}

} // namespace

// "Text files (*.csv)\n*.csv\n...\n\n" as filters: description and pattern
// pairs up to an empty description; "*.csv" gives the extension "csv".
std::vector<configuiseam::CFileDialogFilter> ParseFilters(std::string_view text)
{
    std::vector<configuiseam::CFileDialogFilter> filters;
    for (;;) {
        const size_t end = text.find('\n');
        if (end == 0 || end == std::string_view::npos) break;
        const std::string_view description = text.substr(0, end);
        text.remove_prefix(end + 1);
        const size_t patternEnd = text.find('\n');
        std::string_view pattern = text.substr(0, patternEnd);
        // A last pattern without a line feed leaves the text empty, which ends the loop on its
        // next turn.
        text = patternEnd == std::string_view::npos ? std::string_view() : text.substr(patternEnd + 1);
        if (pattern.starts_with("*.")) pattern.remove_prefix(2);
        filters.push_back({std::string(description), std::string(pattern)});
    }
    return filters;
}

CCsvFile::~CCsvFile() = default;

std::string CCsvFile::FormatValue(const VARIANT& value) const
{
    if (value.vt == VT_BOOL) return value.boolVal ? "1" : "0";
    if (value.vt == VT_BSTR)
        return win::Utf16ToUtf8(std::u16string_view(value.bstrVal ? value.bstrVal : u"", SysStringLen(value.bstrVal)));
    if ((value.vt & VT_ARRAY) == 0) {
        CComVariant text;
        Check(VariantChangeTypeEx(&text, &value, kUsEnglish, VARIANT_NOUSEROVERRIDE, VT_BSTR));
        // The value is a BSTR now, so this second call ends in the string branch above.
        return FormatValue(text);
    }
    SAFEARRAY* psa = (value.vt & VT_BYREF) ? (value.pparray ? *value.pparray : nullptr) : value.parray;
    LONG lower = 0;
    // An array without elements has the upper bound -1, so the loop is skipped. A numeric one then
    // gives empty text, which ParseValue reads back as an empty variant, not as an empty array.
    LONG upper = -1;
    if (psa == nullptr || SafeArrayGetDim(psa) != 1 || FAILED(SafeArrayGetLBound(psa, 1, &lower)) || lower != 0 ||
        FAILED(SafeArrayGetUBound(psa, 1, &upper)))
        throw COleException{DISP_E_TYPEMISMATCH};
    const VARTYPE elementType = value.vt & VT_TYPEMASK;
    std::string joined;
    for (LONG i = 0; i <= upper; ++i) {
        CComVariant element;
        if (elementType == VT_BSTR) {
            Check(SafeArrayGetElement(psa, &i, &element.bstrVal));
        } else {
            Check(SafeArrayGetElement(psa, &i, ElementAddress(element, elementType)));
        }
        // Set only after the fetch succeeded: from here the variant owns a fetched string and
        // frees it. An element of VT_VARIANT arrives with its own type.
        if (elementType != VT_VARIANT) element.vt = elementType;
        if (i != 0) joined += kElementDelimiter;
        if (elementType == VT_BSTR)
            AppendQuoted(joined, FormatValue(element), kElementQuote);
        else
            joined += FormatValue(element);
    }
    // FormatFields quotes only values of type VT_BSTR, so a string array has to be quoted as a
    // field here.
    return elementType == VT_BSTR ? QuoteField(joined, kQuote) : joined;
}

void CCsvFile::ParseScalar(std::string_view text, VARTYPE type, CComVariant& value) const
{
    CComVariant source(CComBSTR(win::Utf8ToUtf16(text)));
    // A failed string allocation shows only in the variant's type.
    if (source.vt != VT_BSTR) throw std::bad_alloc();
    if (type == VT_BSTR) {
        value = std::move(source);
        return;
    }
    value.Clear();
    Check(VariantChangeTypeEx(&value, &source, kUsEnglish, VARIANT_NOUSEROVERRIDE, type));
}

void CCsvFile::ParseValue(std::string_view text, VARTYPE type, CComVariant& value) const
{
    if ((type & VT_ARRAY) == 0) {
        ParseScalar(text, type, value);
        return;
    }
    value.Clear();
    // The value stays empty, without an array, when the field is empty.
    if (text.empty()) return;
    const VARTYPE elementType = type & VT_TYPEMASK;
    // Declared outside the branch because text may view it until the loop below has split the last
    // piece.
    std::string quoted;
    // A list that ends with a quote but does not begin with one gets the opening quote added:
    // a';'b' is split as 'a';'b'.
    if (elementType == VT_BSTR && text.front() != kElementQuote && text.back() == kElementQuote) {
        quoted = kElementQuote;
        quoted += text;
        text = quoted;
    }
    std::vector<std::string> pieces;
    for (std::string piece; !text.empty();) {
        if (!SplitField(piece, text, kElementDelimiter, kElementQuote))
            ThrowCsvFileException(CCsvFileException::badStructure, m_fullPath);
        pieces.push_back(std::move(piece));
    }
    CSafeArrayOwner array(SafeArrayCreateVector(elementType, 0, static_cast<ULONG>(pieces.size())));
    if (array.Get() == nullptr) throw COleException{DISP_E_TYPEMISMATCH};
    for (LONG i = 0; i < static_cast<LONG>(pieces.size()); ++i) {
        CComVariant element;
        try {
            ParseScalar(pieces[static_cast<size_t>(i)], elementType, element);
        } catch (const COleException&) {
            // Whatever the element's own failure was, the caller sees a type mismatch for the
            // whole array.
            throw COleException{DISP_E_TYPEMISMATCH};
        }
        Check(SafeArrayPutElement(array.Get(), &i, ElementAddress(element, elementType)));
    }
    // Reached only when every element is stored; until then the value is empty, so a failure never
    // hands out a partly filled array.
    value.vt = type;
    value.parray = array.Detach();
}

CCsvFile::CDialogParams CCsvFile::MakeDialogParams(const std::string& name, bool open)
{
    CDialogParams params;
    params.path = name;
    params.filters = ParseFilters(configuiseam::LoadConfigString(open ? kOpenFilter : kSaveFilter));
    params.defaultExtension = configuiseam::LoadConfigString(kDefaultExtension);
    // The hooks run after the defaults are loaded, so a derived class can replace any of them.
    if (open)
        CustomizeOpenDialog(params);
    else
        CustomizeSaveDialog(params);
    return params;
}

bool CCsvFile::PromptFileName(std::string& name, bool open)
{
    CDialogParams params = MakeDialogParams(name, open);
    auto& ui = configuiseam::GetConfigUI();
    const bool chosen = open ? ui.OpenFileDialog(params.path, params.filters)
                             : ui.SaveFileDialog(params.path, params.title, params.defaultExtension, params.filters);
    if (chosen) name = params.path;
    return chosen;
}

bool CCsvFile::OpenWithPrompt(std::string& name, bool open)
{
    if (!PromptFileName(name, open)) return false;
    unsigned flags = CStdioFileEx::modeRead;
    if (open) {
        AdjustReadFlags(flags);
    } else {
        // Read access is needed as well, because Open reads back the header it has just written.
        flags = CStdioFileEx::modeCreate | CStdioFileEx::modeReadWrite;
        AdjustWriteFlags(flags);
    }
    Open(m_file, name, flags, m_headerMap);
    return true;
}

std::string CCsvFile::OpenBeside(const std::string& path)
{
    unsigned flags = CStdioFileEx::modeCreate | CStdioFileEx::modeReadWrite;
    AdjustWriteFlags(flags);
    // Tries path.0~ to path.99~ in turn. Only a name already taken moves on to the next; any other
    // error, or the hundredth taken name, goes to the caller.
    for (int attempt = 0;; ++attempt) {
        const std::string temp = path + "." + std::to_string(attempt) + "~";
        try {
            // The creation flags are added again after AdjustWriteFlags, so a derived class cannot
            // drop them and overwrite an existing file.
            Open(temp, flags | CStdioFileEx::modeCreate | CStdioFileEx::modeCreateNew);
            return temp;
        } catch (const CFileException& e) {
            if (e.m_lOsError != EEXIST || attempt + 1 == kBesideAttempts) throw;
        }
    }
}

void CCsvFile::CommitBeside(const std::string& temp, const std::string& path)
{
    // Closing comes first: if the last data cannot be flushed, the exception leaves before the
    // rename and the old file stays in place.
    Close();
    std::error_code error;
    std::filesystem::rename(temp, path, error);
    if (error) ThrowFileError(error.value(), path);
}

void CCsvFile::DiscardBeside(const std::string& temp)
{
    m_file.Abort();
    // An empty name means that no file was created beside the target.
    if (temp.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
}

void CCsvFile::Open(CStdioFileEx& file, const std::string& name, unsigned flags, CHeaderMap& map)
{
    file.Open(name, flags);
    try {
        // Path and line count describe the own file only; opening another file through this method
        // must not disturb them.
        if (&file == &m_file) {
            m_fullPath = FullPath(name);
            m_linesRead = HasHeaderLine() ? 1 : 0;
        }
        // Only an empty file gets the header, so existing contents opened for writing keep theirs.
        if ((flags & (CStdioFileEx::modeWrite | CStdioFileEx::modeReadWrite)) != 0 && file.GetLength() == 0)
            file.WriteString(FormatHeader() + kLineEnd);
        std::string header;
        if (HasHeaderLine()) {
            // A header just written is read back like an existing one, so both cases build the map
            // the same way and leave the position after the first line.
            file.SeekToBegin();
            if (!file.ReadString(header)) ThrowCsvFileException(CCsvFileException::badHeader, name);
        }
        ParseHeader(map, header, name);
    } catch (...) {
        // Not left half open: the caller sees the error and no file.
        file.Abort();
        throw;
    }
}

void CCsvFile::Close()
{
    m_file.Close();
}

bool CCsvFile::ReadRecordText(std::string& record)
{
    record.clear();
    m_recordLine = m_linesRead + 1;
    bool evenQuotes = true;
    do {
        if (!m_file.ReadString(m_line)) return false;
        ++m_linesRead;
        if (!record.empty()) record += '\n';
        record += m_line;
        // A line with an unpaired quote flips the state. A field opened on one line and closed on
        // the next thus flips it twice, and the two lines form one record.
        if (!QuotesBalanced(m_line)) evenQuotes = !evenQuotes;
    } while (!evenQuotes);
    return true;
}

size_t CCsvFile::CountRecords()
{
    size_t count = 0;
    std::string record;
    for (;;) {
        const bool read = ReadRecordText(record);
        if (record.empty()) break;
        ++count;
        // The file ended inside an open quote: the partial record counts once, and reading stops.
        if (!read) break;
    }
    Rewind();
    return count;
}

void CCsvFile::Rewind()
{
    m_file.SeekToBegin();
    m_linesRead = HasHeaderLine() ? 1 : 0;
    if (HasHeaderLine() && !m_file.ReadString(m_line)) ThrowCsvFileException(CCsvFileException::badHeader, m_fullPath);
}

int CCsvFile::ReadRecord(CValues& values)
{
    std::string record;
    ReadRecordText(record);
    const auto& types = GetColumnTypes();
    values.resize(static_cast<size_t>(GetColumnCount()));
    // Columns that the header leaves out must not keep values from the previous record.
    for (auto& value : values) value.Clear();
    if (record.empty()) return 0;
    int set = 0;
    std::string_view rest = record;
    std::string field;
    for (unsigned column : m_headerMap) {
        if (!SplitField(field, rest, GetDelimiter(), kQuote))
            ThrowCsvFileException(CCsvFileException::badStructure, m_fullPath);
        // The field of an unknown column still had to be split off to reach the next one, but its
        // text is dropped.
        if (column == 0) continue;
        try {
            ParseValue(field, types.at(column - 1), values.at(column - 1));
        } catch (const COleException&) {
            ThrowCsvFileException(CCsvFileException::badValue, m_fullPath);
        } catch (const std::bad_alloc&) {
            ThrowCsvFileException(CCsvFileException::badValue, m_fullPath);
        }
        ++set;
    }
    // Text left over means that the record has more fields than the header.
    if (!rest.empty()) ThrowCsvFileException(CCsvFileException::badStructure, m_fullPath);
    return set;
}

int CCsvFile::FormatFields(std::string& line, const CValues& values, const std::string& fileName,
                           const CHeaderMap& map) const
{
    line.clear();
    int fields = 0;
    for (unsigned column : map) {
        // Unknown columns get neither a field nor a delimiter, so the result can have fewer fields
        // than the map has entries.
        if (column == 0) continue;
        if (fields++ != 0) line += GetDelimiter();
        const CComVariant& value = values.at(column - 1);
        try {
            const std::string text = FormatValue(value);
            if (value.vt == VT_BSTR)
                AppendQuoted(line, text, kQuote);
            else
                line += text;
        } catch (const COleException&) {
            ThrowCsvFileException(CCsvFileException::badValue, fileName);
        } catch (const std::bad_alloc&) {
            ThrowCsvFileException(CCsvFileException::badValue, fileName);
        }
    }
    return fields;
}

int CCsvFile::WriteRecord(const CValues& values)
{
    const int fields = FormatFields(m_line, values, m_fullPath, m_headerMap);
    m_line += kLineEnd;
    m_file.WriteString(m_line);
    return fields;
}

std::string CCsvFile::FormatHeader() const
{
    std::string header;
    for (const auto& name : GetColumnNames()) {
        if (!header.empty()) header += GetDelimiter();
        AppendQuoted(header, name, kQuote);
    }
    return header;
}

void CCsvFile::ParseHeader(CHeaderMap& map, std::string_view header, const std::string& fileName) const
{
    const int columnCount = GetColumnCount();
    map.clear();
    if (header.empty()) {
        // Without a header the fields are taken in the declared order: three columns give the map
        // 1, 2, 3.
        for (int i = 0; i < columnCount; ++i) map.push_back(static_cast<unsigned>(i + 1));
        return;
    }
    const auto& names = GetColumnNames();
    std::string field;
    do {
        if (!SplitField(field, header, GetDelimiter(), kQuote))
            ThrowCsvFileException(CCsvFileException::badStructure, fileName);
        const auto found =
            std::find_if(names.begin(), names.end(), [&](const std::string& name) { return EqualNoCase(name, field); });
        if (found == names.end() && !AllowUnknownColumns())
            ThrowCsvFileException(CCsvFileException::badStructure, fileName);
        // With columns A and B and unknown ones allowed, the header B,X,A gives 2, 0, 1. A column
        // named twice is mapped twice, and ReadRecord keeps the later field.
        map.push_back(found == names.end() ? 0u : static_cast<unsigned>(found - names.begin() + 1));
    } while (!header.empty());
    if (const auto* required = GetRequiredColumns()) {
        // Map entries are 1-based while the flags are 0-based, hence the column + 1.
        for (size_t column = 0; column < required->size(); ++column)
            if ((*required)[column] && std::find(map.begin(), map.end(), column + 1) == map.end())
                ThrowCsvFileException(CCsvFileException::badStructure, fileName);
    }
}

} // namespace configcsv
