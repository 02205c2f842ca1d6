/*
 * Keeps service definitions as registry keys under HKEY_LOCAL_MACHINE, one key per service name,
 * and prepares the account and command line strings that go into them. A definition is created
 * whole or its key is removed again, while a later change writes just the values that differ and
 * puts them back when a write fails. Registry errors come back as Win32 codes, with a missing key
 * turned into the service error for it. The quoting of a new image path and the later search for
 * its program share one splitter, so both agree on where the program ends.
 */
#include "platform/service/ServiceRecord.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/registry/CRegKey.h"
#include "platform/win/WinString.h"

namespace svc {

namespace {

const std::string kServicesKey = "SYSTEM\\CurrentControlSet\\Services\\";

// Asks for the size first, then for the data. Trailing NULs are cut but inner ones stay, which
// ReadMultiString relies on. A missing, unreadable or empty value gives an empty string, and the
// value's type is not checked.
std::string ReadString(HKEY key, const char* value)
{
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key, value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size == 0) return {};
    std::string data(size, '\0');
    if (RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<LPBYTE>(data.data()), &size) != ERROR_SUCCESS)
        return {};
    data.resize(size);
    while (!data.empty() && data.back() == '\0') data.pop_back();
    return data;
}

// The stored bytes "a\0b\0\0" arrive from ReadString as "a\0b": the first find ends "a" at 1, the
// second finds no NUL and takes "b" up to the end of the data. Empty entries are skipped.
std::vector<std::string> ReadMultiString(HKEY key, const char* value)
{
    std::string data = ReadString(key, value);
    std::vector<std::string> list;
    for (size_t begin = 0; begin < data.size();) {
        size_t end = data.find('\0', begin);
        if (end == std::string::npos) end = data.size();
        if (end > begin) list.push_back(data.substr(begin, end - begin));
        begin = end + 1;
    }
    return list;
}

// The fallback also covers a value of another type, and one longer than four bytes, for which the
// query fails.
DWORD ReadDword(HKEY key, const char* value, DWORD fallback)
{
    DWORD data = 0;
    DWORD type = 0;
    DWORD size = sizeof data;
    if (RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<LPBYTE>(&data), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return fallback;
    return data;
}

LONG WriteString(HKEY key, const char* value, DWORD type, const std::string& data)
{
    // The size counts the terminating NUL, which registry strings are stored with.
    return RegSetValueExA(key, value, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>(data.size() + 1));
}

LONG WriteDword(HKEY key, const char* value, DWORD data)
{
    return RegSetValueExA(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
}

// Stops at the first failed write and leaves the earlier values in place; Create removes the key
// then. An empty group or dependency list is not written, and Load reads the absent value back as
// empty.
LONG WriteValues(HKEY key, const CServiceRecord& record)
{
    std::string dependencies;
    for (const std::string& name : record.dependencies) dependencies.append(name).push_back('\0');
    // The second NUL ends the list: "a" and "b" become "a\0b\0\0", five bytes.
    dependencies.push_back('\0');

    LONG rc = WriteDword(key, "Type", record.type);
    if (rc == ERROR_SUCCESS) rc = WriteDword(key, "Start", record.start);
    if (rc == ERROR_SUCCESS) rc = WriteDword(key, "ErrorControl", record.errorControl);
    if (rc == ERROR_SUCCESS) rc = WriteString(key, "ImagePath", REG_EXPAND_SZ, record.imagePath);
    if (rc == ERROR_SUCCESS) rc = WriteString(key, "DisplayName", REG_SZ, record.displayName);
    if (rc == ERROR_SUCCESS) rc = WriteString(key, "ObjectName", REG_SZ, record.objectName);
    if (rc == ERROR_SUCCESS && !record.group.empty()) rc = WriteString(key, "Group", REG_SZ, record.group);
    if (rc == ERROR_SUCCESS && !record.dependencies.empty())
        rc = RegSetValueExA(key, "DependOnService", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(dependencies.data()),
                            static_cast<DWORD>(dependencies.size()));
    return rc;
}

// The values a record's change may touch, as written.
struct CValueImage {
    const char* name;
    DWORD type;
    std::string data;
};

// The order is the same for any record, so Update can compare two lists index by index. A field
// missing here, such as the type or the dependencies, is not saved by Update.
std::vector<CValueImage> ChangeableValues(const CServiceRecord& record)
{
    auto dword = [](DWORD value) { return std::string(reinterpret_cast<const char*>(&value), sizeof value); };
    return {{"Start", REG_DWORD, dword(record.start)},
            {"ErrorControl", REG_DWORD, dword(record.errorControl)},
            {"ImagePath", REG_EXPAND_SZ, record.imagePath + '\0'},
            {"DisplayName", REG_SZ, record.displayName + '\0'}};
}

LONG WriteImage(HKEY key, const CValueImage& value)
{
    return RegSetValueExA(key, value.name, 0, value.type, reinterpret_cast<const BYTE*>(value.data.data()),
                          static_cast<DWORD>(value.data.size()));
}

bool IsRegularFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

DWORD CServiceRecord::Load(const std::string& name, CServiceRecord& record)
{
    if (!IsValidServiceName(name)) return ERROR_INVALID_NAME;
    CRegKey key;
    LONG rc = key.Open(HKEY_LOCAL_MACHINE, kServicesKey + name, KEY_READ);
    if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SERVICE_DOES_NOT_EXIST;
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    // Reached once the key is open, so a failed load leaves the caller's record as it was.
    record = CServiceRecord{};
    record.name = name;
    record.displayName = ReadString(key, "DisplayName");
    record.imagePath = ReadString(key, "ImagePath");
    record.type = ReadDword(key, "Type", SERVICE_WIN32_OWN_PROCESS);
    record.start = ReadDword(key, "Start", SERVICE_DEMAND_START);
    record.errorControl = ReadDword(key, "ErrorControl", SERVICE_ERROR_NORMAL);
    record.group = ReadString(key, "Group");
    record.dependencies = ReadMultiString(key, "DependOnService");
    record.objectName = ReadString(key, "ObjectName");
    return ERROR_SUCCESS;
}

DWORD CServiceRecord::Find(const std::string& name)
{
    if (!IsValidServiceName(name)) return ERROR_INVALID_NAME;
    CRegKey key;
    LONG rc = key.Open(HKEY_LOCAL_MACHINE, kServicesKey + name, KEY_READ);
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SERVICE_DOES_NOT_EXIST : static_cast<DWORD>(rc);
}

DWORD CServiceRecord::Create() const
{
    if (!IsValidServiceName(name)) return ERROR_INVALID_NAME;
    const std::string path = kServicesKey + name;
    CRegKey key;
    DWORD disposition = 0;
    LONG rc = key.Create(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS, &disposition);
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    // The key's creator owns the name: a concurrent create of the same name
    // finds the key there.
    if (disposition != REG_CREATED_NEW_KEY) return ERROR_SERVICE_EXISTS;
    rc = WriteValues(key, *this);
    // Without this a half-written service would stay behind and block the name for the next
    // create.
    if (rc != ERROR_SUCCESS) RegDeleteTreeA(HKEY_LOCAL_MACHINE, path.c_str());
    return static_cast<DWORD>(rc);
}

// The caller supplies the old record; the registry is not read again to compare.
DWORD CServiceRecord::Update(const CServiceRecord& before) const
{
    if (!IsValidServiceName(name)) return ERROR_INVALID_NAME;
    CRegKey key;
    LONG rc = key.Open(HKEY_LOCAL_MACHINE, kServicesKey + name, KEY_READ | KEY_WRITE);
    if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SERVICE_DOES_NOT_EXIST;
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    const std::vector<CValueImage> now = ChangeableValues(*this);
    const std::vector<CValueImage> old = ChangeableValues(before);
    for (size_t i = 0; i < now.size(); ++i) {
        if (now[i].data == old[i].data) continue;
        rc = WriteImage(key, now[i]);
        if (rc == ERROR_SUCCESS) continue;
        // Undoes the writes made so far. If Start and ImagePath differ and ImagePath fails at
        // index 2, Start is restored and the unchanged ErrorControl is skipped. The caller gets
        // the error of the failed write, not of the undoing.
        for (size_t j = 0; j < i; ++j)
            if (now[j].data != old[j].data) WriteImage(key, old[j]);
        return static_cast<DWORD>(rc);
    }
    return ERROR_SUCCESS;
}

DWORD CServiceRecord::Delete(const std::string& name)
{
    if (!IsValidServiceName(name)) return ERROR_INVALID_NAME;
    LONG rc = RegDeleteTreeA(HKEY_LOCAL_MACHINE, (kServicesKey + name).c_str());
    if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SERVICE_DOES_NOT_EXIST;
    return static_cast<DWORD>(rc);
}

// The name is appended to the services key, so a backslash would reach into a nested key. The
// limit of 256 counts bytes, and unsigned char keeps UTF-8 bytes from 0x80 up from comparing as
// negative control characters.
bool IsValidServiceName(const std::string& name)
{
    if (name.empty() || name.size() > 256) return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
    return true;
}

std::string InstallingAccount()
{
    uid_t uid = ::geteuid();
    if (uid == 0) return "LocalSystem";
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->pw_name;
    // A user id without a passwd entry is given in decimal.
    return std::to_string(uid);
}

DWORD ResolveAccount(const std::string& requested, std::string& account)
{
    const std::string installing = InstallingAccount();
    // The prefix for a local account is dropped, so ".\bob" is looked up as "bob".
    std::string name = requested.rfind(".\\", 0) == 0 ? requested.substr(2) : requested;
    if (name.empty() || name == installing) {
        account = installing;
        return ERROR_SUCCESS;
    }
    // Without root, the installing account is the only one that can be chosen.
    if (::geteuid() != 0) return ERROR_INVALID_SERVICE_ACCOUNT;
    if (win::EqualNoCase(name, "LocalSystem")) {
        account = "LocalSystem";
        return ERROR_SUCCESS;
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return ERROR_INVALID_SERVICE_ACCOUNT;
    account = name;
    return ERROR_SUCCESS;
}

// Blanks separate arguments except inside quotes, and the quotes themselves are dropped: "/opt/my
// app/d" -n "a b" gives /opt/my app/d, -n and a b. Fails on an unclosed quote, or when the first
// argument is missing or empty.
bool SplitCommandLine(const std::string& commandLine, std::vector<std::string>& args)
{
    args.clear();
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    size_t i = 0;
    const size_t n = commandLine.size();
    while (true) {
        while (i < n && isBlank(commandLine[i])) ++i;
        if (i == n) break;
        std::string arg;
        bool quoted = false;
        for (; i < n && (quoted || !isBlank(commandLine[i])); ++i) {
            char c = commandLine[i];
            // A backslash is special just before a quote; elsewhere it is kept, so a\b stays as it
            // is.
            if (c == '\\' && i + 1 < n && commandLine[i + 1] == '"') {
                arg.push_back('"');
                ++i;
            } else if (c == '"') {
                quoted = !quoted;
            } else {
                arg.push_back(c);
            }
        }
        if (quoted) return false;
        args.push_back(std::move(arg));
    }
    return !args.empty() && !args[0].empty();
}

// Empty when the image path cannot be split.
std::string ServiceProgram(const CServiceRecord& record)
{
    std::vector<std::string> args;
    return SplitCommandLine(record.imagePath, args) ? args[0] : std::string();
}

// The result depends on the disk: /opt/my app/d is quoted whole if that regular file exists,
// otherwise the program ends at the first blank, giving "/opt/my" app/d. Text that already starts
// with a quote is kept. imagePath is set on success alone.
DWORD QuoteImagePath(const std::string& binaryPath, std::string& imagePath)
{
    size_t begin = binaryPath.find_first_not_of(" \t");
    size_t end = binaryPath.find_last_not_of(" \t");
    if (begin == std::string::npos) return ERROR_INVALID_PARAMETER;
    std::string text = binaryPath.substr(begin, end - begin + 1);
    if (text.find_first_of("\r\n") != std::string::npos) return ERROR_INVALID_PARAMETER;

    std::string quoted;
    if (text.front() == '"') {
        quoted = text;
    } else if (IsRegularFile(text)) {
        quoted = '"' + text + '"';
    } else {
        size_t blank = text.find_first_of(" \t");
        quoted = '"' + text.substr(0, blank) + '"';
        if (blank != std::string::npos) quoted += text.substr(blank);
    }
    std::vector<std::string> args;
    // front() needs no check for empty, since a successful split has a non-empty first argument.
    // The program must be an absolute path, as LaunchDetached demands.
    if (!SplitCommandLine(quoted, args) || args[0].front() != '/' || args[0].find('"') != std::string::npos)
        return ERROR_INVALID_PARAMETER;
    imagePath = quoted;
    return ERROR_SUCCESS;
}

} // namespace svc
