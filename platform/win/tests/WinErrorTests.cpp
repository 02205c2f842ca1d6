/*
 * Pins down how system error codes become text and how the last error behaves. FormatMessageA and
 * FormatMessageW are driven through known and unknown codes, caller-owned and allocated buffers,
 * and sizes just too small and just right, while win::SystemMessageText must answer even for a
 * code without a text. Where the error of a failed call is checked, the last error is set to 0
 * beforehand, so a value left by an earlier call cannot pass for the expected one.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/win/ComErrors.h"
#include "platform/win/Windows.h"

namespace {

// The string is built from the returned length, not from a terminator, so a failed call, which
// returns 0, gives an empty string and the unset buffer is not read.
std::string TextOf(DWORD code)
{
    char buffer[1024];
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                   MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, sizeof buffer, nullptr);
    return std::string(buffer, n);
}

} // namespace

TEST(WinFormatMessage, KnownCodes)
{
    // ERROR_FILE_NOT_FOUND is 2 and HRESULT_FROM_WIN32 makes it 0x80070002; both must lead to the
    // same text, so the lookup has to see through the wrapping.
    const struct {
        DWORD code;
        const char* text;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
        {DWORD(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), "The system cannot find the file specified."},
        {DWORD(E_ACCESSDENIED), "Access is denied."},
        {DWORD(E_OUTOFMEMORY), "There is not enough memory to complete this operation."},
        {DWORD(E_INVALIDARG), "The parameter is not valid."},
        {DWORD(E_FAIL), "The operation failed for an unspecified reason."},
        {DWORD(REGDB_E_CLASSNOTREG), "The class is not registered."},
        {DWORD(DISP_E_TYPEMISMATCH), "The types do not match."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(TextOf(c.code), c.text);
    }
    // Every code the system shows has a text of its own.
    for (HRESULT hr : {E_NOINTERFACE, E_POINTER, E_NOTIMPL, E_UNEXPECTED, CLASS_E_CLASSNOTAVAILABLE, RPC_E_DISCONNECTED,
                       DISP_E_OVERFLOW, CO_E_SERVER_EXEC_FAILURE, CONNECT_E_NOCONNECTION}) {
        SCOPED_TRACE(hr);
        EXPECT_EQ(TextOf(DWORD(hr)).find("Unknown"), std::string::npos);
    }
}

TEST(WinFormatMessage, UnknownCodesFail)
{
    for (DWORD code : {0x80041234u, 54321u, DWORD(HRESULT_FROM_WIN32(54321))}) {
        SCOPED_TRACE(code);
        char buffer[64] = "untouched";
        SetLastError(0);
        EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                                 sizeof buffer, nullptr),
                  0u);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_MR_MID_NOT_FOUND));
        EXPECT_STREQ(buffer, "untouched");
        // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is the address of a pointer,
        // hence the cast. After a failure the pointer must be null, as there is nothing to free.
        LPWSTR allocated = nullptr;
        EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0,
                                 reinterpret_cast<LPWSTR>(&allocated), 0, nullptr),
                  0u);
        EXPECT_EQ(allocated, nullptr);
        EXPECT_EQ(win::FindSystemMessage(code), nullptr);
    }
}

TEST(WinSystemMessageText, UnknownCodesNameTheirNumber)
{
    EXPECT_EQ(win::SystemMessageText(0x80041234u), "Unknown error 0x80041234.");
    EXPECT_EQ(win::SystemMessageText(54321), "Unknown error 54321.");
    // 54321 is 0xD431, which HRESULT_FROM_WIN32 wraps as 0x8007D431. The wrapped code is named in
    // hex, the plain one in decimal.
    EXPECT_EQ(win::SystemMessageText(DWORD(HRESULT_FROM_WIN32(54321))), "Unknown error 0x8007D431.");
    EXPECT_EQ(win::SystemMessageText(ERROR_ACCESS_DENIED), "Access is denied.");
}

TEST(WinFormatMessage, AllocatedWideBufferAndSizeProtocol)
{
    LPWSTR text = nullptr;
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, ERROR_ACCESS_DENIED, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text, n), u"Access is denied.");
    EXPECT_EQ(text[n], 0);
    EXPECT_EQ(LocalFree(text), nullptr);

    // Too small a buffer: nothing, ERROR_INSUFFICIENT_BUFFER.
    char small[18];
    SetLastError(0);
    // The text has 17 characters and needs 18 with its terminator: size 17 fails, size 18 succeeds
    // and returns 17, the length without the terminator.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, small, 17, nullptr), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, small, 18, nullptr), 17u);
    EXPECT_STREQ(small, "Access is denied.");

    // Only system texts are served.
    SetLastError(0);
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING, "x", 0, 0, small, 17, nullptr), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(WinLastError, IsPerThread)
{
    SetLastError(ERROR_ACCESS_DENIED);
    DWORD seen = 0;
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            *static_cast<DWORD*>(p) = GetLastError();
            // This value must stay in the new thread: its creator still finds ERROR_ACCESS_DENIED
            // after the thread has ended.
            SetLastError(ERROR_FILE_NOT_FOUND);
            return 0;
        },
        &seen, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    CloseHandle(t);
    EXPECT_EQ(seen, DWORD(ERROR_SUCCESS));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
}
