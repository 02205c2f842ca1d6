#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/registry/RegistryBatch.h"
#include "platform/testsupport/CTestStateDir.h"
#include "platform/win/WinString.h"

namespace {

struct CRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string ShellQuote(const std::string& arg)
{
    std::string quoted = "'";
    for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs build/bin/reg in its own process, with input as its standard input.
class RegTool : public ::testing::Test {
protected:
    CRun Reg(const std::vector<std::string>& args, const std::string& input = {})
    {
        const char* bin = std::getenv("VELMORA_BIN_DIR");
        std::string command = ShellQuote(std::string(bin ? bin : "build/bin") + "/reg");
        for (const std::string& arg : args) command += " " + ShellQuote(arg);
        std::string in = m_dir.Path() + "/stdin", out = m_dir.Path() + "/stdout", err = m_dir.Path() + "/stderr";
        std::ofstream(in) << input;
        command += " <" + ShellQuote(in) + " >" + ShellQuote(out) + " 2>" + ShellQuote(err);
        CRun run;
        int status = std::system(command.c_str());
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = ReadFile(out);
        run.err = ReadFile(err);
        return run;
    }
    bool KeyExists(LPCWSTR path)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        RegCloseKey(key);
        return true;
    }

    test::CTestStateDir m_dir;
};

TEST_F(RegTool, AddDwordThenQueryFromAnotherProcess)
{
    CRun add = Reg({"add", "HKLM\\SOFTWARE\\Veltrix\\Test", "/v", "Rate", "/t", "REG_DWORD", "/d", "50", "/f"});
    ASSERT_EQ(add.exitCode, 0) << add.err;
    EXPECT_EQ(add.out, "The operation completed successfully.\n");

    CRun query = Reg({"query", "HKLM\\SOFTWARE\\Veltrix\\Test", "/v", "Rate"});
    ASSERT_EQ(query.exitCode, 0) << query.err;
    EXPECT_EQ(query.out, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrix\\Test\n    Rate    REG_DWORD    0x32\n\n");

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Veltrix\\Test", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD v = 0, cb = 4, type = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"rate", nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(v, 50u);
    RegCloseKey(key);
}

TEST_F(RegTool, BadArgumentsFailAndWriteNothing)
{
    const std::vector<std::vector<std::string>> cases = {
        {"add", "HKLM\\Software\\Bad", "/v", "Rate", "/t", "REG_DWORD", "/d", "abc", "/f"},
        {"add", "HKLM\\Software\\Bad", "/v", "Rate", "/t", "REG_DWORD", "/d", "4294967296", "/f"},
        {"add", "HKLM\\Software\\Bad", "/v", "Rate", "/t", "REG_QWORD", "/d", "-1", "/f"},
        {"add", "HKLM\\Software\\Bad", "/v", "Rate", "/t", "REG_BINARY", "/d", "0g", "/f"},
        {"add", "HKLM\\Software\\Bad", "/v", "Rate", "/t", "REG_WORD", "/d", "1", "/f"},
        {"add", "HKLM\\Software\\Bad", "/v", "Rate", "/ve", "/f"},
        {"add", "HKLM\\Software\\Bad", "/v"},
        {"add", "HKXX\\Software\\Bad", "/f"},
        {"add", "HKLM\\Software\\Bad", "/v", "name\xFF", "/d", "x", "/f"},
        {"add", "HKLM\\Software\\Bad", "/v", "V", "/d", "data\xC3", "/f"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[1] + " " + args.back());
        CRun run = Reg(args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err.rfind("ERROR: ", 0), 0u) << run.err;
        EXPECT_FALSE(KeyExists(u"Software\\Bad"));
    }
    CRun missing = Reg({"query", "HKLM\\Software\\Bad"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "ERROR: The system was unable to find the specified registry key or value.\n");
}

TEST_F(RegTool, QueryListsValuesAndSubKeys)
{
    ASSERT_EQ(Reg({"add", "HKLM\\Software\\Q", "/ve", "/d", "first", "/f"}).exitCode, 0);
    ASSERT_EQ(
        Reg({"add", "HKLM\\Software\\Q", "/v", "List", "/t", "REG_MULTI_SZ", "/d", "a#b", "/s", "#", "/f"}).exitCode,
        0);
    ASSERT_EQ(Reg({"add", "HKLM\\Software\\Q\\Sub", "/v", "Bytes", "/t", "REG_BINARY", "/d", "00ff10", "/f"}).exitCode,
              0);

    EXPECT_EQ(Reg({"QUERY", "hklm\\Software\\Q"}).out, "\nHKEY_LOCAL_MACHINE\\Software\\Q\n"
                                                       "    (Default)    REG_SZ    first\n"
                                                       "    List    REG_MULTI_SZ    a\\0b\n\n"
                                                       "HKEY_LOCAL_MACHINE\\Software\\Q\\Sub\n");
    EXPECT_EQ(Reg({"query", "HKLM\\Software\\Q", "/S"}).out, "\nHKEY_LOCAL_MACHINE\\Software\\Q\n"
                                                             "    (Default)    REG_SZ    first\n"
                                                             "    List    REG_MULTI_SZ    a\\0b\n\n"
                                                             "HKEY_LOCAL_MACHINE\\Software\\Q\\Sub\n"
                                                             "    Bytes    REG_BINARY    00FF10\n\n"
                                                             "End of search: 5 match(es) found.\n");
    EXPECT_EQ(Reg({"query", "HKLM\\Software\\Q\\Sub", "-ve"}).out,
              "\nHKEY_LOCAL_MACHINE\\Software\\Q\\Sub\n    (Default)    REG_SZ    (value not set)\n\n");
}

TEST_F(RegTool, ListingsLongerThanTheOutputBufferComeOutWhole)
{
    // About 1.5 MB of query text and 2 MB of export, with text that
    // changes length in conversion all along.
    constexpr int kValues = 3000;
    std::string expected = "\nHKEY_LOCAL_MACHINE\\Software\\Long\n";
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Long", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        reg::CRegistryBatch batch;
        for (int i = 0; i < kValues; ++i) {
            const std::string name = "name" + std::to_string(i);
            std::u16string text;
            for (int part = 0; part < 60; ++part) text += u"t\u00e9\U0001F600 ";
            text += win::Utf8ToUtf16(std::to_string(i));
            ASSERT_EQ(RegSetValueExW(key, win::Utf8ToUtf16(name).c_str(), 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(text.c_str()), DWORD(text.size() + 1) * 2),
                      ERROR_SUCCESS);
            expected += "    " + name + "    REG_SZ    " + win::Utf16ToUtf8(text) + "\n";
        }
        ASSERT_EQ(batch.Commit(), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    expected += "\n";
    CRun query = Reg({"query", "HKLM\\Software\\Long"});
    ASSERT_EQ(query.exitCode, 0) << query.err;
    EXPECT_EQ(query.out, expected);

    const std::string first = m_dir.Path() + "/long.reg", second = m_dir.Path() + "/long2.reg";
    ASSERT_EQ(Reg({"export", "HKLM\\Software\\Long", first}).exitCode, 0);
    ASSERT_EQ(Reg({"delete", "HKLM\\Software\\Long", "/f"}).exitCode, 0);
    CRun import = Reg({"import", first});
    ASSERT_EQ(import.exitCode, 0) << import.err;
    EXPECT_EQ(Reg({"query", "HKLM\\Software\\Long"}).out, expected);
    ASSERT_EQ(Reg({"export", "HKLM\\Software\\Long", second}).exitCode, 0);
    EXPECT_EQ(ReadFile(second), ReadFile(first));
}

TEST_F(RegTool, OverwriteAndDeleteAskUnlessForced)
{
    ASSERT_EQ(Reg({"add", "HKLM\\Software\\Ask", "/v", "V", "/d", "old"}).exitCode, 0);
    // No answer (end of input) is no: nothing changes.
    CRun refused = Reg({"add", "HKLM\\Software\\Ask", "/v", "V", "/d", "new"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.out.find("The operation was canceled by the user."), std::string::npos);
    EXPECT_NE(Reg({"query", "HKLM\\Software\\Ask", "/v", "V"}).out.find("REG_SZ    old"), std::string::npos);
    EXPECT_EQ(Reg({"add", "HKLM\\Software\\Ask", "/v", "V", "/d", "new"}, "y\n").exitCode, 0);
    EXPECT_NE(Reg({"query", "HKLM\\Software\\Ask", "/v", "V"}).out.find("REG_SZ    new"), std::string::npos);

    EXPECT_EQ(Reg({"delete", "HKLM\\Software\\Ask"}).exitCode, 1);
    EXPECT_TRUE(KeyExists(u"Software\\Ask"));
    EXPECT_EQ(Reg({"delete", "HKLM\\Software\\Ask", "/v", "Missing", "/f"}).exitCode, 1);
    EXPECT_EQ(Reg({"delete", "HKLM\\Software\\Ask", "/va", "/f"}).exitCode, 0);
    EXPECT_EQ(Reg({"query", "HKLM\\Software\\Ask", "/v", "V"}).exitCode, 1);
    EXPECT_EQ(Reg({"delete", "HKLM", "/f"}).exitCode, 1);
    EXPECT_EQ(Reg({"delete", "HKLM\\Software\\Ask", "/f"}).exitCode, 0);
    EXPECT_FALSE(KeyExists(u"Software\\Ask"));
}

TEST_F(RegTool, ExportThenImportRoundTrips)
{
    const std::vector<std::vector<std::string>> adds = {
        {"/v", "Rate", "/t", "REG_DWORD", "/d", "0x32"},
        {"/ve", "/d", "quote \" and back\\slash \xe2\x82\xac"},
        {"/v", "Path", "/t", "REG_EXPAND_SZ", "/d", "%HOME%/x"},
        {"/v", "List", "/t", "REG_MULTI_SZ", "/d", "one\\0two"},
        {"/v", "Big", "/t", "REG_QWORD", "/d", "18446744073709551615"},
        {"/v", "Blob", "/t", "REG_BINARY", "/d", std::string(120, 'a')},
    };
    for (const auto& extra : adds) {
        std::vector<std::string> args{"add", "HKLM\\Software\\Exp\\Inner"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("/f");
        ASSERT_EQ(Reg(args).exitCode, 0) << extra[1];
    }
    ASSERT_EQ(Reg({"add", "HKLM\\Software\\Exp\\Empty"}).exitCode, 0);
    // Text with a lone surrogate cannot be written as a quoted string: it
    // must come back as it was, not with U+FFFD in its place.
    const std::u16string lone{u'A', char16_t(0xD800), u'B', u'\0'};
    HKEY inner = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Exp\\Inner", 0, KEY_ALL_ACCESS, &inner), ERROR_SUCCESS);
    ASSERT_EQ(
        RegSetValueExW(inner, u"Lone", 0, REG_SZ, reinterpret_cast<const BYTE*>(lone.data()), DWORD(lone.size() * 2)),
        ERROR_SUCCESS);
    RegCloseKey(inner);
    std::string first = m_dir.Path() + "/first.reg", second = m_dir.Path() + "/second.reg";
    ASSERT_EQ(Reg({"export", "HKLM\\Software\\Exp", first}).exitCode, 0);
    std::string exported = ReadFile(first);
    ASSERT_GE(exported.size(), 2u);
    EXPECT_EQ(exported.substr(0, 2), "\xFF\xFE");

    ASSERT_EQ(Reg({"delete", "HKLM\\Software\\Exp", "/f"}).exitCode, 0);
    CRun import = Reg({"import", first});
    ASSERT_EQ(import.exitCode, 0) << import.err;
    ASSERT_EQ(Reg({"export", "HKLM\\Software\\Exp", second, "/y"}).exitCode, 0);
    EXPECT_EQ(ReadFile(second), exported);
    EXPECT_TRUE(KeyExists(u"Software\\Exp\\Empty"));
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Exp\\Inner", 0, KEY_READ, &inner), ERROR_SUCCESS);
    char16_t data[8] = {};
    DWORD type = 0, size = sizeof data;
    EXPECT_EQ(RegQueryValueExW(inner, u"Lone", nullptr, &type, reinterpret_cast<BYTE*>(data), &size), ERROR_SUCCESS);
    RegCloseKey(inner);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(std::u16string(data, size / 2), lone);
}

TEST_F(RegTool, ImportReadsUtf8AndRejectsBadFilesWhole)
{
    std::string good = m_dir.Path() + "/good.reg";
    std::ofstream(good) << "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n\n"
                           "; a comment\n"
                           "[HKEY_LOCAL_MACHINE\\Software\\Imp]\n"
                           "\"Text\"=\"a \\\"b\\\"\"\n"
                           "\"Gone\"=\"x\"\n"
                           "\"Gone\"=-\n"
                           "@=dword:0000000a\n"
                           "\"Wrapped\"=hex(7):61,00,00,00,\\\n"
                           "  62,00,00,00,00,00\n"
                           "[HKEY_LOCAL_MACHINE\\Software\\Imp\\Old]\n"
                           "[-HKEY_LOCAL_MACHINE\\Software\\Imp\\Old]\n";
    CRun run = Reg({"import", good});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Reg({"query", "HKLM\\Software\\Imp"}).out, "\nHKEY_LOCAL_MACHINE\\Software\\Imp\n"
                                                         "    Text    REG_SZ    a \"b\"\n"
                                                         "    (Default)    REG_DWORD    0xa\n"
                                                         "    Wrapped    REG_MULTI_SZ    a\\0b\n\n");

    std::string bad = m_dir.Path() + "/bad.reg";
    std::ofstream(bad) << "Windows Registry Editor Version 5.00\n\n"
                          "[HKEY_LOCAL_MACHINE\\Software\\Partial]\n"
                          "\"Ok\"=dword:00000001\n"
                          "\"Broken\"=dword:xyz\n";
    CRun failed = Reg({"import", bad});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_NE(failed.err.find("line 5"), std::string::npos) << failed.err;
    EXPECT_FALSE(KeyExists(u"Software\\Partial"));
}

TEST_F(RegTool, ImportChecksEveryLimitFirstAndNamesEachBadLine)
{
    const std::string keyPart(255, 'k'), valueName(16383, 'v');
    std::string deep = "HKEY_LOCAL_MACHINE\\Software\\Limits"; // 2 levels below the hive's root
    for (int level = 3; level <= 512; ++level) deep += "\\d";
    const std::string atLimits = m_dir.Path() + "/limits.reg";
    std::ofstream(atLimits) << "Windows Registry Editor Version 5.00\n\n"
                            << "[HKEY_LOCAL_MACHINE\\Software\\Limits\\" << keyPart << "]\n"
                            << "\"" << valueName << "\"=dword:00000001\n"
                            << "[" << deep << "]\n";
    CRun ok = Reg({"import", atLimits});
    ASSERT_EQ(ok.exitCode, 0) << ok.err;

    // One past each limit, among good lines.
    const std::string beyond = m_dir.Path() + "/beyond.reg";
    std::ofstream(beyond) << "Windows Registry Editor Version 5.00\n"                       // 1
                          << "[HKEY_LOCAL_MACHINE\\Software\\Beyond]\n"                     // 2
                          << "\"Good\"=dword:00000001\n"                                    // 3
                          << "[HKEY_LOCAL_MACHINE\\Software\\Beyond\\" << keyPart << "k]\n" // 4
                          << "\"" << valueName << "v\"=dword:00000001\n"                    // 5
                          << "[" << deep << "\\d]\n"                                        // 6
                          << "\"bad\xC3(\"=dword:00000001\n"                                // 7
                          << "\"Nul\"=\"a" << '\0' << "b\"\n"                               // 8
                          << "\"Broken\"=dword:xyz\n"                                       // 9
                          << "[HKEY_LOCAL_MACHINE\\Software\\Beyond\\After]\n";             // 10
    CRun failed = Reg({"import", beyond});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.err.rfind("ERROR: Nothing was imported from " + beyond + ": 6 lines are not valid.\n", 0), 0u)
        << failed.err;
    for (int line : {4, 5, 6, 7, 8, 9})
        EXPECT_NE(failed.err.find(beyond + ", line " + std::to_string(line) + ": "), std::string::npos) << line;
    EXPECT_FALSE(KeyExists(u"Software\\Beyond"));

    // A lone surrogate in a UTF-16 file.
    const std::u16string text = u"\xFEFFWindows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\Software\\S" +
                                std::u16string(1, char16_t(0xD800)) + u"]\r\n[HKEY_LOCAL_MACHINE\\Software\\T]\r\n";
    const std::string wide = m_dir.Path() + "/wide.reg";
    std::ofstream(wide, std::ios::binary)
        .write(reinterpret_cast<const char*>(text.data()), std::streamsize(text.size() * 2));
    CRun surrogate = Reg({"import", wide});
    EXPECT_EQ(surrogate.exitCode, 1);
    EXPECT_NE(surrogate.err.find(wide + ", line 2: "), std::string::npos) << surrogate.err;
    EXPECT_FALSE(KeyExists(u"Software\\T"));
}

} // namespace
