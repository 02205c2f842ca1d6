// A configurator document on a fresh copy of the template database in a
// temporary folder, with a recording user interface and a state directory
// of its own. WriteLog() lists the writes to the tree tables and the
// bookkeeping rows, in the order they reached the database (triggers).
// CRecordingView records what the document tells its views.
#pragma once

#include <algorithm>

#include "configurator/document/CVelmoraConfiguratorDoc.h"
#include "configurator/database/tests/RecordingUI.h"
#include "configurator/database/tests/TemplateTestSupport.h"
#include "configurator/database/RegistryOptions.h"
#include "platform/db/tests/DbTestSupport.h"
#include "platform/testsupport/CTestStateDir.h"

namespace configdoctest {

// The item types the tests make.
constexpr UINT kDevice = 201;
constexpr UINT kDataItem = 203;
constexpr UINT kFolder = 40502;
constexpr UINT kConversion = 40503;

// A view that records what the document tells it.
class CRecordingView final : public configdoc::IDocumentView {
public:
    explicit CRecordingView(configdoc::COPCDocument& document, configdoc::EViewKind kind = configdoc::EViewKind::Other)
        : m_document(document), m_kind(kind)
    {
        document.AddView(this);
    }
    ~CRecordingView() override { m_document.RemoveView(this); }
    void OnUpdate(configdoc::IDocumentView*, configdoc::EUpdateHint hint, configdb::CTagItem* item,
                  const configdoc::CDAColVisChanged* column) override
    {
        hints.push_back(hint);
        names.push_back(item     ? item->GetName(true)
                        : column ? std::to_string(column->key) + (column->visible ? " shown" : " hidden")
                                 : std::string());
    }
    configdoc::EViewKind GetViewKind() const override { return m_kind; }
    // "hint name" lines.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        for (size_t i = 0; i < hints.size(); ++i)
            lines.push_back(std::to_string(int(hints[i])) + (names[i].empty() ? "" : " " + names[i]));
        return lines;
    }
    void Clear()
    {
        hints.clear();
        names.clear();
    }
    int Count(configdoc::EUpdateHint hint) const { return int(std::count(hints.begin(), hints.end(), hint)); }

    std::vector<configdoc::EUpdateHint> hints;
    std::vector<std::string> names;

private:
    configdoc::COPCDocument& m_document;
    configdoc::EViewKind m_kind;
};

class DocumentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        configdb::SetRegistryCompanyKey("Veltrix");
        m_path = m_dir.File("config.mdb");
        configdbtest::WriteTemplate(m_path);
    }
    void OpenDocument(bool withLog = true)
    {
        if (withLog) configdbtest::RunScript(m_path, configdbtest::WriteLogScript());
        ASSERT_TRUE(m_doc.OnOpenDocument(m_path)) << m_doc.GetLastErrorText();
        if (withLog) ClearLog();
    }
    db::CSession& Session() { return *m_doc.GetDatabase().GetSession(); }
    std::vector<std::string> WriteLog()
    {
        std::vector<std::string> lines;
        for (auto& row : dbtest::Query(Session(), u"SELECT What FROM WriteLog ORDER BY N"))
            lines.push_back(win::Utf16ToUtf8(row[0].GetText()));
        return lines;
    }
    void ClearLog() { ASSERT_EQ(Session().Execute(u"DELETE FROM WriteLog"), S_OK); }
    LONGLONG Sequence(const char16_t* name)
    {
        auto rows =
            dbtest::Query(Session(), u"SELECT ID FROM IDSequences WHERE SeqName = ?", {db::CDbValue::Text(name)});
        return rows.empty() ? -1 : rows[0][0].GetInteger();
    }
    // The first level below the root of the table, loaded.
    configdb::CTagLevel* RootLevel(const char* table)
    {
        configdoc::CRootLevel* root = m_doc.GetRootLevel();
        if (!root || !m_doc.LoadLevelChildren(root)) return nullptr;
        for (const auto& level : root->GetLevels())
            if (level->GetTable()->GetOwnName() == table) return level->AsLevel();
        return nullptr;
    }
    // Inserts and saves a child of the type with a name.
    configdb::CTagItem* Add(configdb::CTagItem* parent, UINT type, const char* name)
    {
        configdb::CTagItem* item = m_doc.InsertItem(parent, type);
        if (!item) return nullptr;
        EXPECT_TRUE(m_doc.SetItemName(item, name));
        if (!m_doc.SaveItem(item)) {
            ADD_FAILURE() << "save failed: " << m_doc.GetLastErrorText();
            return nullptr;
        }
        return item;
    }

    test::CTestStateDir m_state;
    configdbtest::CRecordingUI m_ui;
    test::CTempDir m_dir;
    std::string m_path;
    configdoc::CVelmoraConfiguratorDoc m_doc;
};

} // namespace configdoctest
