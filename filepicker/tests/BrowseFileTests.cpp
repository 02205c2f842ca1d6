// BrowseFile through its dispatch interface, as a script calls it, with a
// scripted dialog in place of the GTK one.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "filepicker/CBrowseFile.h"
#include "filepicker/FileFilter.h"
#include "platform/win/WinString.h"

namespace {

// Answers each dialog with the next scripted answer (Cancel when none is
// left) and keeps what it was asked.
class CScriptedDialog : public IFileDialogProvider {
public:
    std::optional<std::string> ShowOpenFileDialog(const COpenFileRequest& request) override
    {
        // A request may come in on any thread, so recording it and taking its answer are one step
        // under the lock. The tests touch both containers without the lock, between calls of
        // DoModal.
        std::scoped_lock lock(m_lock);
        requests.push_back(request);
        if (answers.empty()) return std::nullopt;
        // Copied out first, because pop_front destroys the element that front refers to.
        std::optional<std::string> answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::mutex m_lock;
    // Two kinds of Cancel exist here: a queued nullopt, which is used up, and an empty queue,
    // which answers Cancel for as long as it stays empty.
    std::deque<std::optional<std::string>> answers;
    std::vector<COpenFileRequest> requests;
};

class BrowseFileTest : public ::testing::Test {
protected:
    // A constructor cannot use ASSERT, which returns from the function, so a failed creation is
    // reported with EXPECT and the pointers stay null.
    BrowseFileTest()
    {
        SetFileDialogProvider(&m_dialog);
        CComObject<CBrowseFile>* object = nullptr;
        EXPECT_EQ(CComObject<CBrowseFile>::CreateInstance(&object), S_OK);
        // CreateInstance hands the object out with a reference count of zero; this assignment
        // takes the first reference, and the last of the two pointers to let go destroys it.
        m_browse = object;
        m_dispatch = object;
    }
    // The body runs before the members are destroyed, so the provider is withdrawn while m_dialog
    // still exists.
    ~BrowseFileTest() override { SetFileDialogProvider(nullptr); }

    // DoModal through IDispatch::Invoke; arguments in the script's order.
    HRESULT Invoke(const CComVariant& fileName, const CComVariant& filter, VARIANT* result)
    {
        // These are plain bitwise copies: the strings still belong to the callers' CComVariants,
        // so args must not be cleared here.
        VARIANT args[2] = {filter, fileName}; // Invoke takes them last first
        DISPPARAMS params{args, nullptr, 2, 0};
        return m_dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, result, nullptr, nullptr);
    }
    std::u16string DoModal(const CComVariant& fileName, const CComVariant& filter)
    {
        CComVariant result;
        EXPECT_EQ(Invoke(fileName, filter, &result), S_OK);
        EXPECT_EQ(result.vt, VT_BSTR);
        return result.vt == VT_BSTR && result.bstrVal ? std::u16string(result.bstrVal, SysStringLen(result.bstrVal))
                                                      : u"<none>";
    }

    CScriptedDialog m_dialog;
    CComPtr<IBrowseFile> m_browse;
    CComPtr<IDispatch> m_dispatch;
};

// The lookup ignores case, as script languages may, and yields the same number that Invoke above
// passes directly.
TEST_F(BrowseFileTest, FindsDoModalByName)
{
    for (const char16_t* name : {u"DoModal", u"domodal"}) {
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        DISPID id = 0;
        EXPECT_EQ(m_dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
        EXPECT_EQ(id, 1);
    }
    LPOLESTR unknown[] = {const_cast<LPOLESTR>(u"Browse")};
    DISPID id = 0;
    EXPECT_EQ(m_dispatch->GetIDsOfNames(IID_NULL, unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);
}

// What comes back: the chosen path, or FileName as it came on Cancel.
TEST_F(BrowseFileTest, ReturnsThePathOrTheFileNameOnCancel)
{
    // The surrogate case shows that Cancel has to answer from the caller's own UTF-16: an unpaired
    // surrogate has no UTF-8 form and would not survive the trip through the request.
    const struct {
        const char* name;
        CComVariant fileName;
        std::optional<std::string> answer;
        std::u16string expected;
    } cases[] = {
        {"cancel", CComVariant(u"C:\\report.txt"), std::nullopt, u"C:\\report.txt"},
        {"cancel, null FileName", CComVariant(static_cast<BSTR>(nullptr)), std::nullopt, u""},
        {"cancel, empty argument", CComVariant(), std::nullopt, u""},
        {"cancel keeps an unpaired surrogate", CComVariant(u"a\xD800.txt"), std::nullopt, u"a\xD800.txt"},
        {"chosen", CComVariant(u"C:\\report.txt"), "/home/anna/plan.csv", u"/home/anna/plan.csv"},
        {"chosen, not ASCII", CComVariant(u""), "/tmp/Größe €.txt", u"/tmp/Größe €.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the queue, so an answer left over from an earlier case cannot shift the later
        // ones.
        m_dialog.answers = {c.answer};
        EXPECT_EQ(DoModal(c.fileName, CComVariant(u"")), c.expected);
    }
    // One request per case, Cancel included, which also makes the case's index the request's index
    // below.
    ASSERT_EQ(m_dialog.requests.size(), std::size(cases));
    EXPECT_EQ(m_dialog.requests[0].fileName, "C:\\report.txt");
    EXPECT_EQ(m_dialog.requests[1].fileName, "");
}

TEST_F(BrowseFileTest, FilterBecomesTheDialogsFileTypes)
{
    using F = std::vector<CFileFilter>;
    const struct {
        const char16_t* filter;
        F expected;
    } cases[] = {
        {u"Bitmaps?*.bmp?", F{{"Bitmaps", {"*.bmp"}}}},
        {u"Text files?*.txt?All files?*.*?", F{{"Text files", {"*.txt"}}, {"All files", {"*.*"}}}},
        {u"Text files", F{{"Text files", {}}}},
        {u"Tables?*.csv; *.txt?", F{{"Tables", {"*.csv", "*.txt"}}}},
        {u"Bitmaps?*.bmp", F{{"Bitmaps", {"*.bmp"}}}},
        {u"First?*.a??Second?*.b?", F{{"First", {"*.a"}}}},
        {u"?*.txt?", F{}},
        {u"", F{}},
        // "|" is a character like any other.
        {u"Text | CSV?*.txt|*.csv?", F{{"Text | CSV", {"*.txt|*.csv"}}}},
        {u"a|b", F{{"a|b", {}}}},
        {u"|?|?", F{{"|", {"|"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(win::Utf16ToUtf8(c.filter));
        // The requests must start empty for index 0 to be this case's. No answers are scripted, so
        // the dialog cancels and the returned text does not matter.
        m_dialog.requests.clear();
        DoModal(CComVariant(u"x"), CComVariant(c.filter));
        ASSERT_EQ(m_dialog.requests.size(), 1u);
        EXPECT_EQ(m_dialog.requests[0].filters, c.expected);
    }
}

// Texts longer than any fixed buffer reach the dialog whole.
TEST_F(BrowseFileTest, LongTextsReachTheDialogWhole)
{
    // 6 + 290 + 4 = 300 characters, beyond the 260 of the classic Windows MAX_PATH.
    const std::u16string fileName = u"/data/" + std::u16string(290, u'n') + u".txt";
    const std::u16string description(100, u'd');
    DoModal(CComVariant(fileName.c_str()), CComVariant((description + u"?*.txt?").c_str()));
    ASSERT_EQ(m_dialog.requests.size(), 1u);
    EXPECT_EQ(m_dialog.requests[0].fileName, win::Utf16ToUtf8(fileName));
    EXPECT_EQ(m_dialog.requests[0].filters, (std::vector<CFileFilter>{{win::Utf16ToUtf8(description), {"*.txt"}}}));
}

// A caller without a place for the result still gets the dialog.
TEST_F(BrowseFileTest, ShowsTheDialogWithoutAPlaceForTheResult)
{
    EXPECT_EQ(Invoke(CComVariant(u"a.txt"), CComVariant(u"All?*?"), nullptr), S_OK);
    CComBSTR fileName(u"b.txt");
    // The direct call also passes a null Filter, which must be accepted like the null result
    // pointer.
    EXPECT_EQ(m_browse->DoModal(fileName, nullptr, nullptr), S_OK);
    ASSERT_EQ(m_dialog.requests.size(), 2u);
    EXPECT_EQ(m_dialog.requests[1].fileName, "b.txt");
}

// Stands outside the fixture, whose constructor would install the scripted dialog.
TEST(BrowseFile, AnswersAsCancelWithoutADialog)
{
    SetFileDialogProvider(nullptr);
    CComObject<CBrowseFile>* object = nullptr;
    ASSERT_EQ(CComObject<CBrowseFile>::CreateInstance(&object), S_OK);
    CComPtr<IBrowseFile> browse(object);
    CComBSTR fileName(u"C:\\report.txt"), result;
    EXPECT_EQ(browse->DoModal(fileName, nullptr, &result), S_OK);
    EXPECT_EQ(std::u16string(result.m_str), u"C:\\report.txt");
}

TEST(FileFilter, WildcardForTheGtkDialog)
{
    // In the last case the description "|" turns into U+2223, while its globs "|" and "a" turn
    // into "?" and "a", joined as "?;a". "b|" has no globs, so its pattern is empty and the text
    // ends with the separator.
    const struct {
        std::vector<CFileFilter> filters;
        const char* expected;
    } cases[] = {
        {{{"Text files", {"*.txt"}}, {"All files", {"*.*"}}}, "Text files|*.txt|All files|*.*"},
        {{{"Tables", {"*.csv", "*.txt"}}}, "Tables|*.csv;*.txt"},
        {{{"Text files", {}}}, "Text files|"},
        {{}, ""},
        // wx's form has no escape for "|": descriptions show a look-alike,
        // globs take any one character there.
        {{{"Text | CSV", {"*.txt|*.csv"}}}, "Text \u2223 CSV|*.txt?*.csv"},
        {{{"|", {"|", "a"}}, {"b|", {}}}, "\u2223|?;a|b\u2223|"},
    };
    for (const auto& c : cases) EXPECT_EQ(WildcardOf(c.filters), c.expected);
}

} // namespace
