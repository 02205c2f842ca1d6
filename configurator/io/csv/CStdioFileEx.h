// A buffered byte-stream text file: lines are read without their line end
// (a line feed, with the carriage return before it when there is one) and
// written as given. Reads continue where the last read stopped; writes go
// to the end of the file. Failures throw CFileException. One owner, one
// thread.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace configcsv {

class CStdioFileEx {
public:
    // Open flags, combinable: no flag opens for reading only.
    enum : unsigned {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        // With modeCreate: fails (EEXIST) when the file exists.
        modeCreateNew = 0x4000,
    };

    CStdioFileEx() = default;
    CStdioFileEx(const CStdioFileEx&) = delete;
    CStdioFileEx& operator=(const CStdioFileEx&) = delete;
    ~CStdioFileEx();

    // Opens path (UTF-8). modeCreate makes the file, emptied unless
    // modeNoTruncate; without it the file must exist. A file open for
    // writing can also be read.
    void Open(const std::string& path, unsigned flags);
    bool IsOpen() const { return m_file != nullptr; }
    // Flushes and closes; a failed flush throws, and the file is closed anyway.
    void Close();
    // Closes without reporting (for a file being abandoned).
    void Abort();

    // The path as given to Open, unchanged.
    const std::string& GetFilePath() const { return m_path; }
    // The length of the file in bytes.
    unsigned long long GetLength();

    // The next line without its line end; false at the end of the file.
    bool ReadString(std::string& line);
    // Appends text at the end of the file.
    void WriteString(const std::string& text);
    void SeekToBegin();

private:
    void Check(bool ok);
    // A file that is not open is an error, not a crash.
    void CheckOpen() const;
    // Moves the stream to where reading stands, dropping the read buffer.
    void SyncReadPosition();

    struct CCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, CCloser> m_file;
    std::string m_path;
    std::vector<char> m_buffer;
    size_t m_bufferPos = 0;
    size_t m_bufferEnd = 0;
    long long m_readOffset = 0; // file offset of m_buffer[m_bufferPos]
    bool m_appending = false;   // the stream stands at the end after a write
};

} // namespace configcsv
