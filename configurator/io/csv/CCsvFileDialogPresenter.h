// The CSV file dialog's options and checks, without windows. It works on
// copies of the eight CSV options, tells which controls are shown and
// enabled, runs the checks of OK (the error file, at least one of the two
// import boxes, a delimiter for "Other") and writes the copies back to the
// options, and the registry, only on the final OK. An import shows the
// import settings, the delimiter group and the error file; an export only
// the delimiter group. User-interface thread only.
#pragma once

#include <string>

namespace configcsv {

class CCsvFileDialogPresenter {
public:
    enum : int { DELIMITER_TAB = 0, DELIMITER_COMMA = 1, DELIMITER_OTHER = 2 };
    // The control that takes the focus after a failed check.
    enum class EFocus { None, ErrorFile, Delimiter };

    struct COptions {
        bool insertMissingParentItems = true;
        bool insertNewItems = true;
        bool updateExistingItems = false;
        bool displayErrors = false;
        bool insertInvalidRecords = false;
        int delimiterType = DELIMITER_COMMA;
        std::string delimiter;
        std::string errorFileName;
    };

    // Copies the stored options; open: the import's dialog.
    explicit CCsvFileDialogPresenter(bool open);

    bool IsOpen() const { return m_open; }
    COptions& Options() { return m_options; }
    const COptions& Options() const { return m_options; }
    // The delimiter edit takes one character.
    void SetDelimiter(const std::string& text);

    bool HasImportControls() const { return m_open; }
    bool IsErrorFileEnabled() const { return m_open && m_options.insertInvalidRecords; }
    bool IsDelimiterEnabled() const { return m_options.delimiterType == DELIMITER_OTHER; }

    // The checks of OK for the chosen file, in the dialog's order; a failure
    // shows its message and names the control to focus.
    bool CheckOnOK(const std::string& chosenFile, EFocus& focus) const;
    // Writes the copies to the options and stores them (the final OK).
    void Commit() const;

private:
    bool CheckErrorFile(const std::string& chosenFile) const;

    bool m_open;
    COptions m_options;
};

} // namespace configcsv
