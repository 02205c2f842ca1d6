// What a drag carries between windows and processes. GTK hands a drop
// target the data of one target only, and only at the drop, so a drag
// offers the formats of the document's data object by their registered
// names (what a target sees while dragging) and one bundle target that
// holds all of them (what the drop reads). User-interface thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <wx/dataobj.h>

#include "platform/com/AtlComPtr.h"
#include "platform/com/ObjIdl.h"

namespace configapp {

// One format of a drag by its registered name; no bytes when the source
// renders nothing for it (offered by its presence alone).
struct CNamedFormat {
    std::string name;
    std::optional<std::vector<BYTE>> bytes;
};

// The bundle: every format with its bytes, and back; nullopt for a bundle
// that is cut short or whose counts exceed it.
std::vector<BYTE> EncodeDragBundle(const std::vector<CNamedFormat>& formats);
std::optional<std::vector<CNamedFormat>> DecodeDragBundle(const BYTE* data, size_t size);

// The formats of a data object by name, rendered (render) or names only.
std::vector<CNamedFormat> ReadNamedFormats(IDataObject* data, bool render);

// The formats with a wanted name (none wanted: the names in the style of
// registered formats, no media types or the desktop's own atoms).
std::vector<CNamedFormat> FilterNamedFormats(std::vector<CNamedFormat> formats, const std::vector<std::string>& wanted);

// A data object over named formats: those with bytes render them, the
// others are offered and render nothing.
CComPtr<IDataObject> MakeDropData(const std::vector<CNamedFormat>& formats);

// The wx side of a drag. As a source: the named formats of the data object
// (plus extra names offered without content) and the bundle, rendered the
// first time a target asks and kept. As a drop target's data: the bundle.
class CDragDataObject final : public wxDataObject {
public:
    // The name of the bundle target.
    static const char* BundleName();

    // A drop target's data object.
    CDragDataObject() = default;
    // A drag source's.
    CDragDataObject(IDataObject* source, const std::vector<std::string>& extraNames);

    // The received bundle (empty until the drop delivered it).
    const std::vector<BYTE>& GetReceived() const { return m_received; }

    wxDataFormat GetPreferredFormat(Direction dir) const override;
    size_t GetFormatCount(Direction dir) const override;
    void GetAllFormats(wxDataFormat* formats, Direction dir) const override;
    size_t GetDataSize(const wxDataFormat& format) const override;
    bool GetDataHere(const wxDataFormat& format, void* buffer) const override;
    bool SetData(const wxDataFormat& format, size_t len, const void* buf) override;

private:
    const std::vector<BYTE>& Render(const wxDataFormat& format) const;
    std::vector<CNamedFormat>& Formats() const;

    CComPtr<IDataObject> m_source;
    std::vector<std::string> m_names; // the offered names, extras included
    std::vector<std::string> m_extraNames;
    mutable std::optional<std::vector<CNamedFormat>> m_formats;
    mutable std::vector<BYTE> m_bundle;
    mutable bool m_bundleRendered = false;
    std::vector<BYTE> m_received;
};

} // namespace configapp
