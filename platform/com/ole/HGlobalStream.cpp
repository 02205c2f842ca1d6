// The memory stream over a global block (CreateStreamOnHGlobal).
#include <algorithm>
#include <memory>
#include <vector>

#include "platform/com/ole/AtlCom.h"
#include "platform/win/WinMemory.h"

namespace {

// The block and the stream's size, shared by a stream and its clones; the
// block is at least as large as the stream. m_lock guards both and the
// positions of every stream on the block.
struct CBlock {
    CBlock(HGLOBAL h, ULONGLONG size, bool deleteOnRelease) : hGlobal(h), size(size), deleteOnRelease(deleteOnRelease)
    {
    }
    // A copy would free the same handle a second time in its destructor.
    CBlock(const CBlock&) = delete;
    CBlock& operator=(const CBlock&) = delete;
    ~CBlock()
    {
        // Runs when the last stream on the block lets go of it. Without the flag the handle
        // outlives the streams and is left to whoever holds it.
        if (deleteOnRelease) GlobalFree(hGlobal);
    }

    std::mutex lock;
    // Resizing may replace this handle, so the streams read it from here under the lock and keep
    // no copy of their own.
    HGLOBAL hGlobal;
    ULONGLONG size;
    bool deleteOnRelease;
};

// Locks a global block for the scope of a copy.
class CBlockAccess {
public:
    // GlobalLock may fail, so users test Get() for null before copying. The pointer holds only
    // while this object lives, since a moveable block may move once it is unlocked.
    explicit CBlockAccess(HGLOBAL h) : m_h(h), m_p(static_cast<BYTE*>(GlobalLock(h))) {}
    CBlockAccess(const CBlockAccess&) = delete;
    CBlockAccess& operator=(const CBlockAccess&) = delete;
    ~CBlockAccess()
    {
        if (m_p) GlobalUnlock(m_h);
    }
    BYTE* Get() const { return m_p; }

private:
    HGLOBAL m_h;
    BYTE* m_p;
};

// Each stream is a position of its own over a CBlock that it may share with clones: a write or
// resize through one is seen by all of them, while seeking moves just the one.
class CHGlobalStream : public IStream, public CComObjectRootEx<CComMultiThreadModel> {
public:
    BEGIN_COM_MAP(CHGlobalStream)
    COM_INTERFACE_ENTRY(IStream)
    COM_INTERFACE_ENTRY(ISequentialStream)
    END_COM_MAP()

    static HRESULT Create(std::shared_ptr<CBlock> block, ULONGLONG pos, IStream** ppstm)
    {
        CComObject<CHGlobalStream>* p = nullptr;
        HRESULT hr = CComObject<CHGlobalStream>::CreateInstance(&p);
        if (FAILED(hr)) return hr;
        // The other methods use m_block without a null check, so it must be set before the stream
        // is handed out.
        p->m_block = std::move(block);
        p->m_pos = pos;
        *ppstm = p;
        p->AddRef();
        return S_OK;
    }

    HGLOBAL GetHGlobal() const { return m_block->hGlobal; }

    STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        if (pcbRead) *pcbRead = 0;
        if (pv == nullptr) return STG_E_INVALIDPOINTER;
        std::scoped_lock lock(m_block->lock);
        // The comparison keeps the unsigned subtraction from wrapping when the position is past
        // the end. With size 10 and position 7, a request for 5 bytes gives 3; at position 12 it
        // gives 0. A short read still returns S_OK, so callers find the end by the count.
        ULONG n = ULONG(std::min<ULONGLONG>(cb, m_pos < m_block->size ? m_block->size - m_pos : 0));
        if (n > 0) {
            CBlockAccess access(m_block->hGlobal);
            if (!access.Get()) return STG_E_READFAULT;
            std::memcpy(pv, access.Get() + m_pos, n);
        }
        m_pos += n;
        if (pcbRead) *pcbRead = n;
        return S_OK;
    }

    STDMETHOD(Write)(const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        if (pcbWritten) *pcbWritten = 0;
        if (pv == nullptr) return STG_E_INVALIDPOINTER;
        // Writing nothing never grows the stream, even when the position is past its end.
        if (cb == 0) return S_OK;
        std::scoped_lock lock(m_block->lock);
        // This cannot wrap: Seek and ResizeLocked keep positions below 2^63, and cb has 32 bits.
        ULONGLONG end = m_pos + cb;
        if (end > m_block->size) {
            // Growing comes before the block is locked for the copy, because it may move the
            // memory and change the handle. A gap is filled with zeros: with size 4 and position
            // 10, writing 3 bytes makes the size 13 and clears bytes 4 to 9.
            HRESULT hr = ResizeLocked(end);
            if (FAILED(hr)) return hr;
        }
        CBlockAccess access(m_block->hGlobal);
        if (!access.Get()) return STG_E_WRITEFAULT;
        std::memcpy(access.Get() + m_pos, pv, cb);
        m_pos = end;
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }

    STDMETHOD(Seek)(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override
    {
        std::scoped_lock lock(m_block->lock);
        LONGLONG base;
        switch (dwOrigin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = LONGLONG(m_pos); break;
        case STREAM_SEEK_END: base = LONGLONG(m_block->size); break;
        default: return STG_E_INVALIDFUNCTION;
        }
        LONGLONG target;
        // Both checks come before m_pos is set, so a failed seek leaves the position alone. From
        // the end of a 100-byte stream, a move of -20 gives 80. A target past the end is allowed
        // and does not change the size; reads there return 0 bytes.
        if (__builtin_add_overflow(base, dlibMove.QuadPart, &target) || target < 0) return STG_E_INVALIDFUNCTION;
        m_pos = ULONGLONG(target);
        if (plibNewPosition) plibNewPosition->QuadPart = m_pos;
        return S_OK;
    }

    STDMETHOD(SetSize)(ULARGE_INTEGER libNewSize) override
    {
        std::scoped_lock lock(m_block->lock);
        // Positions are not adjusted, so after shrinking, this stream or a clone may stand past
        // the end.
        return ResizeLocked(libNewSize.QuadPart);
    }

    // Copies what it has read before it writes, so that the target may be a
    // clone of this stream.
    STDMETHOD(CopyTo)(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override
    {
        if (pcbRead) pcbRead->QuadPart = 0;
        if (pcbWritten) pcbWritten->QuadPart = 0;
        if (pstm == nullptr) return STG_E_INVALIDPOINTER;
        std::vector<BYTE> buffer;
        {
            std::scoped_lock lock(m_block->lock);
            ULONGLONG n = std::min<ULONGLONG>(cb.QuadPart, m_pos < m_block->size ? m_block->size - m_pos : 0);
            // Write takes a 32-bit count, so one call copies at most that much; the caller learns
            // the amount from pcbRead.
            if (n > ULONG(-1)) n = ULONG(-1);
            try {
                buffer.resize(size_t(n));
            } catch (const std::bad_alloc&) {
                return E_OUTOFMEMORY;
            }
            if (n > 0) {
                CBlockAccess access(m_block->hGlobal);
                if (!access.Get()) return STG_E_READFAULT;
                std::memcpy(buffer.data(), access.Get() + m_pos, size_t(n));
            }
            // The position moves by what was read, even if the write below then fails or is short;
            // pcbRead and pcbWritten report the two amounts separately.
            m_pos += n;
        }
        if (pcbRead) pcbRead->QuadPart = buffer.size();
        ULONG written = 0;
        // The lock is already released here: a clone's Write takes the same mutex, which is not
        // recursive, and would deadlock.
        HRESULT hr = buffer.empty() ? S_OK : pstm->Write(buffer.data(), ULONG(buffer.size()), &written);
        if (pcbWritten) pcbWritten->QuadPart = written;
        return hr;
    }

    // A memory stream has no transactions and no region locks.
    STDMETHOD(Commit)(DWORD) override { return S_OK; }
    STDMETHOD(Revert)() override { return S_OK; }
    STDMETHOD(LockRegion)(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHOD(UnlockRegion)(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

    STDMETHOD(Stat)(STATSTG* pstatstg, DWORD grfStatFlag) override
    {
        if (pstatstg == nullptr) return STG_E_INVALIDPOINTER;
        if (grfStatFlag > (STATFLAG_NONAME | STATFLAG_NOOPEN)) return STG_E_INVALIDFLAG;
        // Clearing the record leaves the name null whatever the flag says, so the caller has no
        // name to free.
        std::memset(pstatstg, 0, sizeof *pstatstg);
        pstatstg->type = STGTY_STREAM;
        pstatstg->grfMode = STGM_READWRITE;
        std::scoped_lock lock(m_block->lock);
        pstatstg->cbSize.QuadPart = m_block->size;
        return S_OK;
    }

    STDMETHOD(Clone)(IStream** ppstm) override
    {
        if (ppstm == nullptr) return STG_E_INVALIDPOINTER;
        *ppstm = nullptr;
        ULONGLONG pos;
        {
            std::scoped_lock lock(m_block->lock);
            pos = m_pos;
        }
        // Passing m_block adds an owner to the shared block. The lock was needed just for the
        // position, as m_block is not changed after Create.
        return Create(m_block, pos, ppstm);
    }

private:
    // The block takes exactly the new size; growth is zero-filled.
    HRESULT ResizeLocked(ULONGLONG newSize)
    {
        // Callers hold the block's lock. This limit also keeps the size within the signed range
        // that Seek calculates in.
        if (newSize > SIZE_T(-1) / 2) return STG_E_MEDIUMFULL;
        if (newSize != GlobalSize(m_block->hGlobal)) {
            HGLOBAL h = GlobalReAlloc(m_block->hGlobal, SIZE_T(newSize), GMEM_MOVEABLE | GMEM_ZEROINIT);
            // A failed GlobalReAlloc leaves the old block valid, so handle, size and contents stay
            // as they were.
            if (h == nullptr) return STG_E_MEDIUMFULL;
            m_block->hGlobal = h;
        }
        m_block->size = newSize;
        return S_OK;
    }

    std::shared_ptr<CBlock> m_block;
    ULONGLONG m_pos = 0;
};

} // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm)
{
    if (ppstm == nullptr) return E_INVALIDARG;
    *ppstm = nullptr;
    const bool own = hGlobal == nullptr;
    if (own && (hGlobal = GlobalAlloc(GMEM_MOVEABLE, 0)) == nullptr) return E_OUTOFMEMORY;
    std::shared_ptr<CBlock> block;
    try {
        // The stream starts with the whole block as its contents, so its size is what GlobalSize
        // reports, which may be more than was asked for when the block was allocated.
        block = std::make_shared<CBlock>(hGlobal, GlobalSize(hGlobal), fDeleteOnRelease != FALSE);
    } catch (const std::bad_alloc&) {
        // No CBlock exists yet to free the handle, so a block made here is freed by hand; a
        // caller's block is left alone.
        if (own) GlobalFree(hGlobal);
        return E_OUTOFMEMORY;
    }
    HRESULT hr = CHGlobalStream::Create(std::move(block), 0, ppstm);
    // A block made here but not handed over to the stream would be lost.
    if (FAILED(hr) && own && !fDeleteOnRelease) GlobalFree(hGlobal);
    return hr;
}

HRESULT GetHGlobalFromStream(LPSTREAM pstm, HGLOBAL* phglobal)
{
    if (phglobal == nullptr) return E_INVALIDARG;
    *phglobal = nullptr;
    // The cast recognises streams of this class; a null pointer or another IStream implementation
    // gives E_INVALIDARG.
    auto* stream = dynamic_cast<CHGlobalStream*>(pstm);
    if (stream == nullptr) return E_INVALIDARG;
    *phglobal = stream->GetHGlobal();
    // The handle is lent, not given: the stream goes on using it, and a later write or SetSize may
    // replace it.
    return S_OK;
}
