/*
 * Carries the named clipboard formats of an OLE drag as one flat block of bytes. On the sending
 * side, CDragDataObject lists the source's format names when it is built, then on the first
 * request for data renders the source once, keeps the result and encodes it. On the receiving
 * side, SetData only stores the bytes; DecodeDragBundle checks and unpacks such a block, and
 * MakeDropData turns formats back into an IDataObject. Formats travel by name, and the receiving
 * object registers each name again to get its id.
 */
#include "configurator/app/views/dragdrop/CDragData.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "configurator/app/common/CDataObjectBase.h"
#include "configurator/document/COPCOleDataSource.h"
#include "platform/com/ole/AtlCom.h"

namespace configapp {
namespace {

FORMATETC MakeFormat(CLIPFORMAT format)
{
    return {format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

// Predefined formats such as CF_TEXT have no registered name, so they give an empty string, which
// ReadNamedFormats takes as the sign to skip them.
std::string NameOfFormat(CLIPFORMAT format)
{
    char name[256];
    const int length = GetClipboardFormatNameA(format, name, int(sizeof name));
    return length > 0 ? std::string(name, size_t(length)) : std::string();
}

// Low byte first on any machine: 0x0102 goes out as 02 01 00 00.
void PutU32(std::vector<BYTE>& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) out.push_back(BYTE(value >> shift));
}

// Reads from a block, refusing anything beyond its end.
class CReader {
public:
    // Borrows the block: pointers handed out by Bytes are good only while the block lives.
    CReader(const BYTE* data, size_t size) : m_data(data), m_left(size) {}
    bool U32(uint32_t& value)
    {
        if (m_left < 4) return false;
        // Each byte is widened before its shift; a plain BYTE would promote to signed int, and a
        // top byte of 0x80 or more would run into the sign bit.
        value = uint32_t(m_data[0]) | uint32_t(m_data[1]) << 8 | uint32_t(m_data[2]) << 16 | uint32_t(m_data[3]) << 24;
        Skip(4);
        return true;
    }
    bool Bytes(uint32_t count, const BYTE*& bytes)
    {
        // Compares with what is left instead of advancing a pointer first, so a count like
        // 0xFFFFFFFF cannot wrap. A refused read consumes nothing.
        if (count > m_left) return false;
        bytes = m_data;
        Skip(count);
        return true;
    }
    size_t Left() const { return m_left; }

private:
    void Skip(size_t count)
    {
        m_data += count;
        m_left -= count;
    }
    const BYTE* m_data;
    size_t m_left;
};

// The received formats as a data object.
class CDropData final : public CDataObjectBase {
public:
    explicit CDropData(std::vector<CNamedFormat> formats)
    {
        // Registering a known name returns its existing id. A name that cannot be registered is
        // left out.
        for (CNamedFormat& format : formats)
            if (const CLIPFORMAT id = CLIPFORMAT(RegisterClipboardFormatA(format.name.c_str())))
                m_formats.push_back({id, std::move(format.bytes)});
    }
    STDMETHOD(GetData)(FORMATETC* format, STGMEDIUM* medium) override
    {
        if (format == nullptr || medium == nullptr) return E_INVALIDARG;
        *medium = STGMEDIUM{};
        // tymed is a bit mask, so a caller that accepts several media is served as long as HGLOBAL
        // is among them.
        if ((format->tymed & TYMED_HGLOBAL) == 0) return DV_E_TYMED;
        const Entry* entry = Find(format->cfFormat);
        if (entry == nullptr || !entry->bytes) return DV_E_FORMATETC;
        // pUnkForRelease stays null from the reset above, so the caller owns this global and frees
        // it with ReleaseStgMedium.
        medium->hGlobal = configdoc::BytesToGlobal(*entry->bytes);
        if (medium->hGlobal == nullptr) return E_OUTOFMEMORY;
        medium->tymed = TYMED_HGLOBAL;
        return S_OK;
    }
    STDMETHOD(QueryGetData)(FORMATETC* format) override
    {
        if (format == nullptr) return E_INVALIDARG;
        // A format that came as a name alone also answers S_OK here, while GetData returns
        // DV_E_FORMATETC for it.
        return Find(format->cfFormat) ? S_OK : DV_E_FORMATETC;
    }
    STDMETHOD(EnumFormatEtc)(DWORD direction, IEnumFORMATETC** formats) override
    {
        if (formats == nullptr) return E_INVALIDARG;
        *formats = nullptr;
        if (direction != DATADIR_GET) return E_NOTIMPL;
        std::vector<FORMATETC> list;
        for (const Entry& entry : m_formats) list.push_back(MakeFormat(entry.format));
        return CComEnumFORMATETC::CreateInstance(list.data(), list.data() + list.size(), formats);
    }

private:
    struct Entry {
        CLIPFORMAT format;
        std::optional<std::vector<BYTE>> bytes;
    };
    const Entry* Find(CLIPFORMAT format) const
    {
        for (const Entry& entry : m_formats)
            if (entry.format == format) return &entry;
        return nullptr;
    }

    std::vector<Entry> m_formats;
};

} // namespace

// ---- The bundle: a count, then per format its name, whether it has bytes,
// and its bytes; every number 32-bit little-endian. ----

std::vector<BYTE> EncodeDragBundle(const std::vector<CNamedFormat>& formats)
{
    std::vector<BYTE> out;
    PutU32(out, uint32_t(formats.size()));
    for (const CNamedFormat& format : formats) {
        PutU32(out, uint32_t(format.name.size()));
        out.insert(out.end(), format.name.begin(), format.name.end());
        // The flag keeps empty data (1, then length 0) apart from no data (0, and no length). A
        // single format "AB" without bytes makes 4 + 4 + 2 + 4 = 14 bytes.
        PutU32(out, format.bytes ? 1 : 0);
        if (!format.bytes) continue;
        PutU32(out, uint32_t(format.bytes->size()));
        out.insert(out.end(), format.bytes->begin(), format.bytes->end());
    }
    return out;
}

// Accepts a block whole or not at all. In a 20-byte block 16 bytes follow the count, so a count
// above 2 is refused before the loop starts.
std::optional<std::vector<CNamedFormat>> DecodeDragBundle(const BYTE* data, size_t size)
{
    CReader reader(data, size);
    uint32_t count = 0;
    // Each format takes at least 8 bytes: no count beyond the block.
    if (!reader.U32(count) || count > reader.Left() / 8) return std::nullopt;
    std::vector<CNamedFormat> formats;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0, present = 0;
        const BYTE* bytes = nullptr;
        if (!reader.U32(length) || length == 0 || !reader.Bytes(length, bytes) || !reader.U32(present) || present > 1)
            return std::nullopt;
        // Copies the name now, because bytes is reused for the data below.
        CNamedFormat format{std::string(reinterpret_cast<const char*>(bytes), length), std::nullopt};
        // The name is later passed on as a C string, where an embedded zero would cut it to a
        // different name from the one filters compared.
        if (format.name.find('\0') != std::string::npos) return std::nullopt;
        if (present) {
            if (!reader.U32(length) || !reader.Bytes(length, bytes)) return std::nullopt;
            format.bytes.emplace(bytes, bytes + length);
        }
        formats.push_back(std::move(format));
    }
    if (reader.Left() != 0) return std::nullopt;
    return formats;
}

// With render false, no data is asked of the source. With it true, a format whose data cannot be
// fetched still keeps its name.
std::vector<CNamedFormat> ReadNamedFormats(IDataObject* data, bool render)
{
    std::vector<CNamedFormat> named;
    CComPtr<IEnumFORMATETC> formats;
    if (data == nullptr || FAILED(data->EnumFormatEtc(DATADIR_GET, &formats)) || !formats) return named;
    FORMATETC format;
    ULONG fetched = 0;
    while (formats->Next(1, &format, &fetched) == S_OK && fetched == 1) {
        // The enumerator's caller owns ptd. MakeFormat asks with a null one, so it is not needed
        // again.
        if (format.ptd) CoTaskMemFree(format.ptd);
        CNamedFormat entry{NameOfFormat(format.cfFormat), std::nullopt};
        if (entry.name.empty()) continue;
        FORMATETC wanted = MakeFormat(format.cfFormat);
        STGMEDIUM medium{};
        if (render && SUCCEEDED(data->GetData(&wanted, &medium))) {
            // The bytes must be taken before the release below, which frees the global. Other
            // media are released unread.
            if (medium.tymed == TYMED_HGLOBAL) entry.bytes = configdoc::GlobalToBytes(medium.hGlobal);
            ReleaseStgMedium(&medium);
        }
        named.push_back(std::move(entry));
    }
    return named;
}

std::vector<CNamedFormat> FilterNamedFormats(std::vector<CNamedFormat> formats, const std::vector<std::string>& wanted)
{
    // A non-empty list keeps exact matches only. With an empty list, "text/html" and "HTML_1" are
    // dropped and "Descriptor" stays.
    auto unwanted = [&](const CNamedFormat& format) {
        if (!wanted.empty()) return std::find(wanted.begin(), wanted.end(), format.name) == wanted.end();
        const bool allCapitals = std::none_of(format.name.begin(), format.name.end(),
                                              [](char c) { return std::islower(static_cast<unsigned char>(c)); });
        return format.name.find('/') != std::string::npos || allCapitals;
    };
    formats.erase(std::remove_if(formats.begin(), formats.end(), unwanted), formats.end());
    return formats;
}

CComPtr<IDataObject> MakeDropData(const std::vector<CNamedFormat>& formats)
{
    return CComPtr<IDataObject>(new CDropData(formats));
}

// ---- The wx data object ----

const char* CDragDataObject::BundleName()
{
    return "ConfiguratorDragBundle";
}

CDragDataObject::CDragDataObject(IDataObject* source, const std::vector<std::string>& extraNames)
    : m_source(source), m_extraNames(extraNames)
{
    for (const CNamedFormat& format : ReadNamedFormats(source, false)) m_names.push_back(format.name);
    m_names.insert(m_names.end(), extraNames.begin(), extraNames.end());
}

wxDataFormat CDragDataObject::GetPreferredFormat(Direction) const
{
    return wxDataFormat(BundleName());
}

// A target's object names only the bundle, in both directions: the toolkit
// matches what a drag offers against the Get formats.
size_t CDragDataObject::GetFormatCount(Direction dir) const
{
    // Must agree with GetAllFormats, which fills an array of this size: three names make four
    // formats, the bundle first.
    return dir == Set || !m_source ? 1 : m_names.size() + 1;
}

void CDragDataObject::GetAllFormats(wxDataFormat* formats, Direction dir) const
{
    if (dir == Set || !m_source) {
        *formats = wxDataFormat(BundleName());
        return;
    }
    *formats++ = wxDataFormat(BundleName());
    for (const std::string& name : m_names) *formats++ = wxDataFormat(wxString::FromUTF8(name));
}

std::vector<CNamedFormat>& CDragDataObject::Formats() const
{
    // Rendered once and kept, so later requests see the same bytes. The extra names join without
    // data and travel in the bundle as names alone.
    if (!m_formats) {
        m_formats = ReadNamedFormats(m_source, true);
        for (const std::string& name : m_extraNames) m_formats->push_back({name, std::nullopt});
    }
    return *m_formats;
}

const std::vector<BYTE>& CDragDataObject::Render(const wxDataFormat& format) const
{
    // Static, so the returned reference outlives the call.
    static const std::vector<BYTE> none;
    if (!m_source) return none;
    const std::string name = format.GetId().utf8_string();
    if (name == BundleName()) {
        if (!m_bundleRendered) m_bundle = EncodeDragBundle(Formats());
        m_bundleRendered = true;
        return m_bundle;
    }
    for (const CNamedFormat& named : Formats())
        if (named.name == name && named.bytes) return *named.bytes;
    return none;
}

size_t CDragDataObject::GetDataSize(const wxDataFormat& format) const
{
    return Render(format).size();
}

// The buffer must hold what GetDataSize gave for the same format; an empty result leaves it
// untouched and still succeeds.
bool CDragDataObject::GetDataHere(const wxDataFormat& format, void* buffer) const
{
    const std::vector<BYTE>& bytes = Render(format);
    if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
    return true;
}

bool CDragDataObject::SetData(const wxDataFormat& format, size_t len, const void* buf)
{
    if (format.GetId() != BundleName()) return false;
    const auto* bytes = static_cast<const BYTE*>(buf);
    m_received.assign(bytes, bytes + len);
    return true;
}

} // namespace configapp
