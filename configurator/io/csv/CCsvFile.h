// CCsvFile: reader and writer of delimited text files whose first line names
// the columns. A derived class declares the columns (name, value type,
// required or not) and supplies or consumes the values; this class maps the
// header to them, splits and joins records (double-quote quoting, a quoted
// field may run over line ends) and converts field texts to and from typed
// values, one-dimensional arrays included. Numbers and dates use the
// US-English form whatever the process locale. Files are byte streams:
// CR LF ends each written line; reading accepts CR LF or LF alone.
// Content errors throw CCsvFileException, file errors CFileException.
// User-interface thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "configurator/uiseam/IConfigUI.h"
#include "configurator/io/csv/CFileException.h"
#include "configurator/io/csv/CStdioFileEx.h"
#include "platform/com/oleaut/ComVariant.h"

namespace configcsv {

// A failed value conversion (the HRESULT of the conversion).
struct COleException {
    HRESULT m_sc;
};

// "Text files (*.csv)\n*.csv\n...\n\n" as file dialog filters.
std::vector<configuiseam::CFileDialogFilter> ParseFilters(std::string_view text);

class CCsvFile {
public:
    // One entry per header field: the 1-based index of the column it names,
    // 0 when it names none.
    using CHeaderMap = std::vector<unsigned>;
    using CValues = std::vector<CComVariant>;

    // What a file dialog shows; CustomizeOpenDialog and CustomizeSaveDialog
    // see it last.
    struct CDialogParams {
        std::string path;
        std::string title;
        std::string defaultExtension;
        std::vector<configuiseam::CFileDialogFilter> filters;
    };

    CCsvFile() = default;
    CCsvFile(const CCsvFile&) = delete;
    CCsvFile& operator=(const CCsvFile&) = delete;
    virtual ~CCsvFile();

    virtual int GetColumnCount() const = 0;
    virtual const std::vector<std::string>& GetColumnNames() const = 0;
    // VT_ARRAY | type declares a one-dimensional array of type.
    virtual const std::vector<VARTYPE>& GetColumnTypes() const = 0;
    // One flag per column, or null when no column is required.
    virtual const std::vector<bool>* GetRequiredColumns() const { return nullptr; }
    virtual bool AllowUnknownColumns() const { return false; }
    virtual char GetDelimiter() const { return ','; }
    virtual void CustomizeOpenDialog(CDialogParams&) {}
    virtual void CustomizeSaveDialog(CDialogParams&) {}
    virtual void AdjustReadFlags(unsigned&) {}
    virtual void AdjustWriteFlags(unsigned&) {}
    virtual bool HasHeaderLine() const { return true; }
    // Value to field text; throws COleException when it cannot be converted.
    virtual std::string FormatValue(const VARIANT& value) const;
    // Field text to a value of type; throws COleException when it cannot be
    // converted, CCsvFileException (cause 2) on bad array syntax.
    virtual void ParseValue(std::string_view text, VARTYPE type, CComVariant& value) const;

    // The file dialog through the user-interface seam; false on cancel, else
    // name holds the chosen path.
    bool PromptFileName(std::string& name, bool open);
    // The file dialog's title, filters and extension, name as the initial path.
    CDialogParams MakeDialogParams(const std::string& name, bool open);
    // Prompts, then opens the own file for reading (open) or creates it for
    // writing; false on cancel.
    bool OpenWithPrompt(std::string& name, bool open);
    // A file written whole before it replaces another: a new file beside
    // path (path.N~) opened as the own file for writing; its name.
    std::string OpenBeside(const std::string& path);
    // Closes the own file and renames the one beside over path; throws
    // CFileException, leaving path as it was.
    void CommitBeside(const std::string& temp, const std::string& path);
    // Abandons the own file and removes the one beside (when there is one).
    void DiscardBeside(const std::string& temp);
    // Opens file as a CSV file of this object's columns and fills map from
    // its header; a new file for writing gets the header first.
    void Open(CStdioFileEx& file, const std::string& name, unsigned flags, CHeaderMap& map);
    // Opens the own file.
    void Open(const std::string& name, unsigned flags) { Open(m_file, name, flags, m_headerMap); }
    // Closes the own file; a failed flush throws CFileException.
    void Close();

    // Records from the current position to the end of the data; the file
    // stands at its first record afterwards.
    size_t CountRecords();
    // The next record into values (one per column); the number of values
    // set, 0 at the end of the data (the end of the file or a blank line).
    int ReadRecord(CValues& values);
    // The file's line (1 for the first) where the record last read began.
    size_t GetRecordLine() const { return m_recordLine; }
    // Appends one record to the own file; the number of fields written.
    int WriteRecord(const CValues& values);
    // The text of one record for map's columns; the number of fields.
    int FormatFields(std::string& line, const CValues& values, const std::string& fileName,
                     const CHeaderMap& map) const;
    std::string FormatHeader() const;
    void ParseHeader(CHeaderMap& map, std::string_view header, const std::string& fileName) const;

    CStdioFileEx& File() { return m_file; }
    const CHeaderMap& HeaderMap() const { return m_headerMap; }

protected:
    // The record text: lines joined by line feeds until its quotes balance.
    // False when the file ended before a line was read.
    bool ReadRecordText(std::string& record);

private:
    void Rewind();
    void ParseScalar(std::string_view text, VARTYPE type, CComVariant& value) const;

    CStdioFileEx m_file;
    CHeaderMap m_headerMap;
    std::string m_fullPath; // of the own file, for content errors
    std::string m_line;     // reused line buffer
    size_t m_linesRead = 0; // of the own file, the header included
    size_t m_recordLine = 0;
};

} // namespace configcsv
