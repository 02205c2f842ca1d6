// Copy, cut and paste between two configurators on one display: this one
// and ClipboardPeer, a second process with its own database. While the peer
// runs, this process serves its requests from its event loop.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "configurator/app/document/COPCDocument.h"
#include "configurator/app/tests/ConfiguratorGuiSupport.h"
#include "configurator/database/RegistryOptions.h"
#include "configurator/database/tests/TemplateTestSupport.h"
#include "platform/testsupport/CTempDir.h"
#include "platform/testsupport/CTestStateDir.h"

namespace configapp {
namespace {

// Records the hints the document sends.
class CHints final : public configdoc::IDocumentView {
public:
    explicit CHints(configdoc::COPCDocument& document) : m_document(document) { document.AddView(this); }
    ~CHints() override { m_document.RemoveView(this); }
    void OnUpdate(configdoc::IDocumentView*, int hint, configdb::CTagItem*, const configdoc::CDAColVisChanged*) override
    {
        hints.push_back(hint);
    }
    configdoc::EViewKind GetViewKind() const override { return configdoc::EViewKind::Other; }
    int Count(int hint) const { return int(std::count(hints.begin(), hints.end(), hint)); }
    std::vector<int> hints;

private:
    configdoc::COPCDocument& m_document;
};

class Clipboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::App();
        m_path = m_dir.File("plant.mdb");
        m_otherPath = m_dir.File("other.mdb");
        configdbtest::WriteTemplate(m_path);
        configdbtest::WriteTemplate(m_otherPath);
        ASSERT_TRUE(test::App().InitInstance({m_path}));
        test::Settle();
    }
    void TearDown() override
    {
        if (CMainFrame* frame = test::App().GetMainFrame()) frame->Close();
        test::App().ShutDown();
    }
    configdoc::COPCDocument& Doc() { return *test::App().GetDocument(); }

    configdb::CTagLevel* AddressSpace() { return test::AddressSpace(Doc()); }
    configdb::CTagItem* AddDevice(const char* name) { return test::AddDevice(Doc(), name); }
    bool HasDevice(const char* name)
    {
        configdb::CTagLevel* space = AddressSpace();
        for (const auto* list : {&space->GetItems(), &space->GetLevels()})
            for (const auto& child : *list)
                if (child->GetName() == name) return true;
        return false;
    }

    // The names of the children of the device of that name.
    std::vector<std::string> ChildNames(const char* device)
    {
        std::vector<std::string> names;
        for (const auto& child : AddressSpace()->GetLevels()) {
            configdb::CTagLevel* level = child->AsLevel();
            if (child->GetName() != device || level == nullptr || !Doc().LoadLevelChildren(level)) continue;
            for (const auto* list : {&level->GetItems(), &level->GetLevels()})
                for (const auto& grandchild : *list) names.push_back(grandchild->GetName());
        }
        return names;
    }

    // Runs the peer with these arguments while this process answers the
    // clipboard; its exit status and what it printed.
    struct CPeerRun {
        int status = -1;
        std::string output;
    };
    CPeerRun RunPeer(const std::vector<std::string>& args)
    {
        CPeerRun run;
        const std::string outputPath = m_dir.File("peer.out");
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, STDOUT_FILENO);
            std::vector<char*> argv{const_cast<char*>(CLIPBOARD_PEER)};
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(CLIPBOARD_PEER, argv.data());
            _exit(127);
        }
        int status = 0;
        const bool ended = test::PumpUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                                           std::chrono::seconds(60));
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the peer did not end";
        }
        test::Settle();
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream in(outputPath);
        std::stringstream text;
        text << in.rdbuf();
        run.output = text.str();
        return run;
    }

    const ::test::CXvfbDisplay& m_display = ::test::XvfbDisplay();
    ::test::CTestStateDir m_state;
    ::test::CTempDir m_dir;
    test::CDialogAnswers m_answers;
    std::string m_path;
    std::string m_otherPath;
};

TEST_F(Clipboard, ACopiedDevicePastesInAnotherProcess)
{
    configdb::CTagItem* device = AddDevice("Boiler");
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(Doc().CopyToClipboard(device, false));

    const CPeerRun run = RunPeer({"paste", m_otherPath});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Boiler\n"), std::string::npos) << run.output;
    EXPECT_TRUE(HasDevice("Boiler"));
    EXPECT_FALSE(device->IsCut());
}

TEST_F(Clipboard, ACutDeletesOnlyWhenAPasteCompletes)
{
    configdb::CTagItem* device = AddDevice("Boiler");
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(Doc().CopyToClipboard(device, true));
    EXPECT_TRUE(device->IsCut());

    // A clipboard manager reads every target: nothing changes.
    const CPeerRun manager = RunPeer({"read-all"});
    EXPECT_EQ(manager.status, 0);
    EXPECT_EQ(manager.output, "2\n");   // the descriptor and the data; the notification renders nothing
    EXPECT_TRUE(HasDevice("Boiler"));
    EXPECT_TRUE(device->IsCut());

    // The paste in the other process deletes the source, in one batch.
    CHints hints(Doc());
    const CPeerRun run = RunPeer({"paste", m_otherPath});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Boiler\n"), std::string::npos) << run.output;
    EXPECT_FALSE(HasDevice("Boiler"));
    EXPECT_EQ(hints.Count(configdoc::HINT_BATCH_BEGINS), 1);
    EXPECT_EQ(hints.Count(configdoc::HINT_BATCH_ENDS), 1);
    EXPECT_TRUE(m_answers.messages.empty());
}

TEST_F(Clipboard, ACutPastedInThisProcessMovesOnce)
{
    constexpr UINT kFolderType = 40502;
    configdb::CTagItem* a = AddDevice("A");
    configdb::CTagItem* b = AddDevice("B");
    ASSERT_TRUE(a && b);
    configdb::CTagItem* folder = Doc().InsertItem(a, kFolderType);
    ASSERT_NE(folder, nullptr);
    ASSERT_TRUE(Doc().SetItemName(folder, "F"));
    ASSERT_TRUE(Doc().SaveItem(folder));
    ASSERT_TRUE(Doc().CopyToClipboard(folder, true));
    {
        CHints hints(Doc());
        ASSERT_TRUE(Doc().CanPaste(b));
        EXPECT_TRUE(Doc().PasteItems(b));
        test::Settle();
        EXPECT_EQ(hints.Count(configdoc::HINT_BATCH_BEGINS), 1);
        EXPECT_EQ(hints.Count(configdoc::HINT_BATCH_ENDS), 1);
        EXPECT_TRUE(m_answers.messages.empty());
    }

    // The database as stored: the folder lives under B only.
    TearDown();
    ASSERT_TRUE(test::App().InitInstance({m_path}));
    test::Settle();
    EXPECT_EQ(ChildNames("A"), std::vector<std::string>{});
    EXPECT_EQ(ChildNames("B"), std::vector<std::string>{"F"});
}

TEST_F(Clipboard, ACopyAfterACutOnlyClearsTheMarks)
{
    configdb::CTagItem* cut = AddDevice("Boiler");
    configdb::CTagItem* copied = AddDevice("Pump");
    ASSERT_TRUE(cut && copied);
    ASSERT_TRUE(Doc().CopyToClipboard(cut, true));
    ASSERT_TRUE(Doc().CopyToClipboard(copied, false));
    EXPECT_FALSE(cut->IsCut());

    const CPeerRun run = RunPeer({"paste", m_otherPath});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Pump\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Boiler\n"), std::string::npos) << run.output;
    EXPECT_TRUE(HasDevice("Boiler"));
    EXPECT_TRUE(HasDevice("Pump"));
}

} // namespace
} // namespace configapp
