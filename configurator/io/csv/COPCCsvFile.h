// COPCCsvFile: the CSV export and import of one item type (devices,
// folders, data items, conversions ...). A record holds the location path
// of the item's parent ("Item Location") and the item's column values in
// the document's display form. The export walks the item tree table by
// table and writes beside the chosen file, renaming over it when the walk
// ends, so a file error leaves an existing file as it was. The import finds
// or creates each record's parent, inserts or updates the item of the
// record's name as the CSV options say, keeps one result per record and
// can write the failed records to an error file. Questions, messages, file
// dialogs and progress go through the configurator's IConfigUI.
// One object per command, on the user-interface thread.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "configurator/document/COPCDocument.h"
#include "configurator/io/csv/CCSVInfo.h"
#include "configurator/io/csv/CCsvFile.h"

namespace configcsv {

class COPCCsvFile : public CCsvFile {
public:
    // Shows the import results of the file at path.
    using CResultsViewer = std::function<void(const CCSVInfoList& results, const std::string& path)>;

    COPCCsvFile(UINT typeId, configdoc::COPCDocument& document) : m_typeId(typeId), m_doc(document) {}

    // True when done or cancelled, false on failure (already reported).
    // Without a document the object's own; an empty name is asked for.
    bool Export(std::string fileName = {}, configdoc::COPCDocument* document = nullptr, const std::string& title = {});
    bool Import(std::string fileName = {}, configdoc::COPCDocument* document = nullptr, const std::string& title = {});
    // Empties the parent cache and the results, builds the column set anew.
    bool RebuildColumns();
    const CCSVInfoList& GetResults() const { return m_results; }
    void SetResultsViewer(CResultsViewer viewer) { m_viewer = std::move(viewer); }
    // The dialog that asks for the file with the CSV options below it (open:
    // the import's); false on cancel. Installed once by the application;
    // without one the plain file dialog asks.
    using CFileDialog = std::function<bool(bool open, CDialogParams& params)>;
    static void SetFileDialog(CFileDialog dialog);

    int GetColumnCount() const override { return static_cast<int>(m_names.size()); }
    const std::vector<std::string>& GetColumnNames() const override { return m_names; }
    const std::vector<VARTYPE>& GetColumnTypes() const override { return m_types; }
    const std::vector<bool>* GetRequiredColumns() const override { return &m_required; }
    bool AllowUnknownColumns() const override { return true; }
    char GetDelimiter() const override;
    void CustomizeOpenDialog(CDialogParams& params) override { params.title = m_title; }
    void CustomizeSaveDialog(CDialogParams& params) override { params.title = m_title; }

protected:
    virtual bool BuildColumns();
    virtual void FreeColumns();
    virtual bool IsColumnIncluded(const std::string& caption) { return true; }
    virtual bool InsertMissingParents();
    virtual bool InsertNewItems();
    virtual bool UpdateExistingItems();
    // IDYES, IDYESTOALL or IDNO (IDCANCEL when the box was closed); Yes
    // without asking unless show.
    virtual int AskContinueAfterError(bool show);
    // The text with the file line where the record in hand began before it.
    std::string RecordErrorText(const std::string& text) const;
    // Shows a RecordErrorText when show.
    virtual void ReportRecordError(const std::string& text, bool show);
    virtual void ReportExportTotal(LONG count, const std::string& path);
    virtual void ShowImportResults(const CCSVInfoList& results, const std::string& path);
    // The column's caption; the location column's name for none.
    virtual std::string GetColumnCaption(const configdb::DAB_COLUMN_INFO* column);
    virtual bool PromptFile(bool open, std::string& name, const std::string& title);
    virtual LONG CountItems(configdoc::COPCDocument& document) { return document.CountRows(m_typeId); }
    // Appends the item's record; true when every column was written.
    virtual bool WriteItem(configdoc::COPCDocument& document, configdb::CTagItem* item);
    virtual bool IsBranchIncluded(configdoc::COPCDocument& document, configdb::CTagLevel* level,
                                  const std::vector<configdb::CDataAccessBase*>& tablePath, size_t position)
    {
        return true;
    }
    // The parent of a record's item, created when missing and the options
    // ask for it; null when there is none.
    virtual configdb::CTagItem* FindParent(const std::string& locationPath, configdoc::COPCDocument& document);
    // False when the record failed.
    virtual bool ImportRecord(int recordNumber, CValues& values, configdoc::COPCDocument& document,
                              configuiseam::IProgressDialog& progress);
    virtual bool ImportItem(configdb::CTagItem* parent, CValues& values, configdoc::COPCDocument& document,
                            configuiseam::IProgressDialog& progress, CCSVInfo& result);

private:
    LONG WriteAll(configdoc::COPCDocument& document, const std::string& fileName);
    void WalkLevel(configdoc::COPCDocument& document, configdb::CTagLevel* level,
                   const std::vector<configdb::CDataAccessBase*>& tablePath, size_t position,
                   configuiseam::IProgressDialog& progress, const std::string& fileName, LONG& written);
    bool ImportAll(configdoc::COPCDocument& document, const std::string& path);
    bool RecordLoop(size_t total, bool writeInvalid, configdoc::COPCDocument& document,
                    configuiseam::IProgressDialog& progress);
    // False (after the message) when the error file cannot be opened.
    bool OpenErrorFile();
    // Before an insert into the table.
    void ReserveID(configdoc::COPCDocument& document, const configdb::CDataAccessBase& table);
    // The child of the table with the record's name; null for none.
    configdb::CTagItem* FindExistingItem(configdoc::COPCDocument& document, configdb::CTagLevel* parent,
                                         configdb::CDataAccessBase* table, const std::string& name);
    configdb::CTagItem* CreateMissingParents(const std::string& locationPath, configdoc::COPCDocument& document);
    // A failed value of the column: reported, kept in the result.
    void FailValue(size_t column, CCSVInfo& result);
    std::string ValueText(const CComVariant& value) const;

    UINT m_typeId;
    configdoc::COPCDocument& m_doc;
    configdb::CDataAccessBase* m_table = nullptr;
    bool m_built = false;
    std::vector<std::string> m_names;
    std::vector<VARTYPE> m_types;
    std::vector<bool> m_required;
    std::vector<int> m_descriptors; // per column its descriptor's index, -1 for the location
    std::vector<bool> m_named;      // of the import file's header
    std::map<std::string, configdb::CTagItem*> m_parents;
    CCSVInfoList m_results;
    CResultsViewer m_viewer;
    std::string m_title;
    std::string m_fileTitle; // the file's name without its folder
    size_t m_recordTotal = 0;
    int m_recordNumber = 0;
    std::map<std::string, LONG> m_idsLeft; // IDs reserved per table and not yet taken
    CStdioFileEx m_errorFile;
    CHeaderMap m_errorMap;
};

} // namespace configcsv
