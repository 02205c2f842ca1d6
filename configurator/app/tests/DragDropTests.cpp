// The drag adapters every view shares: the bundle a drag carries, the drop
// target's effects, menu and scrolling, and the data it hands the document.
// A real X drag is not synthesized here: the drop target's steps are driven
// directly with the document's own drag data.
#include <wx/frame.h>

#include "configurator/document/COPCDocument.h"
#include "configurator/app/tests/ConfiguratorGuiSupport.h"
#include "configurator/app/tests/DragTestSupport.h"
#include "configurator/app/views/dragdrop/CDragData.h"
#include "configurator/app/views/dragdrop/CDropTarget.h"
#include "configurator/database/tests/TemplateTestSupport.h"
#include "platform/testsupport/CTempDir.h"
#include "platform/testsupport/CTestStateDir.h"

namespace configapp {
namespace {

using Support = configdoc::CDragDropScrollSupport;

// Follows a drag from the document's source to the drop. CDragDataObject offers the source's
// formats by name together with one bundle that holds them all; the receiving side decodes the
// bundle, and CDropTarget passes the data to a view, which asks the document. CSpaceView and CBar
// stand in for a real view and its scroll bar and record what they are told. The fixture opens a
// freshly written database for each test, and the tests call DragEnter, DragOver, ChooseDropEffect
// and PerformDrop themselves in the order of a real drag.
std::vector<BYTE> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

TEST(DragBundle, RoundTripsAndRefusesBrokenBlocks)
{
    // Empty bytes and no bytes are different things: the second format has content of length zero,
    // the third is only a name. The round trip must keep them apart.
    const std::vector<CNamedFormat> formats{
        {"Descriptor", Bytes("abc")}, {"Empty", std::vector<BYTE>{}}, {"RightClickDragDrop", std::nullopt}};
    const std::vector<BYTE> bundle = EncodeDragBundle(formats);
    const auto decoded = DecodeDragBundle(bundle.data(), bundle.size());
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 3u);
    EXPECT_EQ((*decoded)[0].name, "Descriptor");
    EXPECT_EQ((*decoded)[0].bytes, Bytes("abc"));
    EXPECT_TRUE((*decoded)[1].bytes && (*decoded)[1].bytes->empty());
    EXPECT_FALSE((*decoded)[2].bytes);

    // Each broken copy differs from the good bundle in one place, so a wrongly accepted block
    // points to a single check. Byte 0 belongs to the format count and byte 4 to the length of the
    // first name.
    std::vector<BYTE> inflated = bundle;
    inflated[0] = 0xFF; // more formats than bytes
    std::vector<BYTE> longName = bundle;
    longName[4] = 0xFF; // a name past the end
    // The decoder has to use up the block exactly: one byte too many is refused just as one byte
    // too few is.
    std::vector<BYTE> trailing = bundle;
    trailing.push_back(0);
    const std::vector<BYTE> cut(bundle.begin(), bundle.end() - 1);
    for (const std::vector<BYTE>* broken :
         std::initializer_list<const std::vector<BYTE>*>{&inflated, &longName, &trailing, &cut})
        EXPECT_FALSE(DecodeDragBundle(broken->data(), broken->size()));
    // No data at all is refused too, rather than read as a bundle without formats.
    EXPECT_FALSE(DecodeDragBundle(nullptr, 0));
}

TEST(DragBundle, ADropKeepsOnlyTheNamesItsViewReads)
{
    auto names = [](const std::vector<CNamedFormat>& formats) {
        std::vector<std::string> list;
        for (const CNamedFormat& format : formats) list.push_back(format.name);
        return list;
    };
    const std::vector<CNamedFormat> offered{
        {"Descriptor", Bytes("a")}, {"text/plain", Bytes("b")}, {"TARGETS", std::nullopt}, {"Foreign", Bytes("c")}};
    EXPECT_EQ(names(FilterNamedFormats(offered, {"Descriptor"})), std::vector<std::string>{"Descriptor"});
    // An empty list of names does not mean that nothing is kept: the system's text/plain and
    // TARGETS go, while Descriptor and the unknown Foreign stay.
    EXPECT_EQ(names(FilterNamedFormats(offered, {})), (std::vector<std::string>{"Descriptor", "Foreign"}));
}

// A view over the document's address space: every point left of x 200
// lies over it.
class CSpaceView final : public IDropView {
public:
    // Keeps a reference to the document and a plain pointer to the level and owns neither, so both
    // must outlive the view's use.
    CSpaceView(configdoc::COPCDocument& document, configdb::CTagLevel* space) : m_document(document), m_space(space) {}
    DWORD OnDragOver(IDataObject* data, bool complete, const wxPoint& point, DWORD proposed) override
    {
        if (point.x >= 200) return Support::DROPEFFECT_NONE;
        // During a drag the data may consist of format names alone, so an incomplete object is
        // judged by its names. Once the data is complete, the document checks whether it can
        // really be dropped on this level.
        const bool accepted = complete ? m_document.CanDropData(data, m_space) : m_document.HasOurFormats(data);
        return accepted ? proposed : Support::DROPEFFECT_NONE;
    }
    void OnDragLeave() override { ++leaves; }
    bool OnDrop(IDataObject* data, const wxPoint&, DWORD effect) override
    {
        ++drops;
        return m_document.DoDrop(data, m_space->GetHandle(), effect);
    }
    configdoc::IDragScrollView* GetDragScrollView() override { return scrollView; }
    int leaves = 0;
    int drops = 0;
    // Null means that the view has nothing to scroll; the scrolling test points it to a CBar.
    configdoc::IDragScrollView* scrollView = nullptr;

private:
    configdoc::COPCDocument& m_document;
    configdb::CTagLevel* m_space;
};

// A vertical bar of 100 lines, 10 to a page.
class CBar final : public configdoc::IDragScrollView {
public:
    bool GetScrollInfo(int bar, int& minimum, int& maximum, int& limit, int& position) override
    {
        // False tells the caller that there is no such bar, so only vertical scrolling is
        // possible.
        if (bar != Support::BAR_VERT) return false;
        minimum = 0;
        maximum = 99;
        // The highest position is the one that still fills a page: 100 lines less 10 on the page
        // gives 90, not the maximum of 99.
        limit = 90;
        // The parameter hides the member of the same name, hence the explicit this.
        position = this->position;
        return true;
    }
    void ScrollLine(int, int code, int next) override
    {
        // The caller works out the new position; the bar only stores it and keeps the code so that
        // a test can count the steps.
        codes.push_back(code);
        position = next;
    }
    int position = 0;
    std::vector<int> codes;
};

// Runs the whole application on a database of its own, with a plain child window of the main frame
// as the drop area.
class DragAdapters : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::App();
        m_path = m_dir.File("plant.mdb");
        configdbtest::WriteTemplate(m_path);
        // The template must be on disk before this call, which opens it as the program's argument.
        // If it fails, the assertion ends SetUp and the test body is skipped.
        ASSERT_TRUE(test::App().InitInstance({m_path}));
        test::Settle();
        // The frame, as its parent, owns this window and destroys it, so the fixture keeps only a
        // plain pointer.
        m_window = new wxWindow(test::App().GetMainFrame(), wxID_ANY, wxPoint(0, 0), wxSize(300, 200));
        m_view = std::make_unique<CSpaceView>(Doc(), test::AddressSpace(Doc()));
        m_target = CDropTarget::Attach(*m_window, *m_view, m_scroll);
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, so there may be no frame
        // to close.
        if (CMainFrame* frame = test::App().GetMainFrame()) frame->Close();
        test::App().ShutDown();
    }
    configdoc::COPCDocument& Doc() { return *test::App().GetDocument(); }
    int CountDevices(const std::string& name)
    {
        int count = 0;
        // Each comparison adds 0 or 1. Only the direct child levels of the address space are
        // counted, and the name must match exactly.
        for (const auto& level : test::AddressSpace(Doc())->GetLevels()) count += level->GetName() == name;
        return count;
    }
    const ::test::CXvfbDisplay& m_display = ::test::XvfbDisplay();
    ::test::CTestStateDir m_state;
    ::test::CTempDir m_dir;
    test::CDialogAnswers m_answers;
    std::string m_path;
    Support m_scroll;
    wxWindow* m_window = nullptr;
    std::unique_ptr<CSpaceView> m_view;
    CDropTarget* m_target = nullptr;
};

TEST_F(DragAdapters, TheSourceOffersItsFormatsByNameAndTheBundle)
{
    configdb::CTagItem* device = test::AddDevice(Doc(), "Boiler");
    ASSERT_NE(device, nullptr);
    CComPtr<IDataObject> source = Doc().CreateDragSource({device});
    CDragDataObject offered(source, {"RightClickDragDrop"});
    std::vector<wxDataFormat> formats(offered.GetFormatCount(wxDataObject::Get));
    offered.GetAllFormats(formats.data(), wxDataObject::Get);
    std::vector<std::string> names;
    for (const wxDataFormat& format : formats) names.push_back(format.GetId().utf8_string());
    // The bundle is expected first, then the source's own formats in their order, and last the
    // extra name given to the constructor. The comparison covers the order as well as the names.
    std::vector<std::string> expected{CDragDataObject::BundleName()};
    for (const CNamedFormat& format : ReadNamedFormats(source, false)) expected.push_back(format.name);
    expected.push_back("RightClickDragDrop");
    EXPECT_EQ(names, expected);
    // An object made without a source is the receiving side and accepts a single format.
    EXPECT_EQ(CDragDataObject().GetFormatCount(wxDataObject::Set), 1u);

    // Only the formats, as another process sees them while dragging: ours,
    // though none renders.
    CComPtr<IDataObject> namesOnly = MakeDropData(ReadNamedFormats(source, false));
    EXPECT_TRUE(Doc().HasOurFormats(namesOnly));
    // The names are enough to look acceptable during the drag, but the full check needs the bytes
    // and fails without them.
    EXPECT_FALSE(Doc().CanDropData(namesOnly, test::AddressSpace(Doc())));
}

TEST_F(DragAdapters, CtrlCopiesAndTheDocumentGetsTheDroppedData)
{
    configdb::CTagItem* device = test::AddDevice(Doc(), "Boiler");
    ASSERT_NE(device, nullptr);
    CComPtr<IDataObject> source = Doc().CreateDragSource({device});

    // Without Ctrl the drag is a move. Pressing Ctrl on the way turns it into a copy, and beyond x
    // 200 the view refuses either.
    EXPECT_EQ(m_target->DragEnter(source, true, false, wxPoint(10, 50), false), Support::DROPEFFECT_MOVE);
    EXPECT_EQ(m_target->DragOver(wxPoint(10, 50), true), Support::DROPEFFECT_COPY);
    EXPECT_EQ(m_target->DragOver(wxPoint(250, 50), true), Support::DROPEFFECT_NONE);
    EXPECT_EQ(m_target->ChooseDropEffect(wxPoint(250, 50)), Support::DROPEFFECT_NONE);
    // Choosing the effect ends the drag even when the result is that nothing is dropped.
    EXPECT_FALSE(m_target->IsDragging());

    // Ctrl is held from the start this time, and the effect is a copy without any DragOver in
    // between.
    m_target->DragEnter(source, true, false, wxPoint(10, 50), true);
    const DWORD effect = m_target->ChooseDropEffect(wxPoint(10, 50));
    EXPECT_EQ(effect, Support::DROPEFFECT_COPY);
    EXPECT_EQ(m_view->leaves, 2); // the highlight went before the drop
    EXPECT_EQ(m_target->PerformDrop(test::DeliverDrag(source), wxPoint(10, 50), effect), Support::DROPEFFECT_COPY);
    EXPECT_EQ(CountDevices("Boiler"), 1);
    // The original keeps its name and the copy gets a prefix, so counting both names shows that
    // the device was copied and not moved.
    EXPECT_EQ(CountDevices("Copy_of_Boiler"), 1);

    // Data that no longer pass the document's check at the drop.
    EXPECT_EQ(
        m_target->PerformDrop(MakeDropData({{"Unrelated", Bytes("x")}}), wxPoint(10, 50), Support::DROPEFFECT_COPY),
        Support::DROPEFFECT_NONE);
}

TEST_F(DragAdapters, ARightButtonDropAsksWhatToDo)
{
    configdb::CTagItem* device = test::AddDevice(Doc(), "Boiler");
    ASSERT_NE(device, nullptr);
    CComPtr<IDataObject> source = Doc().CreateDragSource({device});
    std::vector<std::string> shown;
    UINT answer = Support::ID_DROP_CANCEL;
    // Takes the place of the popup menu: it records the entries, with a star after the default
    // one, and returns the answer held at that moment, so each step below only has to change that
    // variable.
    m_target->SetMenuRunner([&](wxWindow&, const std::vector<configdoc::CDropMenuItem>& items, const wxPoint&) {
        shown.clear();
        for (const auto& item : items) shown.push_back(item.text + (item.isDefault ? "*" : ""));
        return answer;
    });
    const std::vector<std::string> menu{"&Move Here*", "&Copy Here", "", "Cancel"};

    // Both results have to count as a refusal: the Cancel entry has an id of its own, while 0
    // means that no entry was picked.
    for (UINT refused : {UINT(Support::ID_DROP_CANCEL), 0u}) { // Cancel, a click outside
        answer = refused;
        m_target->DragEnter(source, true, true, wxPoint(10, 50), false);
        EXPECT_EQ(m_target->ChooseDropEffect(wxPoint(10, 50)), Support::DROPEFFECT_NONE);
        EXPECT_EQ(shown, menu);
    }
    answer = Support::ID_DROP_COPY;
    m_target->DragEnter(source, true, true, wxPoint(10, 50), false);
    EXPECT_EQ(m_target->ChooseDropEffect(wxPoint(10, 50)), Support::DROPEFFECT_COPY);
    // The menu only settles the effect. The view gets no drop until PerformDrop is called, which
    // this test never does.
    EXPECT_EQ(m_view->drops, 0);

    // Copy alone allowed: no "Move Here", and choosing it anyway is nothing.
    answer = Support::ID_DROP_MOVE;
    // Only copying is allowed here, yet the runner answers with a move, so the result has to be
    // checked against the allowed effects and not just taken from the menu.
    EXPECT_EQ(TrackRightDropMenu(*m_window, wxPoint(0, 0), Support::DROPEFFECT_COPY, Support::DROPEFFECT_COPY,
                                 [&](wxWindow&, const auto& items, const wxPoint&) {
                                     shown.clear();
                                     for (const auto& item : items) shown.push_back(item.text);
                                     return answer;
                                 }),
              Support::DROPEFFECT_NONE);
    EXPECT_EQ(shown, (std::vector<std::string>{"&Copy Here", "", "Cancel"}));
}

TEST_F(DragAdapters, TheMenuPopsUpOnTheScreenAndEscapeDropsNothing)
{
    // Has to be in place before the menu opens, because the call that shows the menu does not
    // return until it is closed.
    test::CEscapeTheMenu escape;
    m_window->Show();
    test::Settle();
    // No runner is passed, so this is the one test here that opens the real popup menu.
    EXPECT_EQ(TrackRightDropMenu(*m_window, wxPoint(20, 20), Support::DROPEFFECT_MOVE,
                                 Support::DROPEFFECT_COPY | Support::DROPEFFECT_MOVE),
              Support::DROPEFFECT_NONE);
}

TEST_F(DragAdapters, ADragRestingInTheBottomBandScrollsOnTheTimer)
{
    CBar bar;
    m_view->scrollView = &bar;
    configdb::CTagItem* device = test::AddDevice(Doc(), "Boiler");
    CComPtr<IDataObject> source = Doc().CreateDragSource({device});
    const wxSize size = m_window->GetClientSize();
    m_target->DragEnter(source, true, false, wxPoint(10, size.y / 2), false);
    // The condition never becomes true, so the event loop runs for the full second and a scroll
    // timer would have had time to fire.
    test::PumpUntil([] { return false; }, std::chrono::seconds(1)); // the middle never scrolls
    EXPECT_TRUE(bar.codes.empty());
    // One move to 3 pixels above the bottom edge is all the target gets. The three or more steps
    // that follow must come from the timer, as the pointer does not move again.
    m_target->DragOver(wxPoint(10, size.y - 3), false);
    test::PumpUntil([&] { return bar.codes.size() >= 3; }, std::chrono::seconds(5));
    EXPECT_GE(bar.codes.size(), 3u);
    EXPECT_EQ(bar.codes.front(), 1);
    m_target->DragLeave();
    // Counted after the drag has left; the number must stay the same for another second, which
    // shows that leaving stops the timer.
    const size_t scrolled = bar.codes.size();
    test::PumpUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(bar.codes.size(), scrolled);
}

} // namespace
} // namespace configapp
