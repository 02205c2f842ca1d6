/*
 * Turns the registry configuration of a source into an output and writes finished lines to it. The
 * constructor reads the configuration once; whenever that yields no output, m_output stays null
 * and IsEnabled refuses every level. Write relies on its caller having passed that check. Register
 * and Unregister edit the registry only and leave the output of the living source as it is.
 */
#include "platform/trace/ORelTrace.h"

#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/registry/CRegKey.h"
#include "platform/win/Windows.h"

namespace {

constexpr char kTraceSubkey[] = "\\Trace";
constexpr char16_t kTraceSubkeyW[] = u"\\Trace";
constexpr size_t kMaxOutputBytes = 1024;

// Fails on a missing value, on one that is not a string, and on one longer than the buffer; value
// is then left unchanged.
bool ReadString(HKEY key, LPCSTR name, std::string& value)
{
    char buffer[kMaxOutputBytes];
    DWORD type = 0, size = sizeof buffer;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
        return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    // The stored size may or may not count a terminator: "stderr" gives six characters whether it
    // was stored as six or seven bytes.
    value.assign(buffer, size > 0 && buffer[size - 1] == 0 ? size - 1 : size);
    return true;
}

// Writes value only on success, so the caller's default survives a missing entry.
bool ReadDword(HKEY key, LPCSTR name, DWORD& value)
{
    DWORD data = 0, size = sizeof data;
    if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS)
        return false;
    value = data;
    return true;
}

} // namespace

// Where the lines of one source go.
class ORelTrace::Output {
public:
    enum class Kind { StdErr, Syslog, File };

    // Null means that the file could not be opened, and the constructor stores it as tracing off.
    // The two special names must match exactly; "STDERR" would be a file.
    static std::unique_ptr<Output> Open(const std::string& target)
    {
        if (target == "stderr") return std::make_unique<Output>(Kind::StdErr, nullptr);
        if (target == "syslog") return std::make_unique<Output>(Kind::Syslog, nullptr);
        // Append mode puts each write at the current end of the file, so processes sharing it do
        // not overwrite each other.
        std::FILE* file = std::fopen(target.c_str(), "a");
        if (file == nullptr) {
            std::fprintf(stderr, "trace: cannot open \"%s\" for appending; tracing is off\n", target.c_str());
            return nullptr;
        }
        std::setvbuf(file, nullptr, _IONBF, 0); // each line goes out in one write
        return std::make_unique<Output>(Kind::File, file);
    }

    Output(Kind kind, std::FILE* file) : m_kind(kind), m_file(file) {}
    // m_file is set only for a file that Open opened, so stderr is never closed here.
    ~Output()
    {
        if (m_file) std::fclose(m_file);
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void WriteLine(const std::string& line)
    {
        if (m_kind == Kind::Syslog) {
            // The fixed "%s" keeps percent signs in the message from being read as conversions.
            syslog(LOG_DEBUG, "%s", line.c_str());
            return;
        }
        const std::string text = line + '\n'; // one write: processes sharing the file do not mix lines
        // The lock covers this Output alone. Two sources naming the same file have separate
        // streams and depend on append mode and the single write.
        std::scoped_lock lock(m_lock);
        std::FILE* f = m_kind == Kind::File ? m_file : stderr;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fflush(f);
    }

private:
    Kind m_kind;
    std::FILE* m_file;
    std::mutex m_lock;
};

void* ORelTrace::operator new(std::size_t size) noexcept
{
    return std::malloc(size);
}

void ORelTrace::operator delete(void* p) noexcept
{
    std::free(p);
}

// A null name becomes an empty one instead of being skipped, so indexes keep matching the caller's
// array.
ORelTrace::ORelTrace(LPCSTR sourceName, int elementCount, const LPCSTR* elementNames, LPCSTR)
    : m_name(sourceName ? sourceName : "")
{
    for (int i = 0; i < elementCount && elementNames; ++i)
        m_elementNames.emplace_back(elementNames[i] ? elementNames[i] : "");

    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, (m_name + kTraceSubkey).c_str(), KEY_READ) != ERROR_SUCCESS) return;
    std::string target;
    if (!ReadString(key, "Output", target) || target.empty()) return;
    // The result is ignored on purpose: without a value m_minLevel stays 0, which lets every level
    // through.
    ReadDword(key, "Level", m_minLevel);
    m_output = Output::Open(target);
}

// Defined here because unique_ptr needs the complete Output type to delete it, and the header only
// declares it.
ORelTrace::~ORelTrace() = default;

// Source is rewritten on every call, the other two values only when absent. A failed step makes
// the result false but does not stop the later ones.
bool ORelTrace::Register(LPCWSTR keyPath, LPCWSTR shortName, HMODULE)
{
    if (keyPath == nullptr) return false;
    m_registeredKey = keyPath;
    CRegKey key;
    if (key.Create(HKEY_LOCAL_MACHINE, (m_registeredKey + kTraceSubkeyW).c_str()) != ERROR_SUCCESS) return false;
    std::u16string name = shortName ? shortName : u"";
    // The size is in bytes and counts the terminator: "Short" takes (5 + 1) * 2 = 12.
    bool ok = RegSetValueExW(key, u"Source", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                             static_cast<DWORD>((name.size() + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
    DWORD type = 0;
    // Asks without a buffer, just to learn whether the value exists. An error other than "not
    // found" leaves it alone.
    if (RegQueryValueExW(key, u"Output", nullptr, &type, nullptr, nullptr) == ERROR_FILE_NOT_FOUND)
        ok = RegSetValueExW(key, u"Output", 0, REG_SZ, reinterpret_cast<const BYTE*>(u""), sizeof(WCHAR)) ==
                 ERROR_SUCCESS &&
             ok;
    if (RegQueryValueExW(key, u"Level", nullptr, &type, nullptr, nullptr) == ERROR_FILE_NOT_FOUND) {
        const DWORD allLevels = 0;
        ok = RegSetValueExW(key, u"Level", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&allLevels), sizeof allLevels) ==
                 ERROR_SUCCESS &&
             ok;
    }
    return ok;
}

// Deletes the whole Trace key, including values an administrator set. A key that is already gone
// counts as success, so the call can be repeated.
bool ORelTrace::Unregister(HMODULE)
{
    std::u16string keyPath = m_registeredKey.empty() ? win::Utf8ToUtf16(m_name) : m_registeredKey;
    LONG rc = RegDeleteTreeW(HKEY_LOCAL_MACHINE, (keyPath + kTraceSubkeyW).c_str());
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

// With a minimum of 150, level 200 passes and 100 does not.
bool ORelTrace::IsEnabled(WORD level) const
{
    return m_output != nullptr && level >= m_minLevel;
}

// Gives -1 for a null or unknown name; among duplicates the first wins.
int ORelTrace::ElementIndex(LPCSTR name) const
{
    for (size_t i = 0; name && i < m_elementNames.size(); ++i)
        if (m_elementNames[i] == name) return static_cast<int>(i);
    return -1;
}

void ORelTrace::Write(WORD level, const std::string& sourceFile, int line, const std::u16string& text,
                      const std::vector<std::string>& elementValues)
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char head[96];
    std::snprintf(head, sizeof head, "%04u-%02u-%02u %02u:%02u:%02u.%03u [%lu] %u ", now.wYear, now.wMonth, now.wDay,
                  now.wHour, now.wMinute, now.wSecond, now.wMilliseconds,
                  static_cast<unsigned long>(GetCurrentThreadId()), level);
    std::string out = head;
    out += sourceFile;
    out += "(" + std::to_string(line) + "): ";
    // One message, one line: line breaks inside the text become blanks.
    for (char c : win::Utf16ToUtf8(text)) out.push_back(c == '\n' || c == '\r' ? ' ' : c);
    // Values and names are paired by index. An element set to an empty string is left out, just
    // like one never set.
    for (size_t i = 0; i < elementValues.size() && i < m_elementNames.size(); ++i)
        if (!elementValues[i].empty()) out += " " + m_elementNames[i] + "=" + elementValues[i];
    m_output->WriteLine(out);
}
