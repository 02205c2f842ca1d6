// Data transfer records at work: a data object that renders one registered
// format as a global block, its advise connections kept as STATDATA copies
// and enumerated, and media freed with ReleaseStgMedium.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/ole/AtlCom.h"
#include "platform/com/tests/ComTestObjects.h"
#include "platform/testsupport/CTestStateDir.h"
#include "platform/win/WinMemory.h"

namespace {

// Copies the contents out, so the result stays valid after the block is freed; the handle remains
// the caller's. An empty block is not locked, as there is nothing to copy.
std::vector<BYTE> BlockBytes(HGLOBAL h)
{
    std::vector<BYTE> bytes(GlobalSize(h));
    if (!bytes.empty()) {
        auto* p = static_cast<BYTE*>(GlobalLock(h));
        std::memcpy(bytes.data(), p, bytes.size());
        GlobalUnlock(h);
    }
    return bytes;
}

// Renders its bytes in format m_format on TYMED_HGLOBAL; SetBytes notifies
// every advise sink with a freshly rendered block.
class CByteSource : public CComObjectRootEx<CComMultiThreadModel>, public IDataObject {
public:
    BEGIN_COM_MAP(CByteSource)
    COM_INTERFACE_ENTRY(IDataObject)
    END_COM_MAP()

    ~CByteSource() override
    {
        // STATDATA is a plain struct: without this call the target device copy and the sink
        // reference in each entry would be lost.
        for (STATDATA& s : m_advises) _Copy<STATDATA>::destroy(&s);
    }

    void SetBytes(std::vector<BYTE> bytes)
    {
        // The new bytes are stored first because GetData below renders from m_bytes.
        m_bytes = std::move(bytes);
        // A sink must not call DAdvise or DUnadvise from OnDataChange, since both change the
        // vector this loop walks.
        for (STATDATA& s : m_advises) {
            STGMEDIUM medium{};
            // DAdvise accepts formats that cannot be rendered, for instance one with a target
            // device; such connections get no call.
            if (GetData(&s.formatetc, &medium) != S_OK) continue;
            s.pAdvSink->OnDataChange(&s.formatetc, &medium);
            // The medium still belongs to the source after the call, so a sink has to copy what it
            // wants to keep.
            ReleaseStgMedium(&medium);
        }
    }

    STDMETHOD(GetData)(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) override
    {
        if (pformatetcIn == nullptr || pmedium == nullptr) return E_INVALIDARG;
        // Runs the same checks as a plain query, so what QueryGetData accepts is what gets
        // rendered.
        HRESULT hr = QueryGetData(pformatetcIn);
        if (FAILED(hr)) return hr;
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, m_bytes.size());
        if (h == nullptr) return E_OUTOFMEMORY;
        // With no bytes the block has size zero and is passed on without being locked or written.
        if (!m_bytes.empty()) {
            std::memcpy(GlobalLock(h), m_bytes.data(), m_bytes.size());
            GlobalUnlock(h);
        }
        pmedium->tymed = TYMED_HGLOBAL;
        pmedium->hGlobal = h;
        // A null owner means that the receiver frees the block itself, through ReleaseStgMedium.
        pmedium->pUnkForRelease = nullptr;
        return S_OK;
    }
    STDMETHOD(GetDataHere)(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    STDMETHOD(QueryGetData)(FORMATETC* p) override
    {
        if (p == nullptr) return E_INVALIDARG;
        // The checks run in a fixed order and the first mismatch decides the error: a wrong aspect
        // together with a wrong lindex gives DV_E_FORMATETC.
        if (p->dwAspect != DVASPECT_CONTENT || p->ptd) return DV_E_FORMATETC;
        if (p->lindex != -1) return DV_E_LINDEX;
        // tymed is a set of media the caller can take, so it is enough that the global block is
        // one of them.
        if ((p->tymed & TYMED_HGLOBAL) == 0) return DV_E_TYMED;
        return p->cfFormat == m_format ? S_OK : DV_E_FORMATETC;
    }
    STDMETHOD(GetCanonicalFormatEtc)(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    STDMETHOD(SetData)(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    STDMETHOD(EnumFormatEtc)(DWORD dwDirection, IEnumFORMATETC** ppenum) override
    {
        if (ppenum == nullptr) return E_INVALIDARG;
        *ppenum = nullptr;
        if (dwDirection != DATADIR_GET) return E_NOTIMPL;
        FORMATETC offered{m_format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        // The range holds one element. The enumerator needs its own copy, because offered ends
        // with this call.
        return CComEnumFORMATETC::CreateInstance(&offered, &offered + 1, ppenum);
    }
    STDMETHOD(DAdvise)(FORMATETC* pformatetc, DWORD advf, IAdviseSink* pAdvSink, DWORD* pdwConnection) override
    {
        if (pformatetc == nullptr || pAdvSink == nullptr || pdwConnection == nullptr) return E_INVALIDARG;
        *pdwConnection = 0;
        // given only borrows the caller's target device and sink; the copy below gets its own
        // device and a reference. Numbers start at 1, so the zero stored above cannot be mistaken
        // for a connection.
        STATDATA given{*pformatetc, advf, pAdvSink, ++m_lastConnection};
        STATDATA kept;
        HRESULT hr = _Copy<STATDATA>::copy(&kept, &given);
        if (FAILED(hr)) return hr;
        // The struct is copied as it is, so ownership of the device and the sink reference moves
        // into the vector and kept must not be destroyed.
        m_advises.push_back(kept);
        *pdwConnection = kept.dwConnection;
        return S_OK;
    }
    STDMETHOD(DUnadvise)(DWORD dwConnection) override
    {
        for (auto it = m_advises.begin(); it != m_advises.end(); ++it) {
            if (it->dwConnection != dwConnection) continue;
            // Erasing the element frees nothing it points to, so it is destroyed first. The
            // function returns right after erase because the iterator is no longer valid.
            _Copy<STATDATA>::destroy(&*it);
            m_advises.erase(it);
            return S_OK;
        }
        return OLE_E_NOCONNECTION;
    }
    STDMETHOD(EnumDAdvise)(IEnumSTATDATA** ppenum) override
    {
        return CComEnumSTATDATA::CreateInstance(m_advises.data(), m_advises.data() + m_advises.size(), ppenum);
    }

    // To be set before data is requested, since QueryGetData compares each request with it.
    CLIPFORMAT m_format = 0;

private:
    std::vector<BYTE> m_bytes;
    std::vector<STATDATA> m_advises;
    // Only counts up, so a number ended by DUnadvise does not come back until the counter wraps.
    DWORD m_lastConnection = 0;
};

class CBlockSink : public CComObjectRootEx<CComMultiThreadModel>, public IAdviseSink {
public:
    BEGIN_COM_MAP(CBlockSink)
    COM_INTERFACE_ENTRY(IAdviseSink)
    END_COM_MAP()

    STDMETHOD_(void, OnDataChange)(FORMATETC* pFormatetc, STGMEDIUM* pStgmed) override
    {
        formats.push_back(pFormatetc->cfFormat);
        ASSERT_EQ(pStgmed->tymed, DWORD(TYMED_HGLOBAL));
        // The source frees the block as soon as this call returns, so the bytes are copied, not
        // the handle.
        blocks.push_back(BlockBytes(pStgmed->hGlobal));
    }
    STDMETHOD_(void, OnViewChange)(DWORD, LONG) override {}
    STDMETHOD_(void, OnRename)(IMoniker*) override {}
    STDMETHOD_(void, OnSave)() override {}
    STDMETHOD_(void, OnClose)() override {}

    std::vector<CLIPFORMAT> formats;
    std::vector<std::vector<BYTE>> blocks;
};

class DataObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_source = Make<CByteSource>().p;
        m_source->m_format = CLIPFORMAT(RegisterClipboardFormatW(u"Velmora Test Block"));
        // Registered ids start at 0xC000, so this also catches a failed registration, which
        // returns 0.
        ASSERT_GE(m_source->m_format, 0xC000);
        m_source->SetBytes({1, 2, 3});
    }
    // Exactly what the source offers; tests start from this and change single fields.
    FORMATETC Format() const { return FORMATETC{m_source->m_format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}; }

    test::CTestStateDir m_stateDir;
    CComPtr<CComObject<CByteSource>> m_source;
};

TEST_F(DataObjectTest, GetDataRendersAGlobalBlock)
{
    FORMATETC format = Format();
    STGMEDIUM medium{};
    ASSERT_EQ(m_source->GetData(&format, &medium), S_OK);
    EXPECT_EQ(medium.tymed, DWORD(TYMED_HGLOBAL));
    EXPECT_EQ(BlockBytes(medium.hGlobal), (std::vector<BYTE>{1, 2, 3}));
    ReleaseStgMedium(&medium);
    // Releasing also resets the medium, so no stale handle is left in it.
    EXPECT_EQ(medium.tymed, DWORD(TYMED_NULL));
    EXPECT_EQ(medium.hGlobal, nullptr);

    CComPtr<IEnumFORMATETC> formats;
    ASSERT_EQ(m_source->EnumFormatEtc(DATADIR_GET, &formats), S_OK);
    FORMATETC offered[2];
    ULONG fetched = 0;
    EXPECT_EQ(formats->Next(2, offered, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(offered[0].cfFormat, m_source->m_format);
    // What the enumerator offers must itself be accepted by the source.
    EXPECT_EQ(m_source->QueryGetData(&offered[0]), S_OK);
}

TEST_F(DataObjectTest, QueryGetDataChecksEveryField)
{
    const struct {
        const char* what;
        // Each case changes one field of an acceptable format, so the expected code can only come
        // from that field.
        void (*change)(FORMATETC&);
        HRESULT hr;
    } cases[] = {
        {"as offered", [](FORMATETC&) {}, S_OK},
        {"another format", [](FORMATETC& f) { f.cfFormat = CF_TEXT; }, DV_E_FORMATETC},
        {"an icon", [](FORMATETC& f) { f.dwAspect = DVASPECT_ICON; }, DV_E_FORMATETC},
        {"a page", [](FORMATETC& f) { f.lindex = 0; }, DV_E_LINDEX},
        {"a stream", [](FORMATETC& f) { f.tymed = TYMED_ISTREAM; }, DV_E_TYMED},
        {"any medium", [](FORMATETC& f) { f.tymed = TYMED_HGLOBAL | TYMED_ISTREAM; }, S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FORMATETC format = Format();
        c.change(format);
        EXPECT_EQ(m_source->QueryGetData(&format), c.hr);
    }
}

TEST_F(DataObjectTest, AdviseSinkReceivesEachNewBlock)
{
    auto sink = Make<CBlockSink>();
    FORMATETC format = Format();
    DWORD connection = 0;
    ASSERT_EQ(m_source->DAdvise(&format, 0, sink, &connection), S_OK);

    m_source->SetBytes({4, 5});
    m_source->SetBytes({});
    // One block for each SetBytes call: DAdvise sends nothing by itself, and an empty block is
    // still delivered.
    ASSERT_EQ(sink->blocks.size(), 2u);
    EXPECT_EQ(sink->blocks[0], (std::vector<BYTE>{4, 5}));
    EXPECT_TRUE(sink->blocks[1].empty());
    EXPECT_EQ(sink->formats[0], m_source->m_format);

    ASSERT_EQ(m_source->DUnadvise(connection), S_OK);
    EXPECT_EQ(m_source->DUnadvise(connection), OLE_E_NOCONNECTION);
    m_source->SetBytes({6});
    EXPECT_EQ(sink->blocks.size(), 2u);
    // Only the test's reference is left, so DUnadvise gave back the one held by the connection.
    EXPECT_EQ(sink->m_dwRef, 1);
}

// The enumerator hands out deep copies: a target device of its own and a
// reference on the sink, both the receiver's to free.
TEST_F(DataObjectTest, EnumDAdviseCopiesTargetDeviceAndSink)
{
    auto sink = Make<CBlockSink>();
    // A target device has variable length, given by tdSize. The marker in the last byte shows
    // whether the whole structure was copied and not just its head.
    struct {
        DVTARGETDEVICE head;
        BYTE more[12];
    } device{};
    device.head.tdSize = sizeof device;
    device.more[11] = 0x5A;
    FORMATETC format = Format();
    format.ptd = &device.head;
    DWORD connection = 0;
    ASSERT_EQ(m_source->DAdvise(&format, ADVF_NODATA, sink, &connection), S_OK);
    // One reference is the test's, the other belongs to the copy kept by the source.
    EXPECT_EQ(sink->m_dwRef, 2);

    CComPtr<IEnumSTATDATA> e;
    ASSERT_EQ(m_source->EnumDAdvise(&e), S_OK);
    STATDATA got;
    ASSERT_EQ(e->Next(1, &got, nullptr), S_OK);
    EXPECT_EQ(got.dwConnection, connection);
    EXPECT_EQ(got.advf, DWORD(ADVF_NODATA));
    EXPECT_EQ(got.pAdvSink, static_cast<IAdviseSink*>(sink));
    ASSERT_NE(got.formatetc.ptd, nullptr);
    // The pointer must differ while the bytes agree; a shared pointer would be freed by a receiver
    // that does not own it.
    EXPECT_NE(got.formatetc.ptd, &device.head);
    EXPECT_EQ(std::memcmp(got.formatetc.ptd, &device, sizeof device), 0);
    EXPECT_EQ(sink->m_dwRef, 4); // the test, the source, the enumerator and got
    // Gives back the reference in got, and releasing the enumerator gives back the one in its
    // snapshot: 4 - 2 = 2.
    _Copy<STATDATA>::destroy(&got);
    e.Release();
    EXPECT_EQ(sink->m_dwRef, 2);
    EXPECT_EQ(m_source->DUnadvise(connection), S_OK);
}

// A medium with pUnkForRelease belongs to that object: ReleaseStgMedium
// releases it and leaves the block alone.
TEST_F(DataObjectTest, ReleaseStgMediumDefersToItsOwner)
{
    auto owner = Make<CBlockSink>();
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 4);
    ASSERT_NE(h, nullptr);
    STGMEDIUM medium{};
    medium.tymed = TYMED_HGLOBAL;
    medium.hGlobal = h;
    medium.pUnkForRelease = owner->GetUnknown();
    // Storing the raw pointer in the medium adds no reference, so this supplies the one that
    // ReleaseStgMedium gives back.
    owner->AddRef();
    ReleaseStgMedium(&medium);
    EXPECT_EQ(owner->m_dwRef, 1);
    EXPECT_EQ(medium.pUnkForRelease, nullptr);
    EXPECT_EQ(GlobalSize(h), 4u);
    // The block was left alone, so the test has to free it; GlobalFree returns null on success.
    EXPECT_EQ(GlobalFree(h), nullptr);

    STGMEDIUM file{};
    file.tymed = TYMED_FILE;
    // The name has to be task memory, because ReleaseStgMedium frees it as such.
    file.lpszFileName = static_cast<LPOLESTR>(CoTaskMemAlloc(8));
    ReleaseStgMedium(&file);
    EXPECT_EQ(file.lpszFileName, nullptr);
    // A null medium is accepted and ignored.
    ReleaseStgMedium(nullptr);
}

} // namespace
