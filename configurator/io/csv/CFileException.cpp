/*
 * Turns failed file operations and bad CSV content into exceptions that carry a cause, a system
 * error number and a file name. The message is built from these fields whenever it is asked for,
 * while the text behind what() is stored once by the constructor. A handler may therefore replace
 * the file name and get a matching message, but what() keeps the old one.
 */
#include "configurator/io/csv/CFileException.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "configurator/uiseam/ConfigStrings.h"

namespace configcsv {
namespace {

constexpr unsigned kFirstCsvMessage = 40310;
constexpr unsigned kUnnamedFile = 61446;

int CauseOfErrno(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR: return CFileException::fileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return CFileException::accessDenied;
    case ENOSPC:
    case EDQUOT: return CFileException::diskFull;
    default: return CFileException::genericException;
    }
}

} // namespace

CFileException::CFileException(int cause, long osError, std::string fileName)
    : m_cause(cause), m_lOsError(osError), m_strFileName(std::move(fileName))
{
    // A virtual call in a constructor does not reach a derived class, so the derived constructor
    // sets its own text again.
    SetWhat(CFileException::GetErrorMessage());
}

std::string CFileException::GetErrorMessage() const
{
    // Only a positive number is looked up as a system error; 0 or -1 gives the general text.
    const std::string reason =
        m_lOsError > 0 ? std::system_category().message(static_cast<int>(m_lOsError)) : std::string("file error");
    return m_strFileName + ": " + reason;
}

void ThrowFileError(int err, const std::string& path)
{
    throw CFileException(CauseOfErrno(err), err, path);
}

CCsvFileException::CCsvFileException(int cause, std::string fileName) : CFileException(cause, -1, std::move(fileName))
{
    SetWhat(CCsvFileException::GetErrorMessage());
}

std::string CCsvFileException::GetErrorMessage() const
{
    const std::string name = m_strFileName.empty() ? configuiseam::LoadConfigString(kUnnamedFile) : m_strFileName;
    // Message numbers follow the cause: badStructure is 2 and selects string 40312.
    return configuiseam::FormatConfigString(kFirstCsvMessage + static_cast<unsigned>(m_cause), name.c_str());
}

bool CCsvFileException::GetErrorMessage(char* buffer, unsigned size) const
{
    if (buffer == nullptr || size == 0) return false;
    const std::string text = GetErrorMessage();
    // One byte is kept for the terminator: a buffer of 10 takes at most 9 bytes of text.
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return true;
}

void ThrowCsvFileException(int cause, const std::string& fileName)
{
    throw CCsvFileException(cause, fileName);
}

} // namespace configcsv
