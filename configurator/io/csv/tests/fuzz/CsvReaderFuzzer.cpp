// A CSV file the user opens for import: the input is the whole file, read
// with columns of every kind of value the configuration uses; each record
// read is formatted again.
#include <cstddef>
#include <cstdint>
#include <fstream>

#include "configurator/io/csv/CCsvFile.h"
#include "platform/testsupport/CTempDir.h"

namespace {

class CFuzzCsv : public configcsv::CCsvFile {
public:
    int GetColumnCount() const override { return static_cast<int>(m_names.size()); }
    const std::vector<std::string>& GetColumnNames() const override { return m_names; }
    const std::vector<VARTYPE>& GetColumnTypes() const override { return m_types; }
    const std::vector<bool>* GetRequiredColumns() const override { return &m_required; }

private:
    std::vector<std::string> m_names{"Name", "Value", "Flag", "Count", "When", "Texts", "Bytes"};
    std::vector<VARTYPE> m_types{VT_BSTR, VT_R8, VT_BOOL, VT_I4, VT_DATE, VT_ARRAY | VT_BSTR, VT_ARRAY | VT_UI1};
    std::vector<bool> m_required{true, false, false, false, false, false, false};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const test::CTempDir dir("velmora-csv-fuzz");
    const std::string path = dir.File("input.csv");
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    CFuzzCsv csv;
    try {
        csv.Open(path, configcsv::CStdioFileEx::modeRead);
        csv.CountRecords();
        configcsv::CCsvFile::CValues values;
        std::string line;
        while (csv.ReadRecord(values) != 0) csv.FormatFields(line, values, path, csv.HeaderMap());
    } catch (const configcsv::CFileException&) {
        // Bad content is reported, never a crash.
    }
    return 0;
}
