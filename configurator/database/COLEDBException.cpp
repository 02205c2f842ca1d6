/*
 * Collects what is known about a database failure and turns it into text. The constructor copies
 * the failing object's records, AddError stacks messages on top, and GetFullText joins both;
 * what() caches that text until the next AddError.
 */
#include "configurator/database/COLEDBException.h"

#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/uiseam/IConfigUI.h"

using configuiseam::FormatConfigString;
using configuiseam::FormatErrorRecords;

namespace configdb {

COLEDBException::COLEDBException(const db::CDbErrorInfo* failing, HRESULT hr) : m_hr(hr)
{
    if (failing) m_records = failing->GetErrorRecords();
}

size_t COLEDBException::AddError(UINT messageId, const char* s1, const char* s2, const char* s3)
{
    m_messageIds.push_back(messageId);
    // The strings are copied, so the caller's pointers need not outlive the call.
    std::vector<std::string> inserts;
    for (const char* s : {s1, s2, s3})
        if (s) inserts.emplace_back(s);
    m_insertions.push_back(std::move(inserts));
    m_what.clear();
    return m_messageIds.size() - 1;
}

std::string COLEDBException::GetFullText(bool withRecords) const
{
    std::string text;
    // Runs from the newest message to the oldest. After adding ids 5, 0 and 7, only the text of 7
    // appears, as the 0 hides what was added before it.
    for (size_t i = m_messageIds.size(); i-- > 0;) {
        if (m_messageIds[i] == 0) break;
        const auto& ins = m_insertions[i];
        auto at = [&](size_t k) { return k < ins.size() ? ins[k].c_str() : nullptr; };
        text += FormatConfigString(m_messageIds[i], at(0), at(1), at(2)) + "\r\n";
    }
    if (withRecords && !m_records.empty()) {
        FormatErrorRecords(m_records, text);
        text += "\r\n";
    }
    return text;
}

const char* COLEDBException::what() const noexcept
{
    if (m_what.empty()) {
        // what() must not throw, so a failure while building the text falls back to a fixed
        // string.
        try {
            m_what = GetFullText(true);
        } catch (...) {
        }
        if (m_what.empty()) m_what = "database error";
    }
    return m_what.c_str();
}

void ThrowOleDbError(const db::CDbErrorInfo* failing, HRESULT hr, UINT messageId, const char* s1, const char* s2,
                     const char* s3)
{
    COLEDBException e(failing, hr);
    if (messageId != 0) e.AddError(messageId, s1, s2, s3);
    throw e;
}

} // namespace configdb
