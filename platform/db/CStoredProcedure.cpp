/*
 * Keeps named SQL statements in a table of the database and turns an EXECUTE text into a compiled
 * statement with its arguments bound. Create checks the names, makes the table when needed,
 * compiles the statement as a test and then stores its text. A call must first pass IsCall, since
 * the parser skips the keyword without looking at it. PrepareCall then parses the arguments, looks
 * up the procedure, compiles its text again and binds the arguments. Arguments belong to
 * parameters by their position in the stored list, but are bound by name.
 */
#include "platform/db/CStoredProcedure.h"

#include <cctype>
#include <charconv>

#include "platform/db/CSession.h"
#include "platform/db/OleDb.h"
#include "platform/win/WinString.h"

namespace db {

namespace {

// The character functions take unsigned char values because a negative char, as in UTF-8 text
// beyond ASCII, is undefined for them.
bool IsIdentStart(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool IsIdentChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}
bool IsBlank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// A name that passes can stand behind a colon in SQL without quoting and holds no comma, so a
// joined list splits back into the same names. p_1 passes; 1p and the empty name do not.
bool IsIdentifier(std::string_view s)
{
    if (s.empty() || !IsIdentStart(s[0])) return false;
    for (char c : s)
        if (!IsIdentChar(c)) return false;
    return true;
}

// The result points into the caller's text, which must outlive it.
std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Empty items are kept as empty names: "a,,b" gives three, and Create then refuses the middle one.
// "a, b" gives a and b.
std::vector<std::string> SplitNames(std::string_view list)
{
    std::vector<std::string> names;
    // Without this test an empty list would yield one empty name instead of no parameters.
    if (TrimBlanks(list).empty()) return names;
    for (;;) {
        size_t comma = list.find(',');
        names.emplace_back(TrimBlanks(list.substr(0, comma)));
        if (comma == std::string_view::npos) return names;
        list.remove_prefix(comma + 1);
    }
}

// Reads a call from left to right with one position, m_pos, for example EXECUTE AddItem 5,
// 'it''s', NULL. It holds a view, so the text must outlive the parser, and an object is good for
// one Parse because the position is not set back.
class CCallParser {
public:
    explicit CCallParser(std::string_view text) : m_text(text) {}

    bool Parse(std::string& name, std::vector<CDbValue>& args, std::string& error)
    {
        SkipBlanks();
        m_pos += 7; // "EXECUTE", checked by IsCall
        SkipBlanks();
        if (!ParseName(name)) {
            error = "EXECUTE needs the name of a stored procedure";
            return false;
        }
        SkipBlanks();
        // A name without arguments is a complete call.
        if (!AtEnd()) {
            for (;;) {
                CDbValue value;
                // A comma promises another argument, so "EXECUTE p 1," fails here, naming argument
                // 2.
                if (!ParseLiteral(value)) {
                    error = "argument " + std::to_string(args.size() + 1) + " of EXECUTE " + name +
                            " is not a number, a quoted text or NULL";
                    return false;
                }
                args.push_back(std::move(value));
                SkipBlanks();
                if (AtEnd()) break;
                // AtEnd has just returned false, so m_pos is inside the text and may be read.
                if (m_text[m_pos] != ',') {
                    error = "arguments of EXECUTE " + name + " must be separated by commas";
                    return false;
                }
                ++m_pos;
                SkipBlanks();
            }
        }
        return true;
    }

private:
    void SkipBlanks()
    {
        while (m_pos < m_text.size() && IsBlank(m_text[m_pos])) ++m_pos;
    }
    // The end of the text, or one ";" followed by blanks only.
    bool AtEnd()
    {
        if (m_pos == m_text.size()) return true;
        if (m_text[m_pos] != ';') return false;
        // Text after the semicolon means this is not the end. The semicolon then stands where an
        // argument or comma is expected, so a second statement makes the call fail.
        return TrimBlanks(m_text.substr(m_pos + 1)).empty();
    }
    bool ParseName(std::string& name)
    {
        size_t start = m_pos;
        if (m_pos < m_text.size() && m_text[m_pos] == '[') {
            size_t close = m_text.find(']', m_pos);
            if (close == std::string_view::npos) return false;
            // Brackets are dropped but do not widen the rule for names: [AddItem] passes, [Add
            // Item] is refused.
            name = m_text.substr(m_pos + 1, close - m_pos - 1);
            m_pos = close + 1;
            return IsIdentifier(name);
        }
        while (m_pos < m_text.size() && IsIdentChar(m_text[m_pos])) ++m_pos;
        name = m_text.substr(start, m_pos - start);
        return IsIdentifier(name);
    }
    // Tries NULL, then a quoted text, then a number. m_pos moves only when a value was read; i
    // counts from the start of rest.
    bool ParseLiteral(CDbValue& value)
    {
        std::string_view rest = m_text.substr(m_pos);
        // The character after the word is checked so that NULLABLE is not read as NULL followed by
        // leftover text.
        if (rest.size() >= 4 && win::EqualNoCase(rest.substr(0, 4), "NULL") &&
            (rest.size() == 4 || !IsIdentChar(rest[4]))) {
            m_pos += 4;
            value = CDbValue::Null();
            return true;
        }
        if (!rest.empty() && rest[0] == '\'') {
            std::string text;
            // Two quotes in a row stand for one and a single quote ends the text. For 'it''s' the
            // closing quote is at i = 6, the value is it's and m_pos moves by 7.
            for (size_t i = 1; i < rest.size(); ++i) {
                if (rest[i] != '\'') {
                    text += rest[i];
                } else if (i + 1 < rest.size() && rest[i + 1] == '\'') {
                    text += '\'';
                    ++i;
                } else {
                    m_pos += i + 1;
                    value = CDbValue::Text(win::Utf8ToUtf16(text));
                    return true;
                }
            }
            // The text ran out before a closing quote.
            return false;
        }
        // [+-]digits[.digits][(e|E)[+-]digits]
        size_t i = 0;
        if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
        size_t digits = i;
        while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) ++i;
        // A digit must follow the optional sign, so .5 is refused, as 5. is by the fraction check
        // below.
        if (i == digits) return false;
        bool real = false;
        if (i < rest.size() && rest[i] == '.') {
            real = true;
            size_t fraction = ++i;
            while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) ++i;
            if (i == fraction) return false;
        }
        if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
            real = true;
            ++i;
            if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
            size_t exponent = i;
            while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) ++i;
            if (i == exponent) return false;
        }
        // Keeps 12abc from being taken as 12.
        if (i < rest.size() && IsIdentChar(rest[i])) return false;
        // from_chars accepts a minus but not a plus, so a plus is cut off: +12 has i = 3 and
        // leaves the two characters 12. m_pos still moves by 3.
        std::string_view number = rest.substr(rest[0] == '+' ? 1 : 0, i - (rest[0] == '+' ? 1 : 0));
        if (real) {
            double d = 0;
            auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), d);
            if (ec != std::errc() || end != number.data() + number.size()) return false;
            value = CDbValue::Double(d);
        } else {
            LONGLONG n = 0;
            // A whole number beyond 64 bits is refused, not turned into a double:
            // 9223372036854775807 is the largest accepted.
            auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
            if (ec != std::errc() || end != number.data() + number.size()) return false;
            value = CDbValue::Integer(n);
        }
        m_pos += i;
        return true;
    }

    std::string_view m_text;
    size_t m_pos = 0;
};

// Prepares one statement and checks that it names exactly the parameters.
int PrepareStored(CSqliteConnection& connection, const std::string& sql, const std::vector<std::string>& parameters,
                  sqlite::CSqliteStatement& stmt, std::string& error)
{
    const char* tail = nullptr;
    // tail is set to the text behind the first statement, since SQLite compiles only one at a
    // time.
    int rc = stmt.Prepare(connection.Handle(), sql, &tail);
    if (rc != SQLITE_OK) {
        error = sqlite3_errmsg(connection.Handle());
        return rc;
    }
    // Empty text or a lone comment compiles without error but gives no statement. A closing
    // semicolon belongs to the statement and does not count as leftover.
    if (!stmt.Handle() || !TrimBlanks(std::string_view(tail)).empty()) {
        error = "a stored procedure holds exactly one statement";
        return SQLITE_ERROR;
    }
    // SQLite counts a repeated name once. For distinct names, an equal count together with finding
    // each name below shows that the statement has no other parameters.
    if (sqlite3_bind_parameter_count(stmt.Handle()) != int(parameters.size())) {
        error = "the statement's parameters differ from the procedure's parameters";
        return SQLITE_ERROR;
    }
    for (const std::string& name : parameters)
        if (sqlite3_bind_parameter_index(stmt.Handle(), (":" + name).c_str()) == 0) {
            error = "the statement does not use the parameter :" + name;
            return SQLITE_ERROR;
        }
    return SQLITE_OK;
}

} // namespace

bool CStoredProcedure::IsCall(std::string_view text)
{
    // Once trimmed, a bare EXECUTE has 7 characters and is no call. The length test also guards
    // the reading of text[7], which must be blank so that EXECUTED does not match.
    text = TrimBlanks(text);
    return text.size() > 7 && win::EqualNoCase(text.substr(0, 7), "EXECUTE") && IsBlank(text[7]);
}

HRESULT CStoredProcedure::Create(CSqliteConnection& connection, const std::string& name,
                                 const std::string& parameterNames, const std::string& statement, std::string& error)
{
    if (!IsIdentifier(name)) {
        error = "'" + name + "' is not a valid procedure name";
        return E_INVALIDARG;
    }
    std::vector<std::string> parameters = SplitNames(parameterNames);
    for (const std::string& p : parameters)
        if (!IsIdentifier(p)) {
            error = "'" + p + "' is not a valid parameter name";
            return E_INVALIDARG;
        }
    std::string table = win::Utf16ToUtf8(kProceduresTable);
    // This runs before the statement is checked, so a refused procedure can leave the table
    // behind, empty. The NOCASE key makes AddItem and ADDITEM the same name.
    int rc = connection.Exec(("CREATE TABLE IF NOT EXISTS " + table +
                              " (Name TEXT NOT NULL COLLATE NOCASE PRIMARY KEY, Parameters TEXT NOT NULL,"
                              " Statement TEXT NOT NULL) STRICT")
                                 .c_str());
    if (rc != SQLITE_OK) {
        error = sqlite3_errmsg(connection.Handle());
        return SqliteResultToHResult(rc, error.c_str());
    }
    sqlite::CSqliteStatement stmt;
    // Compiled as a test and never stepped. The tables it names must already exist, or SQLite
    // refuses it here.
    rc = PrepareStored(connection, statement, parameters, stmt, error);
    if (rc != SQLITE_OK) {
        error = "procedure " + name + ": " + error;
        return DB_E_ERRORSINCOMMAND;
    }
    sqlite::CSqliteStatement insert;
    rc = insert.Prepare(connection.Handle(),
                        "INSERT INTO " + table + " (Name, Parameters, Statement) VALUES (?1, ?2, ?3)");
    std::string joined;
    // Joins the trimmed names again, so " a , b " is stored as "a,b".
    for (const std::string& p : parameters) joined += (joined.empty() ? "" : ",") + p;
    if (rc == SQLITE_OK) rc = sqlite3_bind_text(insert.Handle(), 1, name.c_str(), -1, SQLITE_TRANSIENT);
    if (rc == SQLITE_OK) rc = sqlite3_bind_text(insert.Handle(), 2, joined.c_str(), -1, SQLITE_TRANSIENT);
    if (rc == SQLITE_OK) rc = sqlite3_bind_text(insert.Handle(), 3, statement.c_str(), -1, SQLITE_TRANSIENT);
    if (rc == SQLITE_OK) rc = sqlite3_step(insert.Handle());
    if (rc == SQLITE_DONE) return S_OK;
    // Extended codes carry the primary code in the low byte: a primary key conflict is 1555, and
    // 1555 & 0xff is 19, SQLITE_CONSTRAINT.
    if ((rc & 0xff) == SQLITE_CONSTRAINT) {
        error = "a procedure named " + name + " exists already";
        return DB_E_DUPLICATETABLEID;
    }
    error = sqlite3_errmsg(connection.Handle());
    return SqliteResultToHResult(rc, error.c_str());
}

HRESULT CStoredProcedure::PrepareCall(CSqliteConnection& connection, std::string_view call,
                                      sqlite::CSqliteStatement& stmt, std::string& statementText, std::string& error,
                                      int& nativeError)
{
    // Stays 0 when the call text, the procedure name or the number of arguments is at fault; the
    // later failures set it to the SQLite code.
    nativeError = 0;
    std::string name;
    std::vector<CDbValue> args;
    if (!CCallParser(call).Parse(name, args, error)) return DB_E_ERRORSINCOMMAND;

    sqlite::CSqliteStatement lookup;
    int rc = lookup.Prepare(connection.Handle(), "SELECT Parameters, Statement FROM " +
                                                     win::Utf16ToUtf8(kProceduresTable) + " WHERE Name = ?1");
    if (rc == SQLITE_OK) rc = sqlite3_bind_text(lookup.Handle(), 1, name.c_str(), -1, SQLITE_TRANSIENT);
    if (rc == SQLITE_OK) rc = sqlite3_step(lookup.Handle());
    if (rc != SQLITE_ROW) {
        // A missing table gives only the general SQLITE_ERROR, so the message is examined. A
        // database in which nothing was ever stored thus reports an unknown procedure, not an SQL
        // error.
        if (rc == SQLITE_DONE || std::string_view(sqlite3_errmsg(connection.Handle())).starts_with("no such table")) {
            error = "no stored procedure named " + name;
            return DB_E_NOTFOUND;
        }
        error = sqlite3_errmsg(connection.Handle());
        nativeError = rc;
        return SqliteResultToHResult(rc, error.c_str());
    }
    std::vector<std::string> parameters =
        SplitNames(reinterpret_cast<const char*>(sqlite3_column_text(lookup.Handle(), 0)));
    // The column's memory belongs to lookup, so the text is copied for the caller. The table
    // declares both columns NOT NULL, which keeps the pointers from being null.
    statementText = reinterpret_cast<const char*>(sqlite3_column_text(lookup.Handle(), 1));
    if (args.size() != parameters.size()) {
        error = "procedure " + name + " takes " + std::to_string(parameters.size()) + " argument(s), " +
                std::to_string(args.size()) + " given";
        return DB_E_PARAMNOTOPTIONAL;
    }
    // The checks are repeated because the schema may have changed since the procedure was stored.
    rc = PrepareStored(connection, statementText, parameters, stmt, error);
    // SQLite numbers parameters as they appear in the statement, not in the stored list. With the
    // list a,b and UPDATE t SET x = :b WHERE id = :a, :b has index 1 and :a index 2, so args[0]
    // goes to index 2.
    for (size_t i = 0; rc == SQLITE_OK && i < parameters.size(); ++i)
        rc = BindValue(stmt.Handle(), sqlite3_bind_parameter_index(stmt.Handle(), (":" + parameters[i]).c_str()),
                       args[i]);
    if (rc != SQLITE_OK) {
        // PrepareStored fills error itself; it is empty only when a bind failed, and SQLite's
        // message is used then.
        error = "procedure " + name + ": " + (error.empty() ? sqlite3_errmsg(connection.Handle()) : error);
        nativeError = rc;
        return SqliteResultToHResult(rc, error.c_str());
    }
    return S_OK;
}

} // namespace db
