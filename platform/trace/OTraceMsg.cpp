/*
 * Carries one message from the level check to the written line. The calls share m_source: while it
 * is null, SetElement and TraceMsg do nothing. Only the pointer is kept, so the source must
 * outlive the message.
 */
#include "platform/trace/OTraceMsg.h"

#include <cstdarg>

#include "platform/trace/TraceFormat.h"

OTraceMsg::OTraceMsg() = default;
OTraceMsg::~OTraceMsg() = default;

bool OTraceMsg::BeginTrace(ORelTrace* source, WORD level, LPCSTR sourceFile, int line)
{
    // Cleared first, so that a refused message stays silent even if this object carried an
    // accepted one before.
    m_source = nullptr;
    if (source == nullptr || !source->IsEnabled(level)) return false;
    m_source = source;
    m_level = level;
    m_sourceFile = sourceFile ? sourceFile : "";
    m_line = line;
    // One empty slot per element makes every index from ElementIndex valid and drops the values of
    // an earlier message.
    m_elementValues.assign(source->m_elementNames.size(), std::string());
    return true;
}

void OTraceMsg::SetElement(LPCSTR name, LPCSTR value)
{
    if (m_source == nullptr) return;
    int index = m_source->ElementIndex(name);
    if (index >= 0) m_elementValues[index] = value ? value : "";
}

void OTraceMsg::TraceMsg(LPCWSTR format, ...)
{
    if (m_source == nullptr) return;
    va_list args;
    va_start(args, format);
    std::u16string text = trace::FormatTextV(format, args);
    va_end(args);
    m_source->Write(m_level, m_sourceFile, m_line, text, m_elementValues);
}
