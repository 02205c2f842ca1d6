// Which panes show the current item, the pictures of items, and the
// progress dialog's set-up and lines for the document's long operations.
#include "configurator/document/COPCDocument.h"

#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/database/RegistryOptions.h"

namespace configdoc {

using namespace configdb;
using namespace configuiseam;

namespace {

// The characters meant for one line of the progress text; InsertWidth takes the fixed text of the
// line off this.
constexpr size_t kProgressLineWidth = 60;

struct CProgressKind {
    int kind;
    UINT captionId;
    UINT animationId;
};

// GetProgressParams searches by the kind field, so the order of rows is free and kinds may share a
// caption or an animation.
constexpr CProgressKind kProgressKinds[] = {
    {0, 50030, 24630}, {1, 50035, 24631}, {2, 50031, 24630}, {3, 50032, 24632}, {4, 50033, 24630}, {10, 50033, 24630},
    {5, 50034, 24630}, {9, 50034, 24630}, {6, 50037, 24633}, {7, 50036, 24634}, {8, 50038, 24634},
};

// The characters an insertion may take: what its line leaves of the width.
size_t InsertWidth(const std::string& message, int insert)
{
    const size_t marker = message.find("%" + std::to_string(insert));
    if (marker == std::string::npos) return kProgressLineWidth;
    const size_t before = message.rfind('\n', marker);
    const size_t c = before == std::string::npos ? 0 : before;
    const size_t after = message.find('\n', marker);
    const size_t d = after == std::string::npos ? message.size() : after;
    // The 2 is the marker itself. In "Copying %1" the rest is 10 - 0 - 2 = 8, which leaves 52. On
    // a later line the break before it counts as one character: in "Copying\n%1 to" the rest is 13
    // - 7 - 2 = 4, which leaves 56.
    const long rest = long(d) - long(c) - 2;
    return rest >= 0 && size_t(rest) < kProgressLineWidth ? kProgressLineWidth - size_t(rest) : kProgressLineWidth;
}

} // namespace

// listViewClass comes in with the caller's choice and is at most cleared, while formViewClass is
// set here. An item without a form leaves the list as it was.
void COPCDocument::GetItemPanes(CTagItem* item, std::string& listViewClass, std::string& formViewClass)
{
    formViewClass = item && item->GetTable() ? item->GetTable()->GetFormView() : std::string();
    if (formViewClass.empty()) return;
    // The item cannot be null here, since a null item has an empty form class and has already
    // returned.
    if (GetDatabase().FindLevel(item->GetHandle()) == nullptr) {
        listViewClass.clear(); // an item with a form shows only the form
        return;
    }
    const CSettingsOpt& settings = GetSettingsOptions();
    // With details switched off the list stays, even if the list setting is off too, so this
    // branch does not clear both panes.
    if (!settings.m_DetailsView)
        formViewClass.clear();
    else if (!settings.m_ListView)
        listViewClass.clear();
}

void COPCDocument::GetItemImageIndexes(CTagItem* item, int& image, int& selectedImage)
{
    image = selectedImage = -1;
    const CDataAccessBase* table = item ? item->GetTable() : nullptr;
    if (table == nullptr) return;
    image = table->GetImage();
    selectedImage = table->GetSelectedImage();
    // One missing picture is enough to go on. For an item that is no level, both are then reset to
    // the data item picture, before GetItemImages gets its turn to change them.
    if (image != -1 && selectedImage != -1) return;
    if (item->AsLevel() == nullptr) image = selectedImage = IMAGE_DATA_ITEM;
    GetItemImages(item, image, selectedImage);
}

void COPCDocument::ShowItemViews()
{
    if (m_frame == nullptr) return;
    std::string listViewClass = m_frame->GetListViewClass();
    std::string formViewClass;
    // The current item is looked up again by its handle. If it is gone, GetItemPanes yields an
    // empty form class and keeps the frame's list class.
    GetItemPanes(FindItemInRegistry(m_currentItem), listViewClass, formViewClass);
    m_frame->PostShowViews(listViewClass, formViewClass);
}

bool COPCDocument::CurrentItemHasForm()
{
    CTagItem* current = FindItemInRegistry(m_currentItem);
    return current && current->GetTable() && !current->GetTable()->GetFormView().empty();
}

void COPCDocument::OnDialogView()
{
    CSettingsOpt& settings = GetSettingsOptions();
    settings.m_DetailsView = settings.m_DetailsView ? 0 : 1;
    ShowItemViews();
}

// Must run before FormatProgressText, which reads the operation kind back from the dialog. An
// unknown kind sets no parameters at all.
void COPCDocument::GetProgressParams(int operationKind, IProgressDialog& dialog, LONG range)
{
    for (const CProgressKind& k : kProgressKinds) {
        if (k.kind != operationKind) continue;
        PROGRESS_DLG_PARAMS params;
        // Kind 8 gets a range of 0 whatever the caller passes.
        params.range = operationKind == 8 ? 0 : range;
        params.captionId = k.captionId;
        params.animationId = k.animationId;
        params.operationKind = operationKind;
        params.showDelayMs = 500;
        params.minimumDisplayMs = 1000;
        params.templateId = 24604;
        dialog.SetParams(params);
        return;
    }
}

void COPCDocument::FormatProgressText(IProgressDialog& dialog, LONG delta, const std::string& first,
                                      const std::string& second)
{
    // By kind: the message and which texts fill "%1" and "%2".
    struct CLine {
        UINT messageId;
        const std::string* s1;
        const std::string* s2;
    };
    const int kind = dialog.GetParams().operationKind;
    CLine line{};
    switch (kind) {
    // Kinds 0 and 7 put the second text into "%1"; the first text is not shown for them.
    case 0: line = {50040, &second, nullptr}; break;
    case 1: line = {50042, &first, nullptr}; break;
    case 2:
    case 3:
    case 4:
    case 5: line = {50041, &first, &second}; break;
    case 6: line = {50044, &first, nullptr}; break;
    case 7: line = {50043, &second, nullptr}; break;
    case 8: line = {50045, &first, nullptr}; break;
    case 9: line = {50383, &first, &second}; break;
    case 10: line = {40068, &first, &second}; break;
    // An unknown kind returns before Step, so the dialog receives neither the text nor delta.
    default: return;
    }
    const std::string message = LoadConfigString(line.messageId);
    const std::string root = GetEscapeText();
    const char separator = GetInvalidNameChar();
    const std::string s1 = line.s1 ? ShortenPathText(*line.s1, InsertWidth(message, 1), root, separator) : "";
    const std::string s2 = line.s2 ? ShortenPathText(*line.s2, InsertWidth(message, 2), root, separator) : "";
    dialog.Step(delta, FormatInsertions(message, s1.c_str(), line.s2 ? s2.c_str() : nullptr));
}

// Cuts out the middle of a path. With "/" as separator and an empty root,
// "Alpha/Beta/Gamma/Delta/Tag1" becomes "Alpha/Beta/.../Tag1" at maximum 22, "Alpha/.../Tag1" at
// 17 and "/Tag1" at 10. The maximum is no hard limit: text without a separator, or a long last
// segment, comes back in full.
std::string COPCDocument::ShortenPathText(const std::string& text, size_t maximum, const std::string& root,
                                          char separator)
{
    const size_t length = text.size();
    if (length <= maximum) return text;
    const size_t lastSeparator = text.rfind(separator);
    if (lastSeparator == std::string::npos) return text;
    const std::string lastSegment = text.substr(lastSeparator);
    // The last segment with its separator, plus one.
    const size_t t = length - lastSeparator + 1;
    if (maximum + 1 >= t) {
        // The search starts behind the root's length, so separators within the root are not taken
        // as the cut.
        const size_t p = text.find(separator, root.size());
        if (p != std::string::npos && p < lastSeparator) {
            size_t q = p;
            if (p + t < length) {
                const size_t next = text.find(separator, p + 1);
                if (next != std::string::npos) q = next;
            }
            size_t keep = q;
            // Tries to keep two leading segments, then one. The 4 is the separator and three dots;
            // in the example t is 6 and q is 10, so two segments need 20.
            bool fits = maximum >= t + q + 4;
            if (!fits && maximum >= p + t + 4) {
                keep = q = p;
                fits = true;
            }
            // The loop moves q forward one separator at a time until the result fits, so as many
            // trailing segments as possible stay.
            if (fits) {
                while (q < lastSeparator && (length - q) + keep + 4 > maximum) q = text.find(separator, q + 1);
                return text.substr(0, keep) + separator + "..." + text.substr(q);
            }
        }
    }
    return lastSegment;
}

} // namespace configdoc
