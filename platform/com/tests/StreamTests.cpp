// The memory stream over a global block.
#include <gtest/gtest.h>

#include <string>

#include "platform/com/ole/AtlCom.h"
#include "platform/win/WinMemory.h"

namespace {

LARGE_INTEGER Move(LONGLONG n)
{
    LARGE_INTEGER li;
    li.QuadPart = n;
    return li;
}

ULARGE_INTEGER Size(ULONGLONG n)
{
    ULARGE_INTEGER li;
    li.QuadPart = n;
    return li;
}

// Reads from the start whatever the position was, and leaves the position after the last byte
// read; later steps rely on that. At most 64 bytes come back. A short read still returns S_OK, so
// only the count tells the length.
std::string ReadAll(IStream* stream)
{
    EXPECT_EQ(stream->Seek(Move(0), STREAM_SEEK_SET, nullptr), S_OK);
    std::string text(64, '\0');
    ULONG read = 0;
    EXPECT_EQ(stream->Read(text.data(), ULONG(text.size()), &read), S_OK);
    text.resize(read);
    return text;
}

ULONGLONG StatSize(IStream* stream)
{
    // STATFLAG_NONAME asks for no name, so there is no string to free.
    STATSTG stat;
    EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.type, DWORD(STGTY_STREAM));
    EXPECT_EQ(stat.pwcsName, nullptr);
    return stat.cbSize.QuadPart;
}

// Each test starts with an 11-byte stream positioned at its end, since writing moves the position.
class StreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &m_stream), S_OK);
        ULONG written = 0;
        ASSERT_EQ(m_stream->Write("hello world", 11, &written), S_OK);
        EXPECT_EQ(written, 11u);
    }
    CComPtr<IStream> m_stream;
};

TEST_F(StreamTest, ReadWriteAndStat)
{
    EXPECT_EQ(StatSize(m_stream), 11u);
    EXPECT_EQ(ReadAll(m_stream), "hello world");

    // Reading at the end gives nothing, and still succeeds.
    char c;
    // ReadAll left the position at 11. Starting from 9 shows that the call sets the count to 0.
    ULONG read = 9;
    EXPECT_EQ(m_stream->Read(&c, 1, &read), S_OK);
    EXPECT_EQ(read, 0u);

    EXPECT_EQ(m_stream->Read(nullptr, 1, &read), STG_E_INVALIDPOINTER);
    EXPECT_EQ(m_stream->Write(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
    EXPECT_EQ(m_stream->Stat(nullptr, STATFLAG_DEFAULT), STG_E_INVALIDPOINTER);
}

TEST_F(StreamTest, Seek)
{
    // The rows depend on their order, each starting where the last one left off, the first at 11:
    // 6, then 6 - 2 = 4, 11 - 5 = 6 and 11 + 20 = 31. The three refused moves leave 31, and the
    // last row goes back to 6 for the read after the loop.
    const struct {
        LONGLONG move;
        DWORD origin;
        HRESULT hr;
        ULONGLONG position;
    } cases[] = {
        {6, STREAM_SEEK_SET, S_OK, 6},
        {-2, STREAM_SEEK_CUR, S_OK, 4},
        {-5, STREAM_SEEK_END, S_OK, 6},
        {20, STREAM_SEEK_END, S_OK, 31}, // past the end is allowed
        {-1, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, 31},
        {-40, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 31},
        {0, 3, STG_E_INVALIDFUNCTION, 31},
        {6, STREAM_SEEK_SET, S_OK, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.move);
        ULARGE_INTEGER position = Size(99);
        EXPECT_EQ(m_stream->Seek(Move(c.move), c.origin, &position), c.hr);
        if (SUCCEEDED(c.hr)) { EXPECT_EQ(position.QuadPart, c.position); }
        // A move of 0 from the current position reports it without changing it, which shows that a
        // failed seek moved nothing.
        EXPECT_EQ(m_stream->Seek(Move(0), STREAM_SEEK_CUR, &position), S_OK);
        EXPECT_EQ(position.QuadPart, c.position);
    }
    char text[5];
    ULONG read = 0;
    ASSERT_EQ(m_stream->Read(text, 5, &read), S_OK);
    EXPECT_EQ(std::string(text, read), "world");
}

TEST_F(StreamTest, WritingPastTheEndFillsTheGapWithZeros)
{
    // Position 13 leaves bytes 11 and 12 unwritten, and the one byte at 13 makes the size 14.
    ASSERT_EQ(m_stream->Seek(Move(2), STREAM_SEEK_END, nullptr), S_OK);
    ASSERT_EQ(m_stream->Write("!", 1, nullptr), S_OK);
    EXPECT_EQ(StatSize(m_stream), 14u);
    EXPECT_EQ(ReadAll(m_stream), std::string("hello world\0\0!", 14));

    ASSERT_EQ(m_stream->SetSize(Size(5)), S_OK);
    EXPECT_EQ(ReadAll(m_stream), "hello");
    // Growing again gives zeros, not the old bytes that were cut off.
    ASSERT_EQ(m_stream->SetSize(Size(7)), S_OK);
    EXPECT_EQ(ReadAll(m_stream), std::string("hello\0\0", 7));
}

TEST_F(StreamTest, ClonesShareTheBlockNotThePosition)
{
    // The clone starts at the position its source has now, 6, and moves on its own from there.
    ASSERT_EQ(m_stream->Seek(Move(6), STREAM_SEEK_SET, nullptr), S_OK);
    CComPtr<IStream> clone;
    ASSERT_EQ(m_stream->Clone(&clone), S_OK);
    char text[5];
    ULONG read = 0;
    ASSERT_EQ(clone->Read(text, 5, &read), S_OK);
    EXPECT_EQ(std::string(text, read), "world");

    ASSERT_EQ(m_stream->Write("W", 1, nullptr), S_OK); // at 6: the clone moved, not this one
    EXPECT_EQ(ReadAll(clone), "hello World");

    // The block lives until the last stream on it goes.
    HGLOBAL h = nullptr;
    ASSERT_EQ(GetHGlobalFromStream(clone, &h), S_OK);
    m_stream.Release();
    EXPECT_EQ(GlobalSize(h), 11u);
    EXPECT_EQ(ReadAll(clone), "hello World");
}

TEST_F(StreamTest, CopyToAnotherStreamAndToItsClone)
{
    CComPtr<IStream> target;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &target), S_OK);
    ASSERT_EQ(m_stream->Seek(Move(6), STREAM_SEEK_SET, nullptr), S_OK);
    ULARGE_INTEGER read, written;
    // The copy runs from the current position; a request for 100 bytes stops at the end after 5
    // and is no error.
    ASSERT_EQ(m_stream->CopyTo(target, Size(100), &read, &written), S_OK);
    EXPECT_EQ(read.QuadPart, 5u);
    EXPECT_EQ(written.QuadPart, 5u);
    EXPECT_EQ(ReadAll(target), "world");

    CComPtr<IStream> clone;
    ASSERT_EQ(m_stream->Clone(&clone), S_OK); // at 11, the end
    ASSERT_EQ(m_stream->Seek(Move(0), STREAM_SEEK_SET, nullptr), S_OK);
    // Source and target share one block, which grows during the copy: bytes 0..4 land at 11..15.
    ASSERT_EQ(m_stream->CopyTo(clone, Size(5), &read, &written), S_OK);
    EXPECT_EQ(ReadAll(m_stream), "hello worldhello");
    EXPECT_EQ(m_stream->CopyTo(nullptr, Size(1), nullptr, nullptr), STG_E_INVALIDPOINTER);
}

// A stream on the caller's block: its size is the block's, and without
// fDeleteOnRelease the block outlives the stream.
TEST(HGlobalStream, OnTheCallersBlock)
{
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 3);
    ASSERT_NE(h, nullptr);
    std::memcpy(GlobalLock(h), "abc", 3);
    GlobalUnlock(h);
    {
        CComPtr<IStream> stream;
        ASSERT_EQ(CreateStreamOnHGlobal(h, FALSE, &stream), S_OK);
        EXPECT_EQ(StatSize(stream), 3u);
        EXPECT_EQ(ReadAll(stream), "abc");
        // ReadAll left the position at 3, so the write appends and grows the block to 5.
        ASSERT_EQ(stream->Write("de", 2, nullptr), S_OK);
        HGLOBAL under = nullptr;
        ASSERT_EQ(GetHGlobalFromStream(stream, &under), S_OK);
        EXPECT_EQ(under, h); // a moveable block keeps its handle when it grows
    }
    ASSERT_EQ(GlobalSize(h), 5u);
    EXPECT_EQ(std::memcmp(GlobalLock(h), "abcde", 5), 0);
    GlobalUnlock(h);
    EXPECT_EQ(GlobalFree(h), nullptr);

    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, nullptr), E_INVALIDARG);
    // Starts non-null to show that the failed call clears it.
    HGLOBAL other = reinterpret_cast<HGLOBAL>(1);
    EXPECT_EQ(GetHGlobalFromStream(nullptr, &other), E_INVALIDARG);
    EXPECT_EQ(other, nullptr);
}

} // namespace
