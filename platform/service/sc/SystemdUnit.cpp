/*
 * Turns a service record into the text of a systemd unit. The recorded command line is split into
 * words, all the values to be used are checked for control characters, and only then is the unit
 * put together, each value escaped for the setting it goes into. The caller's string is not
 * touched when the record is refused.
 */
#include "platform/service/sc/SystemdUnit.h"

#include <vector>

#include "platform/service/ServiceStatusFile.h"

namespace sc {

namespace {

bool HasControlCharacter(const std::string& text)
{
    // Read as unsigned, so that the bytes of UTF-8 text, 0x80 and up, do not turn negative and
    // pass for control characters.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// systemd expands "%" specifiers in every setting; "%%" is a percent sign.
std::string EscapeSpecifiers(const std::string& text)
{
    std::string out;
    for (char c : text) {
        out.push_back(c);
        if (c == '%') out.push_back('%');
    }
    return out;
}

// One double-quoted word; in ExecStart "$" would expand a variable too.
std::string Quote(const std::string& text, bool escapeDollar)
{
    std::string out = "\"";
    for (char c : EscapeSpecifiers(text)) {
        // The word 100% "sure" $HOME becomes "100%% \"sure\" $$HOME" with escapeDollar set.
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
        if (escapeDollar && c == '$') out.push_back('$');
    }
    return out + "\"";
}

} // namespace

DWORD BuildSystemdUnit(const svc::CServiceRecord& record, const std::string& stateDirectory, std::string& unit)
{
    std::vector<std::string> args;
    if (!svc::SplitCommandLine(record.imagePath, args)) return ERROR_INVALID_DATA;
    std::vector<std::string> values = args;
    // Checked together with the arguments, since a line break in one of these would end its line
    // too.
    values.insert(values.end(), {record.name, record.displayName, record.objectName, stateDirectory});
    for (const std::string& value : values)
        if (HasControlCharacter(value)) return ERROR_INVALID_DATA;

    std::string execStart;
    for (const std::string& arg : args) {
        if (!execStart.empty()) execStart += ' ';
        execStart += Quote(arg, true);
    }
    unit = "[Unit]\n";
    unit += "Description=" + EscapeSpecifiers(record.displayName.empty() ? record.name : record.displayName) + "\n";
    unit += "After=network.target\n\n";
    unit += "[Service]\n";
    unit += "Type=simple\n";
    unit += "ExecStart=" + execStart + "\n";
    // "$" stays single here, because systemd expands no variables in Environment=.
    unit += "Environment=" + Quote(std::string(svc::kServiceNameVariable) + "=" + record.name, false) + "\n";
    unit += "Environment=" + Quote("VELMORA_STATE_DIR=" + stateDirectory, false) + "\n";
    // Without User= the system manager runs the program as root, the nearest match for
    // LocalSystem.
    if (!record.objectName.empty() && record.objectName != "LocalSystem")
        unit += "User=" + EscapeSpecifiers(record.objectName) + "\n";
    unit += "TimeoutStopSec=30\n";
    // A server's object layer keeps a descriptor per client connection:
    // room for thousands of them, beyond the usual 1,024.
    unit += "LimitNOFILE=65536\n";
    if (record.start == SERVICE_AUTO_START) unit += "\n[Install]\nWantedBy=multi-user.target\n";
    return ERROR_SUCCESS;
}

} // namespace sc
