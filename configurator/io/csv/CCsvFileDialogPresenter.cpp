/*
 * Holds a working copy of the stored CSV options while the dialog is open, so that cancelling
 * changes nothing. The constructor fills the copy, the dialog edits it through Options and
 * SetDelimiter, and CheckOnOK judges it against the chosen file. Commit writes it back without
 * checking anything, so it belongs after a successful CheckOnOK.
 */
#include "configurator/io/csv/CCsvFileDialogPresenter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "configurator/database/CDBConnect.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/uiseam/IConfigUI.h"
#include "configurator/database/RegistryOptions.h"

namespace configcsv {

using configuiseam::LoadConfigString;

namespace {

constexpr UINT kNoImportBox = 50050;
constexpr UINT kNoDelimiter = 50051;
constexpr UINT kErrorFileFailed = 50318;
constexpr UINT kErrorFileIsInput = 50319;

void Warn(UINT id)
{
    configuiseam::GetConfigUI().MessageBox(LoadConfigString(id),
                                           configuiseam::MB_OK | configuiseam::MB_ICONEXCLAMATION);
}

// The first character of a UTF-8 text.
std::string FirstCharacter(const std::string& text)
{
    // Takes the first byte and the continuation bytes (10xxxxxx) after it: a two-byte letter
    // followed by a semicolon gives a length of 2, not 1 or 3.
    size_t length = text.empty() ? 0 : 1;
    while (length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) ++length;
    return text.substr(0, length);
}

} // namespace

CCsvFileDialogPresenter::CCsvFileDialogPresenter(bool open) : m_open(open)
{
    const configdb::CCSVImportExportOpt& stored = configdb::GetCsvOptions();
    m_options.insertMissingParentItems = stored.m_InsertMissingParentItems != 0;
    m_options.insertNewItems = stored.m_InsertNewItems != 0;
    m_options.updateExistingItems = stored.m_UpdateExistingItems != 0;
    m_options.displayErrors = stored.m_DisplayErrors != 0;
    m_options.insertInvalidRecords = stored.m_InsertInvalidRecords != 0;
    m_options.delimiterType = stored.m_DelimiterType;
    m_options.delimiter = stored.m_Delimiter;
    m_options.errorFileName = stored.m_ErrorFileName;
}

void CCsvFileDialogPresenter::SetDelimiter(const std::string& text)
{
    // Empty text clears the delimiter, which CheckOnOK refuses when the type is "Other".
    m_options.delimiter = FirstCharacter(text);
}

// Finds out whether the error file can be written by opening it, and leaves the disk as it was.
bool CCsvFileDialogPresenter::CheckErrorFile(const std::string& chosenFile) const
{
    const std::string& name = m_options.errorFileName;
    std::string reason;
    if (!chosenFile.empty() && configdb::IsSameFile(name, chosenFile)) {
        // The error file is created empty when the import starts.
        reason = LoadConfigString(kErrorFileIsInput);
    } else if (std::FILE* existing = std::fopen(name.c_str(), "r+b")) {
        std::fclose(existing);
        // errno still belongs to the failed open above, so no other call may come between them.
        // Only a missing file goes on to the trial creation.
        return true;
    } else if (errno != ENOENT) {
        reason = std::strerror(errno);
    } else if (std::FILE* created = std::fopen(name.c_str(), "wxb")) {
        std::fclose(created);
        std::remove(name.c_str());
        return true;
    } else {
        reason = std::strerror(errno);
    }
    configuiseam::ShowError(LoadConfigString(kErrorFileFailed) + reason);
    return false;
}

bool CCsvFileDialogPresenter::CheckOnOK(const std::string& chosenFile, EFocus& focus) const
{
    focus = EFocus::None;
    if (m_open) {
        // The error file matters only when rejected records are to be written to it; otherwise its
        // name is not checked.
        if (m_options.insertInvalidRecords && !CheckErrorFile(chosenFile)) {
            focus = EFocus::ErrorFile;
            return false;
        }
        // With both boxes off no record could be imported. The focus stays at None here.
        if (!m_options.updateExistingItems && !m_options.insertNewItems) {
            Warn(kNoImportBox);
            return false;
        }
    }
    // Applies to imports and exports alike.
    if (m_options.delimiterType == DELIMITER_OTHER && m_options.delimiter.empty()) {
        Warn(kNoDelimiter);
        focus = EFocus::Delimiter;
        return false;
    }
    return true;
}

void CCsvFileDialogPresenter::Commit() const
{
    // A reference to the shared options, so the assignments take effect at once and Save then
    // stores them.
    configdb::CCSVImportExportOpt& stored = configdb::GetCsvOptions();
    stored.m_InsertMissingParentItems = m_options.insertMissingParentItems;
    stored.m_InsertNewItems = m_options.insertNewItems;
    stored.m_UpdateExistingItems = m_options.updateExistingItems;
    stored.m_DisplayErrors = m_options.displayErrors;
    stored.m_InsertInvalidRecords = m_options.insertInvalidRecords;
    stored.m_DelimiterType = m_options.delimiterType;
    stored.m_Delimiter = m_options.delimiter;
    stored.m_ErrorFileName = m_options.errorFileName;
    stored.Save();
}

} // namespace configcsv
