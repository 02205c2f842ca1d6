// The registrar-script interpreter: replaceable values, a parser that reads
// the whole script into a tree, and the register / unregister walks over
// platform/registry.
#include "platform/com/Registrar.h"

#include <optional>

#include "platform/com/runtime/RegKey.h"
#include "platform/win/WinString.h"

namespace {

// A value in the form RegSetValueExW takes: the bytes are complete, with the terminator included
// for strings.
struct RegValue {
    DWORD type = REG_SZ;
    std::vector<BYTE> data;
};

// One key of the script with everything below it. The vectors keep the order of the script, and
// both walks follow that order.
struct RegNode {
    // NoRemove keeps the key itself at unregistration, though its named values and children are
    // still handled. ForceRemove deletes the whole tree before registering and again when
    // unregistering. Delete removes a tree at registration and does nothing at unregistration.
    enum class Flag { None, NoRemove, ForceRemove, Delete };
    std::u16string name;
    Flag flag = Flag::None;
    // Empty when the script gives no "=" after the key name; RegisterNode then leaves the key's
    // default value alone, which differs from writing an empty string.
    std::optional<RegValue> defaultValue;
    std::vector<std::pair<std::u16string, RegValue>> values;
    std::vector<RegNode> children;
};

struct RegRoot {
    // One of the predefined keys, so nobody closes it.
    HKEY root;
    std::vector<RegNode> children;
};

// ---- Tokens ----------------------------------------------------------------------

struct Token {
    // Text in quotes stays a String even if it reads "{" or "=", so such characters can be used in
    // names and data.
    enum class Kind { Word, String, LBrace, RBrace, Equals };
    Kind kind;
    std::u16string text;
};

bool IsSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// As the registrar reads them: words end at white space (so that a bare
// "{...}" GUID is one word), quoted strings at their closing quote; a word
// "{", "}" or "=" is punctuation.
bool Tokenize(std::u16string_view text, std::vector<Token>& tokens)
{
    // For example, A = s 'it''s' gives the Word A, Equals, the Word s and the String it's.
    size_t i = 0;
    while (i < text.size()) {
        if (IsSpace(text[i])) {
            ++i;
        } else if (text[i] == u'\'') {
            std::u16string s;
            ++i;
            for (;;) {
                if (i >= text.size()) return false; // unterminated string
                if (text[i] == u'\'') {
                    // Two quotes in a row stand for one quote inside the string, the form that
                    // EscapeSingleQuotes produces.
                    if (i + 1 < text.size() && text[i + 1] == u'\'') {
                        s += u'\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                s += text[i++];
            }
            tokens.push_back({Token::Kind::String, std::move(s)});
        } else {
            // A quote ends a word as well, so s'x' is read as the word s and the string x. The
            // first character is neither space nor quote, so each pass moves forward.
            size_t start = i;
            while (i < text.size() && !IsSpace(text[i]) && text[i] != u'\'') ++i;
            std::u16string word(text.substr(start, i - start));
            // Punctuation has to stand alone: "A={" without spaces is one ordinary word, which is
            // why scripts put white space around braces and equals signs.
            Token::Kind kind = word == u"{"   ? Token::Kind::LBrace
                               : word == u"}" ? Token::Kind::RBrace
                               : word == u"=" ? Token::Kind::Equals
                                              : Token::Kind::Word;
            tokens.push_back({kind, std::move(word)});
        }
    }
    return true;
}

// ---- Parser ----------------------------------------------------------------------

class CScriptParser {
public:
    // A recursive-descent parser: Parse handles the roots, ParseBody calls itself for each nested
    // brace, and the small helpers move m_pos through the tokens. It touches no registry key.
    explicit CScriptParser(std::vector<Token> tokens) : m_tokens(std::move(tokens)) {}

    // On false, roots may hold the part read so far; Apply drops it and uses a tree only when the
    // whole script was read.
    bool Parse(std::vector<RegRoot>& roots)
    {
        while (m_pos < m_tokens.size()) {
            const Token& t = m_tokens[m_pos++];
            if (t.kind != Token::Kind::Word) return false;
            RegRoot root{RootKey(t.text), {}};
            if (root.root == nullptr) return false;
            if (!Expect(Token::Kind::LBrace) || !ParseBody(root.children, nullptr)) return false;
            roots.push_back(std::move(root));
        }
        return true;
    }

private:
    static HKEY RootKey(const std::u16string& name)
    {
        if (win::EqualNoCase(name, u"HKCR") || win::EqualNoCase(name, u"HKEY_CLASSES_ROOT")) return HKEY_CLASSES_ROOT;
        if (win::EqualNoCase(name, u"HKCU") || win::EqualNoCase(name, u"HKEY_CURRENT_USER")) return HKEY_CURRENT_USER;
        if (win::EqualNoCase(name, u"HKLM") || win::EqualNoCase(name, u"HKEY_LOCAL_MACHINE")) return HKEY_LOCAL_MACHINE;
        // An unknown root name makes Parse fail.
        return nullptr;
    }

    // Moves on only when the kind matches, so a failed Expect costs nothing and also serves as the
    // test for optional parts such as "=" or a body.
    bool Expect(Token::Kind kind)
    {
        if (m_pos >= m_tokens.size() || m_tokens[m_pos].kind != kind) return false;
        ++m_pos;
        return true;
    }
    bool Peek(Token::Kind kind) const { return m_pos < m_tokens.size() && m_tokens[m_pos].kind == kind; }
    // Keywords count only without quotes. A key that is really called Delete or val has to be
    // written in quotes.
    bool PeekKeyword(std::u16string_view word) const
    {
        return Peek(Token::Kind::Word) && win::EqualNoCase(m_tokens[m_pos].text, word);
    }

    bool Name(std::u16string& name)
    {
        if (!Peek(Token::Kind::Word) && !Peek(Token::Kind::String)) return false;
        name = m_tokens[m_pos++].text;
        // An empty quoted name ends the parse, so the registry walks get no key or value with an
        // empty name from a script.
        return !name.empty();
    }

    // "= type 'data'", the '=' already read.
    bool Value(RegValue& value)
    {
        // The type is a single letter outside quotes, in either case; the data has to be in quotes
        // even for numbers.
        if (!Peek(Token::Kind::Word) || m_tokens[m_pos].text.size() != 1) return false;
        char16_t type = win::AsciiLower(m_tokens[m_pos++].text[0]);
        if (!Peek(Token::Kind::String)) return false;
        const std::u16string& data = m_tokens[m_pos++].text;
        switch (type) {
        case u's':
        case u'e': {
            value.type = type == u's' ? REG_SZ : REG_EXPAND_SZ;
            auto bytes = reinterpret_cast<const BYTE*>(data.c_str());
            // The size counts the terminator: "ab" is stored as three characters, 6 bytes.
            value.data.assign(bytes, bytes + (data.size() + 1) * sizeof(char16_t));
            return true;
        }
        case u'd': {
            DWORD number = 0;
            if (!ParseNumber(data, number)) return false;
            value.type = REG_DWORD;
            // The number is stored in the machine's own byte order.
            auto bytes = reinterpret_cast<const BYTE*>(&number);
            value.data.assign(bytes, bytes + sizeof number);
            return true;
        }
        case u'b': {
            // Two digits make one byte, so "0aFF" gives 0x0A and 0xFF, and an odd count is
            // refused. Empty data is valid and gives a value of no bytes.
            if (data.size() % 2 != 0) return false;
            value.type = REG_BINARY;
            value.data.clear();
            for (size_t i = 0; i < data.size(); i += 2) {
                int hi = HexDigit(data[i]), lo = HexDigit(data[i + 1]);
                if (hi < 0 || lo < 0) return false;
                value.data.push_back(BYTE(hi * 16 + lo));
            }
            return true;
        }
        default: return false;
        }
    }

    static int HexDigit(char16_t c)
    {
        if (c >= u'0' && c <= u'9') return c - u'0';
        c = win::AsciiLower(c);
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        return -1;
    }

    // Decimal, or hex after 0x; must fit 32 bits.
    static bool ParseNumber(std::u16string_view text, DWORD& number)
    {
        unsigned base = 10;
        // The length test leaves a bare "0x" as decimal, where the x then fails as a digit. "0x1F"
        // has its prefix cut off and gives 31.
        if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
            base = 16;
            text.remove_prefix(2);
        }
        if (text.empty()) return false;
        uint64_t v = 0;
        for (char16_t c : text) {
            int d = HexDigit(c);
            // HexDigit accepts letters too, so the comparison with the base is what refuses "1F"
            // as a decimal number.
            if (d < 0 || unsigned(d) >= base) return false;
            v = v * base + unsigned(d);
            // Tested after every digit, so v is below 2^32 before each multiplication and the
            // 64-bit sum cannot overflow.
            if (v > 0xFFFFFFFFu) return false;
        }
        number = DWORD(v);
        return true;
    }

    // Items up to the closing brace; parent is null at a root (no values there).
    bool ParseBody(std::vector<RegNode>& children, RegNode* parent)
    {
        for (;;) {
            // The tokens ran out before the closing brace.
            if (m_pos >= m_tokens.size()) return false;
            if (Expect(Token::Kind::RBrace)) return true;
            // Tested before the flags and names, so an unquoted val starts a value of the
            // enclosing key and not a subkey.
            if (PeekKeyword(u"val")) {
                ++m_pos;
                std::u16string name;
                RegValue value;
                if (parent == nullptr || !Name(name) || !Expect(Token::Kind::Equals) || !Value(value)) return false;
                parent->values.emplace_back(std::move(name), std::move(value));
                continue;
            }
            // At most one flag word is taken before the name; the word after it is the name,
            // whatever it says.
            RegNode node;
            if (PeekKeyword(u"NoRemove")) {
                node.flag = RegNode::Flag::NoRemove;
                ++m_pos;
            } else if (PeekKeyword(u"ForceRemove")) {
                node.flag = RegNode::Flag::ForceRemove;
                ++m_pos;
            } else if (PeekKeyword(u"Delete")) {
                node.flag = RegNode::Flag::Delete;
                ++m_pos;
            }
            if (!Name(node.name)) return false;
            if (Expect(Token::Kind::Equals)) {
                RegValue value;
                if (!Value(value)) return false;
                node.defaultValue = std::move(value);
            }
            // The body is optional: without a brace Expect is false and the node simply has no
            // children. The node is a local that stays in place while its body is read, so its
            // address is good as parent until it is moved into children.
            if (Expect(Token::Kind::LBrace) && !ParseBody(node.children, &node)) return false;
            children.push_back(std::move(node));
        }
    }

    std::vector<Token> m_tokens;
    // Index of the next unread token.
    size_t m_pos = 0;
};

// ---- Register and unregister -------------------------------------------------------

LONG SetValue(HKEY key, LPCWSTR name, const RegValue& value)
{
    // A null name writes the key's default value.
    return RegSetValueExW(key, name, 0, value.type, value.data.data(), DWORD(value.data.size()));
}

LONG DeleteTreeIfPresent(HKEY parent, const std::u16string& name)
{
    LONG rc = RegDeleteTreeW(parent, name.c_str());
    // A tree that does not exist is as good as deleted; otherwise ForceRemove and Delete would
    // fail at the first registration on a clean registry.
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

// Writes the key, its default value, its named values and then its children, and returns at the
// first error. Nothing is undone here; Apply does that for the whole script.
LONG RegisterNode(HKEY parent, const RegNode& node)
{
    if (node.flag == RegNode::Flag::Delete) return DeleteTreeIfPresent(parent, node.name);
    if (node.flag == RegNode::Flag::ForceRemove) {
        LONG rc = DeleteTreeIfPresent(parent, node.name);
        if (rc != ERROR_SUCCESS) return rc;
    }
    CRegKey key;
    LONG rc = key.Create(parent, node.name);
    if (rc != ERROR_SUCCESS) return rc;
    if (node.defaultValue && (rc = SetValue(key, nullptr, *node.defaultValue)) != ERROR_SUCCESS) return rc;
    for (const auto& [name, value] : node.values)
        if ((rc = SetValue(key, name.c_str(), value)) != ERROR_SUCCESS) return rc;
    for (const RegNode& child : node.children)
        if ((rc = RegisterNode(key, child)) != ERROR_SUCCESS) return rc;
    return ERROR_SUCCESS;
}

// Best effort: a key or value already gone is no failure.
void UnregisterNode(HKEY parent, const RegNode& node)
{
    if (node.flag == RegNode::Flag::Delete) return;
    if (node.flag == RegNode::Flag::ForceRemove) {
        // Removes everything below the key, including what others added there.
        DeleteTreeIfPresent(parent, node.name);
        return;
    }
    CRegKey key;
    if (key.Open(parent, node.name, KEY_ALL_ACCESS) != ERROR_SUCCESS) return;
    for (const auto& value : node.values) RegDeleteValueW(key, value.first.c_str());
    // Children go before the key itself, so that the count of subkeys below shows only what
    // remains after them.
    for (const RegNode& child : node.children) UnregisterNode(key, child);
    if (node.flag == RegNode::Flag::NoRemove) return;
    // A key that still holds keys the script did not write stays.
    if (key.SubKeyCount() == 0) {
        // The handle is given up first because the key is then deleted by name through its parent.
        key.Close();
        RegDeleteKeyW(parent, node.name.c_str());
    }
}

} // namespace

// Prepares text for use inside a quoted string of a script: it's becomes it''s, which Tokenize
// reads back as it's. Percent signs are left as they are.
std::u16string EscapeSingleQuotes(std::u16string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        out += c;
        if (c == u'\'') out += u'\'';
    }
    return out;
}

HRESULT CRegObject::AddReplacement(LPCOLESTR key, LPCOLESTR item)
{
    // An empty name is refused because %% already means a percent sign. Names compare without
    // case, and adding one again replaces its value, so there is one entry per name.
    if (key == nullptr || item == nullptr || key[0] == 0) return E_INVALIDARG;
    for (auto& entry : m_replacements)
        if (win::EqualNoCase(entry.first, key)) {
            entry.second = item;
            return S_OK;
        }
    m_replacements.emplace_back(key, item);
    return S_OK;
}

HRESULT CRegObject::ClearReplacements()
{
    m_replacements.clear();
    return S_OK;
}

HRESULT CRegObject::StringRegister(LPCOLESTR script)
{
    return Apply(script, true);
}
HRESULT CRegObject::StringUnregister(LPCOLESTR script)
{
    return Apply(script, false);
}

// Works in stages: expand the replacements, split into tokens, parse, and only then walk the
// registry. A script with a syntax error or an unknown name therefore changes nothing.
HRESULT CRegObject::Apply(LPCOLESTR script, bool bRegister)
{
    if (script == nullptr) return E_INVALIDARG;
    // %NAME% -> its value, %% -> %.
    std::u16string text;
    for (LPCOLESTR p = script; *p; ++p) {
        if (*p != u'%') {
            text += *p;
            continue;
        }
        LPCOLESTR end = p + 1;
        while (*end && *end != u'%') ++end;
        // A percent sign without a partner fails the script; a literal one has to be doubled.
        if (*end == 0) return DISP_E_EXCEPTION;
        std::u16string_view name(p + 1, size_t(end - p - 1));
        if (name.empty()) {
            text += u'%';
        } else {
            const std::u16string* value = nullptr;
            for (const auto& entry : m_replacements)
                if (win::EqualNoCase(entry.first, name)) value = &entry.second;
            if (value == nullptr) return DISP_E_EXCEPTION;
            // The value goes in as it stands and is not searched for further % names. The tokens
            // are read afterwards, so a quote in the value counts as script syntax unless the
            // caller passed it through EscapeSingleQuotes.
            text += *value;
        }
        // Leaves p on the closing percent sign; the loop's own step then moves past it.
        p = end;
    }

    std::vector<Token> tokens;
    std::vector<RegRoot> roots;
    // The order matters: Tokenize must fill the tokens before they are moved into the parser, and
    // the short circuit keeps the parser from running on a bad token list.
    if (!Tokenize(text, tokens) || !CScriptParser(std::move(tokens)).Parse(roots)) return DISP_E_EXCEPTION;

    // UnregisterNode reports no errors, so unregistering a well-formed script succeeds even if
    // nothing was registered.
    if (!bRegister) {
        for (const RegRoot& root : roots)
            for (const RegNode& node : root.children) UnregisterNode(root.root, node);
        return S_OK;
    }
    for (const RegRoot& root : roots)
        for (const RegNode& node : root.children) {
            LONG rc = RegisterNode(root.root, node);
            if (rc != ERROR_SUCCESS) {
                // Take back what this script wrote before failing.
                for (const RegRoot& r : roots)
                    for (const RegNode& n : r.children) UnregisterNode(r.root, n);
                // The error returned is the one that stopped the registration, not the outcome of
                // the undo.
                return HRESULT_FROM_WIN32(DWORD(rc));
            }
        }
    return S_OK;
}
