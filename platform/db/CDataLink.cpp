/*
 * Reads, parses and writes data link files. Read takes the file from bytes to UTF-16 text, picks
 * out the one initialization line, passes it to ParseInitString and then resolves a relative
 * database path. ParseInitString clears both fields first and may fail after setting them, so they
 * count only when it succeeds. Write produces the same format and quotes the path where needed, so
 * that parsing gives back the same value.
 */
#include "platform/db/CDataLink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/win/ComErrors.h"
#include "platform/win/WinString.h"

namespace db {

namespace {

// Checked after each block read, so a huge file named by mistake is given up early instead of
// being loaded whole.
constexpr size_t kMaxDataLinkBytes = 64 * 1024;

// Returns a view into the caller's text. The carriage return is cut only at the back, where
// splitting a CRLF file at line feeds leaves it.
std::u16string_view Trim(std::u16string_view s)
{
    while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\t' || s.back() == u'\r')) s.remove_suffix(1);
    return s;
}

// Unquoted, a semicolon would end the value, a leading quote would open a quoted one, and blanks
// at either end would be trimmed away.
bool NeedsQuotes(std::u16string_view value)
{
    return value.find_first_of(u";\"'") != std::u16string_view::npos || value != Trim(value);
}

} // namespace

HRESULT CDataLink::ParseInitString(std::u16string_view text, std::string& error)
{
    provider.clear();
    dataSource.clear();
    bool seenProvider = false, seenDataSource = false, seenOther[3] = {};
    // Kept until the whole string is read, since Provider may come after the keyword.
    std::u16string unsupported; // the first keyword that our provider does not know
    static constexpr std::u16string_view kIgnored[3] = {u"User ID", u"Password", u"Persist Security Info"};
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eq = text.find(u'=', pos);
        size_t semi = text.find(u';', pos);
        // The next semicolon comes before any '=', or no '=' is left: this entry has no value.
        // Only a blank one is allowed, as between the semicolons of "A=1;;B=2".
        if (eq == std::u16string_view::npos || (semi != std::u16string_view::npos && semi < eq)) {
            if (Trim(text.substr(pos, semi == std::u16string_view::npos ? semi : semi - pos)).empty()) {
                pos = semi == std::u16string_view::npos ? text.size() : semi + 1;
                continue; // empty entry, e.g. a trailing ";"
            }
            error = "entry without '=' in the initialization string";
            return E_FAIL;
        }
        std::u16string_view key = Trim(text.substr(pos, eq - pos));
        if (key.empty()) {
            error = "entry without a keyword in the initialization string";
            return E_FAIL;
        }
        pos = eq + 1;
        while (pos < text.size() && (text[pos] == u' ' || text[pos] == u'\t')) ++pos;
        std::u16string value;
        if (pos < text.size() && (text[pos] == u'"' || text[pos] == u'\'')) {
            char16_t quote = text[pos++];
            for (;;) {
                if (pos >= text.size()) {
                    error = "unterminated quoted value in the initialization string";
                    return E_FAIL;
                }
                // A doubled quote stands for one quote character, a single one closes the value:
                // 'it''s' gives it's. The other kind of quote is plain text here.
                if (text[pos] == quote) {
                    if (pos + 1 < text.size() && text[pos + 1] == quote) {
                        value += quote;
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                value += text[pos++];
            }
            while (pos < text.size() && (text[pos] == u' ' || text[pos] == u'\t')) ++pos;
            if (pos < text.size() && text[pos] != u';') {
                error = "text after a quoted value in the initialization string";
                return E_FAIL;
            }
        } else {
            size_t end = text.find(u';', pos);
            value = Trim(text.substr(pos, end == std::u16string_view::npos ? end : end - pos));
            pos = end == std::u16string_view::npos ? text.size() : end;
        }
        // Both branches leave pos on the semicolon or at the end of the text.
        if (pos < text.size()) ++pos; // the ';'

        bool* seen = nullptr;
        if (win::EqualNoCase(key, u"Provider")) {
            seen = &seenProvider;
            provider = value;
        } else if (win::EqualNoCase(key, u"Data Source")) {
            seen = &seenDataSource;
            dataSource = value;
        } else {
            // The values of these keywords are dropped, but giving one twice is still an error.
            for (size_t i = 0; i < std::size(kIgnored); ++i)
                if (win::EqualNoCase(key, kIgnored[i])) seen = &seenOther[i];
            if (!seen) {
                if (unsupported.empty()) unsupported = key;
                continue;
            }
        }
        if (*seen) {
            error = "keyword '" + win::Utf16ToUtf8(key) + "' given twice in the initialization string";
            return E_FAIL;
        }
        *seen = true;
    }
    // Checked before the unsupported keyword, whose verdict depends on the provider's name. An
    // empty value counts as none.
    if (!seenProvider || provider.empty()) {
        error = "the initialization string names no provider";
        return E_FAIL;
    }
    // Another provider's keywords are not judged here: the data source
    // refuses that provider as not available.
    if (!unsupported.empty() && win::EqualNoCase(provider, kProviderName)) {
        error = "unsupported keyword '" + win::Utf16ToUtf8(unsupported) + "' in the initialization string";
        return E_FAIL;
    }
    if (!seenDataSource || dataSource.empty()) {
        error = "the initialization string names no data source";
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CDataLink::Read(std::u16string_view udlPath, std::string& error)
{
    std::string path = win::Utf16ToUtf8(udlPath);
    std::error_code ec;
    // The error_code overload reports failure by returning false instead of throwing. A folder is
    // refused here too.
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = "data link file '" + path + "' does not exist";
        return STG_E_FILENOTFOUND;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "can't open data link file '" + path + "'";
        return STG_E_ACCESSDENIED;
    }
    std::vector<unsigned char> bytes;
    char buffer[4096];
    // The last, shorter block sets the stream's fail state, so gcount decides whether its bytes
    // still count.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
        if (bytes.size() > kMaxDataLinkBytes) {
            error = "data link file '" + path + "' is too large";
            return E_FAIL;
        }
    }
    // The mark FF FE means low byte first. An odd length would make the loop below read past the
    // last byte.
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE || bytes.size() % 2 != 0) {
        error = "data link file '" + path + "' is not UTF-16 text with a byte-order mark";
        return E_FAIL;
    }
    std::u16string text;
    for (size_t i = 2; i < bytes.size(); i += 2) text += char16_t(bytes[i] | (bytes[i + 1] << 8));

    bool header = false;
    std::u16string_view initString;
    bool haveInit = false;
    std::u16string_view rest = text;
    while (!rest.empty()) {
        size_t nl = rest.find(u'\n');
        // Without a line feed, nl is npos and substr takes all that is left, so the last line
        // needs no line end.
        std::u16string_view line = Trim(rest.substr(0, nl));
        rest = nl == std::u16string_view::npos ? std::u16string_view() : rest.substr(nl + 1);
        if (line.empty()) continue;
        if (!header) {
            if (!win::EqualNoCase(line, u"[oledb]")) {
                error = "data link file '" + path + "' does not begin with [oledb]";
                return E_FAIL;
            }
            // Comment lines are accepted only from here on: one before [oledb] fails as a wrong
            // header.
            header = true;
        } else if (line.front() != u';') {
            if (haveInit) {
                error = "data link file '" + path + "' holds more than one initialization string";
                return E_FAIL;
            }
            // A view into text, which must stay unchanged until the string is parsed.
            initString = line;
            haveInit = true;
        }
    }
    if (!haveInit) {
        error = "data link file '" + path + "' holds no initialization string";
        return E_FAIL;
    }
    HRESULT hr = ParseInitString(initString, error);
    if (FAILED(hr)) {
        error = "data link file '" + path + "': " + error;
        return hr;
    }
    // "../shop.db" in "/data/links/a.udl" becomes "/data/shop.db". The ".." is resolved in the
    // text alone, without looking at symbolic links. An absolute path stays as written.
    std::filesystem::path source(win::Utf16ToUtf8(dataSource));
    if (source.is_relative())
        dataSource = win::Utf8ToUtf16((std::filesystem::path(path).parent_path() / source).lexically_normal().string());
    return S_OK;
}

HRESULT CDataLink::Write(std::u16string_view udlPath, std::u16string_view dataSource)
{
    // A line break or NUL would end the initialization string early.
    if (dataSource.empty() || std::any_of(dataSource.begin(), dataSource.end(), [](char16_t c) { return c < 0x20; }))
        return E_INVALIDARG;
    std::u16string value(dataSource);
    if (NeedsQuotes(value)) {
        // Quotes inside are doubled, as ParseInitString expects: a"b;c is written as "a""b;c".
        std::u16string quoted = u"\"";
        for (char16_t c : value) {
            if (c == u'"') quoted += u'"';
            quoted += c;
        }
        value = quoted + u"\"";
    }
    std::u16string text =
        std::u16string(u"[oledb]\r\n; Everything after this line is an OLE DB initstring\r\nProvider=") +
        kProviderName + u";Data Source=" + value + u";Persist Security Info=False\r\n";
    std::string path = win::Utf16ToUtf8(udlPath);
    // In the target's own folder, because rename can't move a file to another file system. mkstemp
    // replaces the X's in tempPath with the name it chose.
    std::string tempPath = path + ".XXXXXX";
    int fd = ::mkstemp(tempPath.data());
    if (fd < 0) return STG_E_ACCESSDENIED;
    std::string bytes = "\xFF\xFE";
    // Low byte first, to match the mark: 'A' becomes 41 00.
    for (char16_t c : text) bytes.append({char(c & 0xFF), char(c >> 8)});
    // mkstemp makes the file accessible to its owner alone; other users must be able to read the
    // link.
    bool ok = ::fchmod(fd, 0644) == 0;
    // write may take only part of the bytes, so the loop goes on from done. An interrupted call is
    // repeated; a result of 0 counts as failure, or the loop might not end.
    for (size_t done = 0; ok && done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += size_t(n);
    }
    // close stands first so that it runs even after a failed write; its own error also counts,
    // since it can report a late write failure.
    ok = ::close(fd) == 0 && ok;
    // The rename puts the new file in place in one step, so a reader sees either the former link
    // or the full new one.
    if (!ok || ::rename(tempPath.c_str(), path.c_str()) != 0) {
        ::unlink(tempPath.c_str());
        return STG_E_WRITEFAULT;
    }
    return S_OK;
}

} // namespace db
