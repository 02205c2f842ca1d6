// A trace source: the named origin of diagnostic messages, with the names of
// the elements (extra named values) a message may carry, and the place its
// messages go.
//
// Where messages go is read when the source is made, from values of the key
// HKEY_LOCAL_MACHINE\<source name>\Trace:
//   Output (string)  "" or missing: tracing off (the default); "stderr";
//                    "syslog"; anything else is a file that lines are
//                    appended to.
//   Level (DWORD)    the lowest level written; missing: every level.
// So an administrator turns tracing on with, for example,
//   reg add "HKLM\SOFTWARE\Company\Application\Trace" /v Output /d stderr
// and it takes effect for the next source made.
//
// A message is one line: local time, thread id, level, source file and line,
// the text, and every element that was set as NAME=value.
//
// Thread-safe: messages of several threads never interleave within a line.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/WinTypes.h"

class OTraceMsg;

class ORelTrace {
public:
    // Memory for a source, or null when there is none (the new-expression then
    // yields null and runs no constructor).
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* p) noexcept;

    // sourceName is also the registry key path the configuration is read
    // from. reserved is not used (null).
    ORelTrace(LPCSTR sourceName, int elementCount, const LPCSTR* elementNames, LPCSTR reserved);
    virtual ~ORelTrace();
    ORelTrace(const ORelTrace&) = delete;
    ORelTrace& operator=(const ORelTrace&) = delete;

    // Records the source under HKEY_LOCAL_MACHINE\<keyPath>\Trace: its short
    // name, and the Output and Level values (tracing off) where they are
    // missing. The module handle is not used.
    bool Register(LPCWSTR keyPath, LPCWSTR shortName, HMODULE module);
    // Removes what Register recorded (the key path of the last Register, else
    // the source name).
    bool Unregister(HMODULE module);

private:
    friend class OTraceMsg;
    class Output;

    bool IsEnabled(WORD level) const;
    int ElementIndex(LPCSTR name) const;
    void Write(WORD level, const std::string& sourceFile, int line, const std::u16string& text,
               const std::vector<std::string>& elementValues);

    std::string m_name;
    std::vector<std::string> m_elementNames;
    std::unique_ptr<Output> m_output; // null: tracing off
    DWORD m_minLevel = 0;
    std::u16string m_registeredKey; // written by Register, read by Unregister
};
