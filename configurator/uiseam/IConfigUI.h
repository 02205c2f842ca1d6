// The configurator's one seam to its user interface: message boxes, the
// file dialogs, the structure-upgrade confirmation, the wait cursor, the
// progress of long operations and the errors dialog. The application implements it with its
// windows; tests record what would be shown and script the answers. Every
// caller reaches the installed implementation through GetConfigUI(); with
// none installed, questions are answered No / Cancel and nothing is shown.
// User-interface thread only.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "configurator/uiseam/IProgressDialog.h"
#include "platform/db/CDbErrorInfo.h"
#include "platform/win/WinTypes.h"

namespace configuiseam {

// Message box buttons and icons, with their standard values.
enum : UINT {
    MB_OK = 0x0000,
    MB_YESNOCANCEL = 0x0003,
    MB_YESNO = 0x0004,
    MB_ICONSTOP = 0x0010,
    MB_ICONERROR = MB_ICONSTOP,
    MB_ICONQUESTION = 0x0020,
    MB_ICONEXCLAMATION = 0x0030,
    MB_ICONINFORMATION = 0x0040,
    MB_DEFBUTTON2 = 0x0100,
};
// Message box answers; IDYESTOALL is the "Yes to All" of AskYesToAll.
enum : int { IDOK = 1, IDCANCEL = 2, IDYESTOALL = 4, IDYES = 6, IDNO = 7 };

// One file type of a file dialog: "Microsoft Access Databases" and "mdb".
struct CFileDialogFilter {
    std::string description;
    std::string extension;
};

// What the connection properties dialog lists: the file the document
// opened, the provider's name and version, and the data source's
// initialisation properties (name, value as text) in alphabetical order.
struct CConnectionProperties {
    std::string fileName;
    std::string provider;
    std::vector<std::pair<std::string, std::string>> properties;
};

// What the compaction dialog shows and hands back: the connected database
// (mode 0) or another file (mode 1), that file, the user name and password
// (which the file database does not check), whether a backup copy is made
// first, and whether the connected database can be compacted at all.
struct CCompactRepairData {
    int mode = 0;
    std::string file;
    std::string userName;
    std::string password;
    bool blankPassword = true;
    bool backup = true;
    bool connectedUsable = false;
};

// What the multiply dialog shows and hands back: the name pattern (base
// name, first number, number of digits), the number of copies, whether a
// level's subtree is copied too, and for data items the first register
// address and its increment.
struct CMultiplyDialogData {
    std::string baseName;
    int firstNumber = 1;
    int digits = 3;
    LONG count = 1;
    bool includeSubtree = true;
    std::string itemPath{};
    bool hideSubtree = false; // the item is no level
    bool dataItem = false;    // the address fields are shown
    LONG firstAddress = 0;
    LONG addressIncrement = 1;
};

class IConfigUI {
public:
    virtual ~IConfigUI() = default;

    // Shows text with the buttons and icon of type; answers the button.
    virtual int MessageBox(const std::string& text, UINT type) = 0;
    // File dialogs: path is the initial name and receives the choice; false
    // when the user cancelled. The save dialog proposes defaultExtension.
    virtual bool OpenFileDialog(std::string& path, const std::vector<CFileDialogFilter>& filters) = 0;
    virtual bool SaveFileDialog(std::string& path, const std::string& title, const std::string& defaultExtension,
                                const std::vector<CFileDialogFilter>& filters) = 0;
    // The structure-upgrade confirmation (a question and a "Proceed" check
    // box that must be ticked); true only when the user confirmed.
    virtual bool ConfirmUpgrade(const std::string& question) = 0;
    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;
    // Progress of a long operation: done of total steps with a text; false
    // when the user asked to cancel.
    virtual bool Progress(size_t done, size_t total, const std::string& text) = 0;
    // The errors dialog of a database failure: the configurator's message
    // and the provider's error records. By default a stop box of the
    // message with the records below it.
    virtual void ShowErrors(const std::string& message, const std::vector<db::CDbErrorRecord>& records);
    // A new progress dialog for a long operation, shown as its parameters
    // say. By default one that shows nothing and is never cancelled.
    virtual std::unique_ptr<IProgressDialog> CreateProgressDialog();
    // The question whether an import goes on after a failure: IDYES,
    // IDYESTOALL, IDNO, or IDCANCEL when the box was closed. By default a
    // Yes/No box of the text.
    virtual int AskYesToAll(const std::string& caption, const std::string& text);
    // The connection properties dialog, modal. By default nothing is shown.
    virtual void ShowConnectionProperties(const CConnectionProperties& properties) {}
    // The compaction dialog, modal; true when the user pressed OK. By
    // default nothing is shown (cancelled).
    virtual bool RunCompactRepair(CCompactRepairData& data) { return false; }
    // The multiply dialog, modal; true when the user pressed OK. By default
    // nothing is shown (cancelled).
    virtual bool RunMultiplyDialog(CMultiplyDialogData& data) { return false; }
};

// The implementation in use (a silent one until SetConfigUI installs one).
IConfigUI& GetConfigUI();
// Installs ui (not owned; null restores the silent one); returns the former.
IConfigUI* SetConfigUI(IConfigUI* ui);

// Appends "[source] description\r\n" for every error record with a source.
void FormatErrorRecords(const std::vector<db::CDbErrorRecord>& records, std::string& text);

// Shorthands for the common boxes.
inline int ShowError(const std::string& text)
{
    return GetConfigUI().MessageBox(text, MB_OK | MB_ICONSTOP);
}

// Holds the wait cursor for a scope.
class CWaitCursor {
public:
    CWaitCursor() { GetConfigUI().BeginWaitCursor(); }
    ~CWaitCursor() { GetConfigUI().EndWaitCursor(); }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
};

} // namespace configuiseam
