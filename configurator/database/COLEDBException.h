// The exception of the configurator's database layer. It carries the error
// records of the failing database object, copied when the exception is made
// (before another call can replace them), and a stack of the configurator's
// own messages (string-table ids with up to three insertion strings) that
// each layer on the way up may add to. Thrown by value through
// ThrowOleDbError; a handler that adds context calls AddError and rethrows
// with "throw;", so nothing is lost; the handler that reports it reads
// GetFullText.
//
// CUserException is the silent cancel of an operation (the user declined,
// or a conversion failure was already shown).
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "platform/db/CDbErrorInfo.h"

namespace configdb {

class COLEDBException : public std::exception {
public:
    // failing: the database object whose call failed (its records are
    // copied), or null. hr: the failing call's result.
    COLEDBException(const db::CDbErrorInfo* failing, HRESULT hr);

    // Appends a message; null insertions are skipped, so a null first
    // insertion moves the second into the place of "%1". Returns its index.
    size_t AddError(UINT messageId, const char* s1 = nullptr, const char* s2 = nullptr, const char* s3 = nullptr);

    HRESULT GetResult() const { return m_hr; }
    const std::vector<db::CDbErrorRecord>& GetErrorRecords() const { return m_records; }
    const std::vector<UINT>& GetMessageIds() const { return m_messageIds; }
    bool HasMessages() const { return !m_messageIds.empty(); }

    // The messages from the last added to the first (stopping at an id of
    // 0), each followed by "\r\n"; with records, the records follow
    // (FormatErrorRecords) and one more "\r\n".
    std::string GetFullText(bool withRecords) const;

    const char* what() const noexcept override;

private:
    HRESULT m_hr;
    std::vector<db::CDbErrorRecord> m_records;
    std::vector<UINT> m_messageIds;
    std::vector<std::vector<std::string>> m_insertions; // parallel to m_messageIds
    mutable std::string m_what;
};

// Throws a COLEDBException for the failing object (may be null) and hr,
// with the message when messageId is not 0. Never returns.
[[noreturn]] void ThrowOleDbError(const db::CDbErrorInfo* failing, HRESULT hr, UINT messageId = 0,
                                  const char* s1 = nullptr, const char* s2 = nullptr, const char* s3 = nullptr);

// The cancel of an operation; carries nothing.
class CUserException : public std::exception {
public:
    const char* what() const noexcept override { return "operation cancelled"; }
};

} // namespace configdb
