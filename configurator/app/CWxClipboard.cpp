#include "configurator/app/CWxClipboard.h"

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>

// The few GTK calls wx does not wrap: the clipboard owner's widget and the
// clipboard read target by target.
#include <gtk/gtk.h>

#include "configurator/app/common/CDataObjectBase.h"
#include "configurator/document/COPCOleDataSource.h"
#include "platform/com/ole/AtlCom.h"

namespace configapp {
namespace {

GdkAtom ClipboardAtom()
{
    return wxDataFormat(wxString("CLIPBOARD")).GetFormatId();
}

// The widget of the window that owns the clipboard (wx's), or null.
GtkWidget* OwnerWidget()
{
    GdkWindow* window = gdk_selection_owner_get(ClipboardAtom());
    gpointer widget = nullptr;
    if (window) gdk_window_get_user_data(window, &widget);
    return static_cast<GtkWidget*>(widget);
}

// The registered format of a target name, and back; 0 and "" for formats
// without a registered name.
CLIPFORMAT FormatOfName(const wxString& name)
{
    return CLIPFORMAT(RegisterClipboardFormatA(name.utf8_str()));
}

std::string NameOfFormat(CLIPFORMAT format)
{
    char name[256];
    const int length = GetClipboardFormatNameA(format, name, int(sizeof name));
    return length > 0 ? std::string(name, size_t(length)) : std::string();
}

FORMATETC MakeFormat(CLIPFORMAT format)
{
    return {format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

class CClipboardData;
CClipboardData* g_owned = nullptr; // the data this process has on the clipboard

// The document's data object as the desktop's clipboard sees it.
class CClipboardData final : public wxDataObject {
public:
    explicit CClipboardData(IDataObject* data) : m_data(data)
    {
        CComPtr<IEnumFORMATETC> formats;
        if (FAILED(data->EnumFormatEtc(DATADIR_GET, &formats)) || !formats) return;
        FORMATETC format;
        ULONG fetched = 0;
        while (formats->Next(1, &format, &fetched) == S_OK && fetched == 1) {
            if (format.ptd) CoTaskMemFree(format.ptd);
            const std::string name = NameOfFormat(format.cfFormat);
            if (!name.empty()) m_formats.emplace_back(wxString::FromUTF8(name));
        }
    }
    ~CClipboardData() override
    {
        if (g_owned == this) g_owned = nullptr;
    }

    // The target asked for now, served though not listed when the data
    // object answers it.
    void AllowUnlisted(const wxDataFormat& target)
    {
        // Only names that extend an offered one are looked up: a requestor's
        // made-up names are not registered.
        const wxString name = target.GetId();
        bool extends = false;
        for (const wxDataFormat& format : m_formats) {
            if (format == target) return;
            extends = extends || (name.length() > format.GetId().length() && name.StartsWith(format.GetId()));
        }
        if (!extends) return;
        const CLIPFORMAT id = FormatOfName(name);
        FORMATETC wanted = MakeFormat(id);
        if (id == 0 || m_data->QueryGetData(&wanted) != S_OK) return;
        m_unlisted = target;
        if (GtkWidget* widget = OwnerWidget())
            gtk_selection_add_target(widget, ClipboardAtom(), target.GetFormatId(), 0);
    }

    wxDataFormat GetPreferredFormat(Direction) const override
    {
        return m_formats.empty() ? wxDataFormat() : m_formats.front();
    }
    size_t GetFormatCount(Direction dir) const override
    {
        if (dir != Get) return 0;
        return m_formats.size() + (m_unlisted.GetType() != wxDF_INVALID ? 1 : 0);
    }
    void GetAllFormats(wxDataFormat* formats, Direction dir) const override
    {
        if (dir != Get) return;
        for (const wxDataFormat& format : m_formats) *formats++ = format;
        if (m_unlisted.GetType() != wxDF_INVALID) *formats = m_unlisted;
    }
    // Renders the format once; what a later request of it gets again.
    size_t GetDataSize(const wxDataFormat& format) const override { return Render(format).size(); }
    bool GetDataHere(const wxDataFormat& format, void* buffer) const override
    {
        const std::vector<BYTE>& bytes = Render(format);
        if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
        return true;
    }

private:
    const std::vector<BYTE>& Render(const wxDataFormat& format) const
    {
        const wxString name = format.GetId();
        auto found = m_rendered.find(name);
        if (found != m_rendered.end()) return found->second;
        std::vector<BYTE>& bytes = m_rendered[name];
        FORMATETC wanted = MakeFormat(FormatOfName(name));
        STGMEDIUM medium{};
        if (wanted.cfFormat != 0 && SUCCEEDED(m_data->GetData(&wanted, &medium))) {
            if (medium.tymed == TYMED_HGLOBAL) bytes = configdoc::GlobalToBytes(medium.hGlobal);
            ReleaseStgMedium(&medium);
        }
        return bytes;
    }

    CComPtr<IDataObject> m_data;
    std::vector<wxDataFormat> m_formats;
    wxDataFormat m_unlisted;
    mutable std::map<wxString, std::vector<BYTE>> m_rendered;
};

// Before GTK looks a request up in the targets of the clipboard's owner.
gboolean OnSelectionRequest(GtkWidget*, GdkEventSelection* event, gpointer)
{
    if (g_owned != nullptr && event != nullptr && event->selection == ClipboardAtom())
        g_owned->AllowUnlisted(wxDataFormat(event->target));
    return FALSE; // GTK serves it
}

// Watches requests to the window that owns the clipboard (wx's, one per
// clipboard object).
void WatchOwner()
{
    static std::set<GtkWidget*> watched;
    GtkWidget* widget = OwnerWidget();
    if (widget == nullptr || !watched.insert(widget).second) return;
    g_signal_connect(widget, "selection-request-event", G_CALLBACK(&OnSelectionRequest), nullptr);
}

// Counts the clipboard's changes of owner, another program's included, as
// the desktop reports them; none counted when it can't report them.
guint g_changes = 0;
bool g_changesKnown = false;

void OnOwnerChange(GtkClipboard*, GdkEvent*, gpointer)
{
    ++g_changes;
}

void WatchChanges()
{
    static bool watching = false;
    if (watching) return;
    watching = true;
    GtkClipboard* clipboard = gtk_clipboard_get(ClipboardAtom());
    g_changesKnown = gdk_display_supports_selection_notification(gtk_clipboard_get_display(clipboard));
    if (g_changesKnown) g_signal_connect(clipboard, "owner-change", G_CALLBACK(&OnOwnerChange), nullptr);
}

// What the desktop's clipboard holds, read target by target. The targets
// are read once; small contents (the descriptor) are kept once read, so
// that asking again while the clipboard has not changed asks nobody.
class CClipboardReader final : public CDataObjectBase {
public:
    explicit CClipboardReader(std::vector<CLIPFORMAT> targets) : m_targets(std::move(targets)) {}

    STDMETHOD(GetData)(FORMATETC* format, STGMEDIUM* medium) override
    {
        if (format == nullptr || medium == nullptr) return E_INVALIDARG;
        *medium = STGMEDIUM{};
        if ((format->tymed & TYMED_HGLOBAL) == 0) return DV_E_TYMED;
        if (auto kept = m_kept.find(format->cfFormat); kept != m_kept.end()) return ToMedium(kept->second, *medium);
        const std::string name = NameOfFormat(format->cfFormat);
        if (name.empty()) return DV_E_FORMATETC;
        // GTK serves a request of its own process without the request
        // event: an unlisted target is allowed here instead.
        if (g_owned != nullptr && OwnerWidget() != nullptr)
            g_owned->AllowUnlisted(wxDataFormat(wxString::FromUTF8(name)));
        GtkSelectionData* contents = gtk_clipboard_wait_for_contents(
            gtk_clipboard_get(ClipboardAtom()), wxDataFormat(wxString::FromUTF8(name)).GetFormatId());
        if (contents == nullptr) return DV_E_FORMATETC;
        const int length = gtk_selection_data_get_length(contents);
        std::vector<BYTE> bytes;
        if (length > 0) {
            const guchar* data = gtk_selection_data_get_data(contents);
            bytes.assign(data, data + length);
        }
        gtk_selection_data_free(contents);
        if (length < 0) return DV_E_FORMATETC;
        if (bytes.size() <= kKeptSize) m_kept[format->cfFormat] = bytes;
        return ToMedium(bytes, *medium);
    }
    STDMETHOD(QueryGetData)(FORMATETC* format) override
    {
        if (format == nullptr) return E_INVALIDARG;
        for (CLIPFORMAT offered : m_targets)
            if (offered == format->cfFormat) return S_OK;
        return DV_E_FORMATETC;
    }
    STDMETHOD(EnumFormatEtc)(DWORD direction, IEnumFORMATETC** formats) override
    {
        if (formats == nullptr) return E_INVALIDARG;
        *formats = nullptr;
        if (direction != DATADIR_GET) return E_NOTIMPL;
        std::vector<FORMATETC> list;
        for (CLIPFORMAT format : m_targets) list.push_back(MakeFormat(format));
        return CComEnumFORMATETC::CreateInstance(list.data(), list.data() + list.size(), formats);
    }

    // The offered targets that have a registered format.
    static std::vector<CLIPFORMAT> Targets()
    {
        std::vector<CLIPFORMAT> formats;
        GdkAtom* atoms = nullptr;
        int count = 0;
        if (!gtk_clipboard_wait_for_targets(gtk_clipboard_get(ClipboardAtom()), &atoms, &count)) return formats;
        for (int i = 0; i < count; ++i) {
            const wxString name = wxDataFormat(atoms[i]).GetId();
            // Media types and the desktop's own atoms (TARGETS, UTF8_STRING)
            // are no registered formats: they are left out, not registered.
            if (name.empty() || name.Contains("/") || name.IsSameAs(name.Upper())) continue;
            if (const CLIPFORMAT format = FormatOfName(name)) formats.push_back(format);
        }
        g_free(atoms);
        return formats;
    }

private:
    static constexpr size_t kKeptSize = 64 * 1024;

    static HRESULT ToMedium(const std::vector<BYTE>& bytes, STGMEDIUM& medium)
    {
        medium.hGlobal = configdoc::BytesToGlobal(bytes);
        if (medium.hGlobal == nullptr) return E_OUTOFMEMORY;
        medium.tymed = TYMED_HGLOBAL;
        return S_OK;
    }

    const std::vector<CLIPFORMAT> m_targets;
    std::map<CLIPFORMAT, std::vector<BYTE>> m_kept;
};

} // namespace

bool CWxClipboard::SetDataObject(IDataObject* data)
{
    if (data == nullptr || !wxTheClipboard->Open()) return false;
    auto* offered = new CClipboardData(data);
    const bool set = wxTheClipboard->SetData(offered); // wx owns it, even on failure
    wxTheClipboard->Close();
    if (!set) return false;
    g_owned = offered;
    WatchOwner();
    ++g_changes; // whether or not the desktop reports this one too
    return true;
}

CComPtr<IDataObject> CWxClipboard::GetDataObject()
{
    WatchChanges();
    if (g_changesKnown && m_readAt && *m_readAt == g_changes) return m_read;
    // A change reported while the targets are read makes the next call
    // read them again.
    const guint changes = g_changes;
    std::vector<CLIPFORMAT> targets = CClipboardReader::Targets();
    m_read = targets.empty() ? nullptr : CComPtr<IDataObject>(new CClipboardReader(std::move(targets)));
    m_readAt = changes;
    return m_read;
}

} // namespace configapp
