// Registered clipboard formats: one id per name in every process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/com/ObjIdl.h"
#include "platform/testsupport/CTestStateDir.h"

namespace {

class ClipboardFormatTest : public ::testing::Test {
protected:
    // Runs body in a child process and returns the ids it wrote.
    template <class Body> std::vector<UINT> InChild(Body body)
    {
        // The ids travel through a pipe because memory the child changes after fork is not seen by
        // the parent.
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            std::vector<UINT> ids = body();
            ssize_t n = write(fds[1], ids.data(), ids.size() * sizeof(UINT));
            // _exit ends the child here, so it neither goes on with the rest of the test nor runs
            // exit handlers inherited from the parent. The status tells whether all ids were
            // written.
            _exit(n == ssize_t(ids.size() * sizeof(UINT)) ? 0 : 1);
        }
        // The parent must close its own write end, or the read loop below would never see the end
        // of the pipe. Reading comes before waitpid so that a child with much to write cannot
        // block on a full pipe.
        close(fds[1]);
        std::vector<UINT> ids;
        UINT id;
        while (read(fds[0], &id, sizeof id) == sizeof id) ids.push_back(id);
        close(fds[0]);
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return ids;
    }

    // Exists before the test body runs, and so before InChild forks.
    test::CTestStateDir m_stateDir;
};

TEST_F(ClipboardFormatTest, OneIdPerNameIgnoringCase)
{
    UINT data = RegisterClipboardFormatW(u"OPCSTMFORMATDATA");
    UINT dataTime = RegisterClipboardFormatA("OPCSTMFORMATDATATIME");
    // Registered formats take ids from 0xC000 to 0xFFFF, away from standard ones such as CF_TEXT.
    EXPECT_GE(data, 0xC000u);
    EXPECT_LE(data, 0xFFFFu);
    EXPECT_NE(data, dataTime);
    EXPECT_EQ(RegisterClipboardFormatA("OPCSTMFORMATDATA"), data);
    EXPECT_EQ(RegisterClipboardFormatW(u"opcstmformatdata"), data);

    WCHAR name[64];
    // The result counts characters without the terminator.
    EXPECT_EQ(GetClipboardFormatNameW(dataTime, name, 64), 20);
    EXPECT_EQ(std::u16string(name), u"OPCSTMFORMATDATATIME");
    EXPECT_EQ(GetClipboardFormatNameW(dataTime, name, 5), 4); // cut, terminated
    EXPECT_EQ(std::u16string(name), u"OPCS");
    char narrow[64];
    EXPECT_EQ(GetClipboardFormatNameA(data, narrow, 64), 16);
    EXPECT_EQ(std::string(narrow), "OPCSTMFORMATDATA");
}

TEST_F(ClipboardFormatTest, RefusedNamesAndStandardFormats)
{
    // One character over the limit; the 255 left by substr(1) below are accepted.
    const std::u16string tooLong(256, u'x');
    const struct {
        const char* what;
        LPCWSTR name;
    } refused[] = {
        {"null", nullptr},
        {"empty", u""},
        {"line break", u"two\nlines"},
        {"over 255 characters", tooLong.c_str()},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(RegisterClipboardFormatW(r.name), 0u);
    }
    EXPECT_NE(RegisterClipboardFormatW(tooLong.substr(1).c_str()), 0u);

    // The text that is there at first shows that a failed lookup empties the buffer.
    WCHAR name[16] = u"unchanged";
    // Two standard formats, an id in the registered range that no name has taken, and one above
    // the range.
    for (UINT format : {UINT(CF_TEXT), UINT(CF_UNICODETEXT), 0xC000u + 500u, 0x10000u}) {
        SCOPED_TRACE(format);
        EXPECT_EQ(GetClipboardFormatNameW(format, name, 16), 0);
        EXPECT_EQ(name[0], u'\0');
    }
    // With no room even for a terminator, nothing is reported.
    EXPECT_EQ(GetClipboardFormatNameW(RegisterClipboardFormatW(u"x"), name, 0), 0);
}

TEST_F(ClipboardFormatTest, SameIdsInEveryProcess)
{
    UINT alpha = RegisterClipboardFormatW(u"DUVIdodudorivav_Alpha");

    // A child registers a name this process has never seen, and one it has.
    std::vector<UINT> child = InChild([] {
        return std::vector<UINT>{RegisterClipboardFormatW(u"DescriptorDUVIdodudorivav_Beta"),
                                 RegisterClipboardFormatW(u"DUVIdodudorivav_ALPHA")};
    });
    ASSERT_EQ(child.size(), 2u);
    // The child spelled the name in other case and still got the id this process had registered.
    EXPECT_EQ(child[1], alpha);
    EXPECT_NE(child[0], alpha);
    // Registering the child's name here returns the child's id instead of making a new one.
    EXPECT_EQ(RegisterClipboardFormatW(u"DescriptorDUVIdodudorivav_Beta"), child[0]);

    WCHAR name[64];
    EXPECT_GT(GetClipboardFormatNameW(child[0], name, 64), 0);
    EXPECT_EQ(std::u16string(name), u"DescriptorDUVIdodudorivav_Beta");

    // A name another process registered keeps its id from every later name.
    std::vector<UINT> gamma = InChild([] { return std::vector<UINT>{RegisterClipboardFormatW(u"Gamma")}; });
    // This process has not asked for Gamma itself, so the id can only be known as taken through
    // something shared between processes.
    UINT delta = RegisterClipboardFormatW(u"Delta");
    ASSERT_EQ(gamma.size(), 1u);
    EXPECT_NE(gamma[0], 0u);
    EXPECT_NE(delta, 0u);
    EXPECT_NE(gamma[0], delta);
    EXPECT_NE(delta, child[0]);
}

} // namespace
