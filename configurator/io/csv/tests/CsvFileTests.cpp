/*
 * Checks the reading and writing of CSV files through a small subclass of CCsvFile that supplies
 * the columns. Open reads the header, or writes it to a new file, and fills a header map;
 * ReadRecord and WriteRecord then convert one record at a time between text and VARIANT values.
 * Faults in the content arrive as CCsvFileException with cause 1 (no header), 2 (structure) or 3
 * (value), faults of the file itself as CFileException. Helpers turn values into comparable texts,
 * switch the process locale and play the user in the file dialogs.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "configurator/io/csv/CCsvFile.h"
#include "configurator/io/csv/tests/CsvTestSupport.h"
#include "platform/testsupport/CTempDir.h"
#include "platform/win/WinString.h"

using namespace configcsv;
using csvtest::ReadFile;
using csvtest::WriteFile;

namespace {

// A CSV file of given columns.
class CTestCsv : public CCsvFile {
public:
    // The lists run in parallel, one entry per column in the same order, so names and types need
    // equal lengths. The flags may be left out altogether.
    CTestCsv(std::vector<std::string> names, std::vector<VARTYPE> types, std::vector<bool> required = {})
        : m_names(std::move(names)), m_types(std::move(types)), m_required(std::move(required))
    {
    }
    int GetColumnCount() const override { return static_cast<int>(m_names.size()); }
    const std::vector<std::string>& GetColumnNames() const override { return m_names; }
    const std::vector<VARTYPE>& GetColumnTypes() const override { return m_types; }
    // An empty list is handed over as null, which states no required columns, rather than as a
    // vector too short for the columns.
    const std::vector<bool>* GetRequiredColumns() const override { return m_required.empty() ? nullptr : &m_required; }
    bool AllowUnknownColumns() const override { return allowUnknown; }

    // Decides whether a header name that matches no column is skipped or refused;
    // MapsHeaderToColumns sets it row by row.
    bool allowUnknown = false;

private:
    std::vector<std::string> m_names;
    std::vector<VARTYPE> m_types;
    std::vector<bool> m_required;
};

// Text columns need no conversion that could fail, so tests using them see faults of structure and
// not of values.
CTestCsv TextColumns()
{
    return CTestCsv({"Name", "Description", "Value"}, {VT_BSTR, VT_BSTR, VT_BSTR});
}

std::string Text(const VARIANT& v)
{
    EXPECT_EQ(v.vt, VT_BSTR);
    // EXPECT_EQ notes a failure without leaving the function, so the type is tested again before
    // bstrVal is touched. SysStringLen gives 0 for a null BSTR, which makes it an empty text.
    return v.vt == VT_BSTR ? win::Utf16ToUtf8(std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal))) : "";
}

// The elements of a one-dimensional array value, each as a VARIANT.
std::vector<CComVariant> Elements(const VARIANT& v)
{
    std::vector<CComVariant> out;
    if ((v.vt & VT_ARRAY) == 0) return out;
    const VARTYPE type = v.vt & VT_TYPEMASK;
    // The bounds start as an empty range, so the loop doesn't run if the calls below fail to set
    // them.
    LONG lower = 0;
    LONG upper = -1;
    SafeArrayGetLBound(v.parray, 1, &lower);
    SafeArrayGetUBound(v.parray, 1, &upper);
    EXPECT_EQ(lower, 0);
    for (LONG i = lower; i <= upper; ++i) {
        CComVariant e;
        // For a string the call stores a new copy at the given address. The members of a VARIANT
        // share one union, so the address of bVal serves for the other element types.
        EXPECT_EQ(SafeArrayGetElement(v.parray, &i, type == VT_BSTR ? static_cast<void*>(&e.bstrVal) : &e.bVal), S_OK);
        // Set after the fetch, since from here on e owns the string and frees it when destroyed;
        // push_back makes a copy of its own.
        e.vt = type;
        out.push_back(e);
    }
    return out;
}

// Runs the test under a German process locale (decimal comma), restoring
// the former one after.
class CGermanLocale {
public:
    // A null name asks for the current locale without changing it. The answer is copied into a
    // string because the next setlocale call may overwrite the buffer it points to, and that call
    // comes in the body below.
    CGermanLocale() : m_former(std::setlocale(LC_ALL, nullptr))
    {
        active = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    ~CGermanLocale() { std::setlocale(LC_ALL, m_former.c_str()); }
    // Stays false if the system lacks the locale. Nothing has been switched then, so tests must
    // assert it before they rely on the decimal comma.
    bool active = false;

private:
    std::string m_former;
};

// The records of a file as texts, or the cause that stopped the reading
// and how many records came before it.
struct CReadResult {
    std::vector<std::vector<std::string>> rows;
    // Stays 0 if the reading came to a regular end of the data.
    int cause = 0;
    std::string message;
};

// Opens the file and reads until ReadRecord returns 0. A content fault, in the header as well as
// in a record, ends up in the result next to the rows read before it. A CFileException isn't
// caught and fails the calling test.
CReadResult ReadAll(CCsvFile& csv, const std::string& path)
{
    CReadResult result;
    try {
        csv.Open(path, CStdioFileEx::modeRead);
        CCsvFile::CValues values;
        while (csv.ReadRecord(values) != 0) {
            std::vector<std::string> row;
            // Columns that no header field fills stay VT_EMPTY. They get a mark of their own,
            // since Text would fail on them and an empty text would look the same as an empty
            // field.
            for (const auto& v : values) row.push_back(v.vt == VT_EMPTY ? "<empty>" : Text(v));
            result.rows.push_back(row);
        }
    } catch (const CCsvFileException& e) {
        result.cause = e.m_cause;
        result.message = e.GetErrorMessage();
    }
    return result;
}

// A user interface that records the file dialogs and answers from a script.
class CScriptedUI final : public configuiseam::IConfigUI {
public:
    // Installs itself as the user interface and remembers the former one for the destructor, so
    // instances must end in the reverse order of their creation, as nested scopes do.
    CScriptedUI() { m_former = configuiseam::SetConfigUI(this); }
    ~CScriptedUI() override { configuiseam::SetConfigUI(m_former); }
    int MessageBox(const std::string&, UINT) override { return configuiseam::IDOK; }
    bool OpenFileDialog(std::string& path, const std::vector<configuiseam::CFileDialogFilter>& filters) override
    {
        return Answer(path, filters);
    }
    bool SaveFileDialog(std::string& path, const std::string&, const std::string& extension,
                        const std::vector<configuiseam::CFileDialogFilter>& filters) override
    {
        defaultExtension = extension;
        return Answer(path, filters);
    }
    bool ConfirmUpgrade(const std::string&) override { return false; }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    bool Progress(size_t, size_t, const std::string&) override { return true; }

    std::optional<std::string> answer; // none: the user cancels
    std::string shownPath;
    std::string defaultExtension;
    std::vector<std::string> shownFilters;

private:
    // Notes the proposed path before it is overwritten. A cancel leaves path as it was. The
    // filters are added to those of earlier dialogs, so a test that opens a second one has to
    // clear shownFilters first.
    bool Answer(std::string& path, const std::vector<configuiseam::CFileDialogFilter>& filters)
    {
        shownPath = path;
        for (const auto& f : filters) shownFilters.push_back(f.description + "|" + f.extension);
        if (!answer) return false;
        path = *answer;
        return true;
    }
    configuiseam::IConfigUI* m_former = nullptr;
};

} // namespace

// Puts each body behind the same header and compares the records read and the cause that ended the
// reading. A fault doesn't discard what came before it: with a field too many in the second
// record, the first is still delivered and then cause 2 follows.
TEST(CCsvFile, ReadsRecordsOfEveryShape)
{
    using Rows = std::vector<std::vector<std::string>>;
    const struct {
        const char* name;
        // A line end inside quotes belongs to the field and comes back as "\n" even if the file
        // has "\r\n". Outside quotes either form ends the record.
        std::string body;
        // Records are filled up to the three columns, so "a" alone gives "a" and two empty texts.
        // After a blank line nothing more is read, which is why "d,e,f" is missing in that row.
        Rows rows;
        int cause;
    } cases[] = {
        {"doubled quotes and a comma inside quotes", "\"a\"\"b,c\",d,e\r\n", {{"a\"b,c", "d", "e"}}, 0},
        {"blanks after a closing quote", "\"a\"  ,\"b\" ,c\r\n", {{"a", "b", "c"}}, 0},
        {"other text after a closing quote", "\"a\"x,b,c\r\n", {}, 2},
        {"a blank before an opening quote", "a, \"b\",c\r\n", {}, 2},
        {"a lone quote inside a field", "a,b\"c,d\r\n", {}, 2},
        {"a doubled quote inside an unquoted field", "a,b\"\"c,d\r\n", {{"a", "b\"c", "d"}}, 0},
        {"a field over two lines",
         "\"first\r\nsecond\",b,c\r\nx,y,z\r\n",
         {{"first\nsecond", "b", "c"}, {"x", "y", "z"}},
         0},
        {"a quote left open to the end", "\"open,b,c\r\nx,y,z\r\n", {}, 2},
        {"empty and trailing fields", "a,,\r\n,,c\r\n", {{"a", "", ""}, {"", "", "c"}}, 0},
        {"a blank line ends the data", "a,b,c\r\n\r\nd,e,f\r\n", {{"a", "b", "c"}}, 0},
        {"a field too many", "a,b,c\r\nd,e,f,g\r\n", {{"a", "b", "c"}}, 2},
        {"fields missing at the end", "a\r\n", {{"a", "", ""}}, 0},
        {"line feeds alone and no line end at the end", "a,b,c\nd,e,f", {{"a", "b", "c"}, {"d", "e", "f"}}, 0},
        {"UTF-8 texts", "\xC3\xA4rger,\xE2\x82\xAC,x\r\n", {{"\xC3\xA4rger", "\xE2\x82\xAC", "x"}}, 0},
        {"no records", "", {}, 0},
    };
    test::CTempDir dir;
    const std::string path = dir.File("in.csv");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, "\"Name\",\"Description\",\"Value\"\r\n" + c.body);
        CTestCsv csv = TextColumns();
        const CReadResult result = ReadAll(csv, path);
        EXPECT_EQ(result.rows, c.rows);
        EXPECT_EQ(result.cause, c.cause);
        if (c.cause == 2) { EXPECT_EQ(result.message, "File '" + path + "' has invalid structure. "); }
    }
}

TEST(CCsvFile, MapsHeaderToColumns)
{
    using Rows = std::vector<std::vector<std::string>>;
    // Names match whatever their case. With the header VALUE, name, Description the record 1,2,3
    // gives Value 1, Name 2 and Description 3, which in column order reads 2, 3, 1. If a name is
    // repeated the last field wins, so three times Name leaves 3.
    const struct {
        const char* header;
        bool allowUnknown;
        Rows rows; // of the record "1,2,3"
        int cause;
    } cases[] = {
        {"\"VALUE\",\"name\",\"Description\"", false, {{"2", "3", "1"}}, 0},
        {"Value ,\"Name\" ,Description", false, {{"2", "3", "1"}}, 0},
        {"\"Name\",\"Other\",\"Value\"", false, {}, 2},
        {"\"Name\",\"Other\",\"Value\"", true, {{"1", "<empty>", "3"}}, 0},
        {"\"Description\",\"Value\",\"Value\"", false, {{"<empty>", "1", "3"}}, 2},
        {"\"Name\",\"Name\",\"Name\"", false, {{"3", "<empty>", "<empty>"}}, 0},
        {"\"Name\",\"Value", false, {}, 2},
    };
    test::CTempDir dir;
    const std::string path = dir.File("in.csv");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        WriteFile(path, std::string(c.header) + "\r\n1,2,3\r\n");
        // Name is required.
        CTestCsv csv({"Name", "Description", "Value"}, {VT_BSTR, VT_BSTR, VT_BSTR}, {true, false, false});
        csv.allowUnknown = c.allowUnknown;
        const CReadResult result = ReadAll(csv, path);
        EXPECT_EQ(result.cause, c.cause);
        // Rows are compared where the header is accepted; for a refused one the cause is what
        // counts.
        if (c.cause == 0) { EXPECT_EQ(result.rows, c.rows); }
    }
}

TEST(CCsvFile, EmptyFileHasNoHeader)
{
    test::CTempDir dir;
    const std::string path = dir.File("empty.csv");
    WriteFile(path, "");
    CTestCsv csv = TextColumns();
    const CReadResult result = ReadAll(csv, path);
    EXPECT_EQ(result.cause, 1);
    EXPECT_EQ(result.message, "Can't read header data from file '" + path + "'.");
    // The file itself could be opened, so Open has to close it again when the header turns out to
    // be missing.
    EXPECT_FALSE(csv.File().IsOpen());
}

TEST(CCsvFile, MissingFileIsAFileError)
{
    test::CTempDir dir;
    const std::string path = dir.File("absent.csv");
    CTestCsv csv = TextColumns();
    try {
        csv.Open(path, CStdioFileEx::modeRead);
        FAIL() << "opened a missing file";
    } catch (const CCsvFileException&) {
        // Handlers are tried in order, so the content error has to be named before CFileException
        // to be told apart even if it is a kind of it.
        FAIL() << "a missing file is no content error";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_cause, CFileException::fileNotFound);
        EXPECT_EQ(e.m_strFileName, path);
        EXPECT_NE(e.GetErrorMessage().find(path), std::string::npos);
    }
}

TEST(CCsvFileException, MessagesNameTheFile)
{
    const struct {
        int cause;
        const char* name;
        const char* text;
    } cases[] = {
        {0, "a.csv", "No Error."},
        {1, "a.csv", "Can't read header data from file 'a.csv'."},
        {2, "/x/a.csv", "File '/x/a.csv' has invalid structure. "},
        {3, "a.csv", "Can't convert value(s) from file 'a.csv'. "},
        {1, "", "Can't read header data from file 'an unnamed file'."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const CCsvFileException e(c.cause, c.name);
        EXPECT_EQ(e.GetErrorMessage(), c.text);
        EXPECT_STREQ(e.what(), c.text);
        // A content fault has no operating system error behind it, hence -1.
        EXPECT_EQ(e.m_lOsError, -1);
    }
    const CCsvFileException e(2, "a.csv");
    // Eight bytes hold seven characters and the terminating null, so the message is cut after
    // "File 'a" and the call still returns true.
    char small[8];
    EXPECT_TRUE(e.GetErrorMessage(small, sizeof small));
    EXPECT_STREQ(small, "File 'a");
}

// Typed columns written and read back under a decimal-comma locale: the
// file keeps the US-English forms.
TEST(CCsvFile, TypedValuesRoundTripWhateverTheLocale)
{
    // In this locale the C library formats 1.5 as "1,5", whose comma would also split the field in
    // two, so the writer must not depend on it.
    CGermanLocale german;
    ASSERT_TRUE(german.active) << "the de_DE.UTF-8 locale is missing: run scripts/install-deps";
    test::CTempDir dir;
    const std::string path = dir.File("out.csv");
    CTestCsv csv({"Note", "Flag", "Real", "Texts", "Bytes", "When", "Name"},
                 {VT_BSTR, VT_BOOL, VT_R8, VT_ARRAY | VT_BSTR, VT_ARRAY | VT_UI1, VT_DATE, VT_BSTR});
    csv.Open(path, CStdioFileEx::modeCreate | CStdioFileEx::modeReadWrite);
    // The entries count from 1, and a new file gets its columns in the declared order.
    EXPECT_EQ(csv.HeaderMap(), (CCsvFile::CHeaderMap{1, 2, 3, 4, 5, 6, 7}));

    CCsvFile::CValues values(7);
    // Note stays empty (a NULL column): an empty field without quotes.
    values[1] = true;
    values[2] = 1.5;
    {
        SAFEARRAY* texts = SafeArrayCreateVector(VT_BSTR, 0, 2);
        LONG i = 0;
        CComBSTR a(u"a"), its(u"it's");
        // SafeArrayPutElement takes the BSTR itself, not its address, and stores a copy, so a and
        // its still free their own strings.
        SafeArrayPutElement(texts, &i, a.m_str);
        i = 1;
        SafeArrayPutElement(texts, &i, its.m_str);
        // Setting type and pointer hands the array to the variant, which destroys it along with
        // the value. That is why no SafeArrayDestroy follows.
        values[3].vt = VT_ARRAY | VT_BSTR;
        values[3].parray = texts;
        SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 3);
        const BYTE b[] = {1, 2, 255};
        // Unlike a BSTR, a byte is passed by its address. The cast is needed because the parameter
        // isn't const, though the call just reads from it.
        for (LONG k = 0; k < 3; ++k) SafeArrayPutElement(bytes, &k, const_cast<BYTE*>(&b[k]));
        values[4].vt = VT_ARRAY | VT_UI1;
        values[4].parray = bytes;
    }
    // The whole part counts days from 12/30/1899, and 45322 of them lead to 1/31/2024. The
    // fraction times 86400 is 10925 seconds, which is 3 hours, 2 minutes and 5 seconds.
    values[5] = CComVariant(45322.12644675926, VT_DATE); // 1/31/2024 3:02:05 AM
    values[6] = u"say \"hi\", then go";
    EXPECT_EQ(csv.WriteRecord(values), 7);
    values[1] = false;
    values[2] = -0.25;
    EXPECT_EQ(csv.WriteRecord(values), 7);
    csv.Close();

    const std::string header = "\"Note\",\"Flag\",\"Real\",\"Texts\",\"Bytes\",\"When\",\"Name\"\r\n";
    // A text array is quoted twice: its elements in single quotes, joined by semicolons, and then
    // the whole field in double quotes. Numbers, flags, bytes and dates go without quotes, and the
    // flag is written as 1 or 0.
    EXPECT_EQ(ReadFile(path),
              header + ",1,1.5,\"'a';'it''s'\",1;2;255,1/31/2024 3:02:05 AM,\"say \"\"hi\"\", then go\"\r\n"
                       ",0,-0.25,\"'a';'it''s'\",1;2;255,1/31/2024 3:02:05 AM,\"say \"\"hi\"\", then go\"\r\n");

    csv.Open(path, CStdioFileEx::modeRead);
    // Counting comes back to the first record, so the reads below start from there.
    EXPECT_EQ(csv.CountRecords(), 2u);
    CCsvFile::CValues read;
    ASSERT_EQ(csv.ReadRecord(read), 7);
    // Text expects a VT_BSTR, so the value written as VT_EMPTY comes back as an empty text and not
    // as VT_EMPTY.
    EXPECT_EQ(Text(read[0]), "");
    ASSERT_EQ(read[1].vt, VT_BOOL);
    EXPECT_EQ(read[1].boolVal, VARIANT_TRUE);
    ASSERT_EQ(read[2].vt, VT_R8);
    EXPECT_EQ(read[2].dblVal, 1.5);
    const auto texts = Elements(read[3]);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(Text(texts[0]), "a");
    EXPECT_EQ(Text(texts[1]), "it's");
    const auto bytes = Elements(read[4]);
    ASSERT_EQ(bytes.size(), 3u);
    EXPECT_EQ(bytes[2].bVal, 255);
    ASSERT_EQ(read[5].vt, VT_DATE);
    // The constant is a rounded fraction, while the value read is computed from whole seconds, so
    // the two are compared with a tolerance of under a millisecond.
    EXPECT_NEAR(read[5].date, 45322.12644675926, 1e-9);
    EXPECT_EQ(Text(read[6]), "say \"hi\", then go");
    ASSERT_EQ(csv.ReadRecord(read), 7);
    EXPECT_EQ(read[1].boolVal, VARIANT_FALSE);
    EXPECT_EQ(read[2].dblVal, -0.25);
    EXPECT_EQ(csv.ReadRecord(read), 0);
}

// ParseValue and FormatValue work without an open file, so the texts are tried directly and
// formatted back for comparing.
TEST(CCsvFile, ParsesArrayAndScalarTexts)
{
    CTestCsv csv({"A"}, {VT_BSTR});
    // A delimiter at the end adds no element, so "1;2;255;" has three. An empty text is an array
    // without elements but no valid number. 255 is the largest byte, so 256 fails as a value,
    // whereas a quote out of place is a fault of syntax.
    const struct {
        const char* text;
        VARTYPE type;
        std::vector<std::string> elements; // formatted back
        int failure;                       // 0, 2 (syntax) or 3 (value)
    } cases[] = {
        {"'a';'it''s'", VT_ARRAY | VT_BSTR, {"a", "it's"}, 0},
        {"a';'b'", VT_ARRAY | VT_BSTR, {"a", "b"}, 0},
        {"x;y", VT_ARRAY | VT_BSTR, {"x", "y"}, 0},
        {"1;2;255;", VT_ARRAY | VT_UI1, {"1", "2", "255"}, 0},
        {"", VT_ARRAY | VT_UI1, {}, 0},
        {"1;256", VT_ARRAY | VT_UI1, {}, 3},
        {"1;x", VT_ARRAY | VT_I4, {}, 3},
        {"'a;'b'", VT_ARRAY | VT_BSTR, {}, 2},
        {"1.5", VT_R8, {"1.5"}, 0},
        {"1,5", VT_R8, {"15"}, 0}, // a US-English thousands separator
        {"abc", VT_I4, {}, 3},
        {"", VT_I4, {}, 3},
        {"1", VT_BOOL, {"1"}, 0},
        {"0", VT_BOOL, {"0"}, 0},
    };
    // A German reading of "1,5" would be 1.5, so the expected 15 shows that the locale has no say
    // in parsing.
    CGermanLocale german;
    ASSERT_TRUE(german.active);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CComVariant value;
        int failure = 0;
        try {
            csv.ParseValue(c.text, c.type, value);
        } catch (const COleException&) {
            // ParseValue lets a failed conversion out as COleException. ReadRecord reports the
            // same kind of fault as CCsvFileException with cause 3, as BadValueInARecordIsCause3
            // shows, so it is counted as 3 here.
            failure = 3;
        } catch (const CCsvFileException& e) {
            failure = e.m_cause;
        }
        ASSERT_EQ(failure, c.failure);
        if (failure != 0) continue;
        std::vector<std::string> formatted;
        if ((c.type & VT_ARRAY) == 0) {
            EXPECT_EQ(value.vt, c.type);
            formatted.push_back(csv.FormatValue(value));
        } else {
            // Elements are formatted one by one as plain values, so the texts show none of the
            // single quotes that an array field has.
            for (const auto& e : Elements(value)) formatted.push_back(csv.FormatValue(e));
        }
        EXPECT_EQ(formatted, c.elements);
    }
}

TEST(CCsvFile, BadValueInARecordIsCause3)
{
    test::CTempDir dir;
    const std::string path = dir.File("in.csv");
    WriteFile(path, "\"Name\",\"Real\"\r\na,1.5\r\nb,x\r\n");
    CTestCsv csv({"Name", "Real"}, {VT_BSTR, VT_R8});
    csv.Open(path, CStdioFileEx::modeRead);
    CCsvFile::CValues values;
    // The first record has to be read without trouble, which shows that values are converted
    // record by record and not when the file is opened.
    EXPECT_EQ(csv.ReadRecord(values), 2);
    try {
        csv.ReadRecord(values);
        FAIL() << "read x as a number";
    } catch (const CCsvFileException& e) {
        EXPECT_EQ(e.m_cause, 3);
        EXPECT_EQ(e.GetErrorMessage(), "Can't convert value(s) from file '" + path + "'. ");
    }
}

TEST(CCsvFile, CountRecordsRewindsToTheFirstRecord)
{
    test::CTempDir dir;
    const std::string path = dir.File("in.csv");
    WriteFile(path, "\"Name\",\"Description\",\"Value\"\r\n\"two\r\nlines\",b,c\r\nd,e,f\r\n");
    CTestCsv csv = TextColumns();
    csv.Open(path, CStdioFileEx::modeRead);
    // The first record spans two lines of the file, so a count of lines would give 3.
    EXPECT_EQ(csv.CountRecords(), 2u);
    CCsvFile::CValues values;
    ASSERT_EQ(csv.ReadRecord(values), 3);
    EXPECT_EQ(Text(values[0]), "two\nlines");
    // Counting from the second record counts the rest only.
    EXPECT_EQ(csv.CountRecords(), 1u);
    // The count began at the second record, yet the position afterwards is the first record again
    // and not the place where counting started. A caller can't count in the middle of reading and
    // then carry on.
    ASSERT_EQ(csv.ReadRecord(values), 3);
    EXPECT_EQ(Text(values[0]), "two\nlines");
}

TEST(CCsvFile, PromptsThroughTheSeamAndCreatesWithHeader)
{
    test::CTempDir dir;
    CScriptedUI ui;
    CTestCsv csv = TextColumns();
    std::string name = "start.csv";
    // No answer is set yet, so the dialog is cancelled: the call returns false and the name stays
    // as proposed. True asks for the open dialog, which also offers all files; false asks for the
    // save dialog.
    EXPECT_FALSE(csv.OpenWithPrompt(name, true));
    EXPECT_EQ(name, "start.csv");
    EXPECT_EQ(ui.shownPath, "start.csv");
    EXPECT_EQ(ui.shownFilters,
              (std::vector<std::string>{"Text files (*.csv)|csv", "Text files (*.txt)|txt", "All files (*.*)|*"}));

    ui.shownFilters.clear();
    ui.answer = dir.File("new.csv");
    ASSERT_TRUE(csv.OpenWithPrompt(name, false));
    EXPECT_EQ(name, dir.File("new.csv"));
    EXPECT_EQ(ui.defaultExtension, "csv");
    EXPECT_EQ(ui.shownFilters, (std::vector<std::string>{"Text files (*.csv)|csv", "Text files (*.txt)|txt"}));
    CCsvFile::CValues values(3);
    // The other two values stay VT_EMPTY and are written as empty fields without quotes, so the
    // line ends in two commas.
    values[0] = u"x";
    EXPECT_EQ(csv.WriteRecord(values), 3);
    csv.Close();
    EXPECT_EQ(ReadFile(name), "\"Name\",\"Description\",\"Value\"\r\n\"x\",,\r\n");

    // Saving over an existing file starts it afresh.
    ASSERT_TRUE(csv.OpenWithPrompt(name, false));
    csv.Close();
    EXPECT_EQ(ReadFile(name), "\"Name\",\"Description\",\"Value\"\r\n");
}

TEST(CCsvFile, SecondFileAppendsAfterItsHeader)
{
    test::CTempDir dir;
    const std::string path = dir.File("errors.csv");
    CTestCsv csv = TextColumns();
    CStdioFileEx second;
    CCsvFile::CHeaderMap map;
    // This form of Open works on a file and a map of the caller's, while csv lends its columns and
    // has no file open itself. The modes create a missing file but keep the content of an existing
    // one.
    csv.Open(second, path, CStdioFileEx::modeCreate | CStdioFileEx::modeNoTruncate | CStdioFileEx::modeReadWrite, map);
    CCsvFile::CValues values(3);
    values[2] = u"v";
    std::string line;
    EXPECT_EQ(csv.FormatFields(line, values, path, map), 3);
    // FormatFields leaves out the line end, so the caller adds it.
    second.WriteString(line + "\r\n");
    second.Close();
    // Opened again without truncation: the header is not written twice.
    csv.Open(second, path, CStdioFileEx::modeCreate | CStdioFileEx::modeNoTruncate | CStdioFileEx::modeReadWrite, map);
    // The line has to land behind the first one, so Open must leave the position at the end of an
    // existing file.
    second.WriteString(line + "\r\n");
    second.Close();
    EXPECT_EQ(ReadFile(path), "\"Name\",\"Description\",\"Value\"\r\n,,\"v\"\r\n,,\"v\"\r\n");
}

// A full disk is reported, not taken for a written file.
TEST(CCsvFile, FullDiskIsAFileError)
{
    CTestCsv csv = TextColumns();
    try {
        // Linux lets this device be opened, but writing to it fails as if the disk were full.
        csv.Open("/dev/full", CStdioFileEx::modeCreate | CStdioFileEx::modeReadWrite);
        CCsvFile::CValues values(3);
        values[0] = u"x";
        csv.WriteRecord(values);
        // Buffered output may reach the device as late as here, so the try block spans all calls
        // from Open to Close and doesn't say which of them throws.
        csv.Close();
        FAIL() << "wrote to a full disk";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_cause, CFileException::diskFull);
        EXPECT_EQ(e.m_strFileName, "/dev/full");
    }
    // A failed write or close must not leave the file open.
    EXPECT_FALSE(csv.File().IsOpen());
}

TEST(CCsvFile, ClosedFileIsAFileError)
{
    CTestCsv csv = TextColumns();
    CCsvFile::CValues values(3);
    EXPECT_THROW(csv.ReadRecord(values), CFileException);
    EXPECT_THROW(csv.WriteRecord(values), CFileException);
    EXPECT_THROW(csv.CountRecords(), CFileException);
    // Close without an open file does nothing, so callers may close without asking first.
    EXPECT_NO_THROW(csv.Close());
}
