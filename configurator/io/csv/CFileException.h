// File errors of the configurator's text files: the cause, the operating
// system's error number (-1 when the error is about the content) and the
// file concerned. Thrown by value and caught by reference.
#pragma once

#include <exception>
#include <string>

namespace configcsv {

class CFileException : public std::exception {
public:
    // Causes of a failed file operation; content causes of a CSV file are
    // those of CCsvFileException.
    enum : int { none = 0, genericException = 1, fileNotFound = 2, accessDenied = 5, diskFull = 13 };

    CFileException(int cause, long osError, std::string fileName);

    // The text shown to the user.
    virtual std::string GetErrorMessage() const;
    const char* what() const noexcept override { return m_what.c_str(); }

    int m_cause;
    long m_lOsError;
    std::string m_strFileName;

protected:
    // Called by derived classes once their message can be built.
    void SetWhat(std::string text) { m_what = std::move(text); }

private:
    std::string m_what;
};

// Throws the error of a failed call on path from the errno value err.
[[noreturn]] void ThrowFileError(int err, const std::string& path);

// Content errors of a CSV file (cause 1 to 3 below).
class CCsvFileException : public CFileException {
public:
    enum : int { noError = 0, badHeader = 1, badStructure = 2, badValue = 3 };

    CCsvFileException(int cause, std::string fileName);

    // The text of string 40310 + cause with the file name, or "an unnamed
    // file" when the name is empty.
    std::string GetErrorMessage() const override;
    // Copies the message into buffer, cut to its size (terminator included).
    bool GetErrorMessage(char* buffer, unsigned size) const;
};

[[noreturn]] void ThrowCsvFileException(int cause, const std::string& fileName);

} // namespace configcsv
