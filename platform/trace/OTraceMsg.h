// One trace message, built on the caller's stack: BeginTrace decides whether
// it is written at all, SetElement attaches element values, TraceMsg formats
// the text and writes the line. Used by one thread.
#pragma once

#include <string>
#include <vector>

#include "platform/trace/ORelTrace.h"

class OTraceMsg {
public:
    OTraceMsg();
    ~OTraceMsg();
    OTraceMsg(const OTraceMsg&) = delete;
    OTraceMsg& operator=(const OTraceMsg&) = delete;

    // True when the source writes messages of this level; nothing else is to
    // be done with the message otherwise. A null source gives false.
    bool BeginTrace(ORelTrace* source, WORD level, LPCSTR sourceFile, int line);
    // Sets the value of one of the source's elements; unknown names are ignored.
    void SetElement(LPCSTR name, LPCSTR value);
    // Formats the text (printf style, see TraceFormat.h) and writes the line.
    // Does nothing unless BeginTrace returned true.
    void TraceMsg(LPCWSTR format, ...);

private:
    ORelTrace* m_source = nullptr;
    WORD m_level = 0;
    std::string m_sourceFile;
    int m_line = 0;
    std::vector<std::string> m_elementValues;
};
