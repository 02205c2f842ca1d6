// The marshaled forms of the automation and data-transfer values: strings,
// BSTR, VARIANT, SAFEARRAY, FORMATETC, STGMEDIUM, EXCEPINFO and DISPPARAMS.
#include <algorithm>
#include <array>
#include <cstddef>

#include "platform/com/RpcDescription.h"
#include "platform/com/oleaut/AutoTypes.h"
#include "platform/com/oleaut/PlacedBstr.h"
#include "platform/win/WinMemory.h"
#include "platform/win/WinString.h"

namespace com::rpc {
namespace {

// Turns strings, automation values and data-transfer structures into bytes for a call frame and
// back, and holds the arena a stub's call allocates from. Writers report trouble by failing the
// CWriter; readers return false, check counts against the frame and charge memory with Account
// before they allocate. A VARIANT goes through Enter and Leave, which bound its nesting, and can
// hold a SAFEARRAY whose elements are VARIANTs again, so the two recurse into each other.
// WriteVariants and ReadVariants are faster routes for runs of values and keep to the same wire
// form as the one-value routines. A failed read may leave a partly filled value, which its owner
// still has to free.
constexpr uint32_t kNullLength = 0xFFFFFFFF;
// What the allocator adds to a block of its own, counted with a value read.
constexpr size_t kBlockOverhead = 16;
// Applied on both sides, so a writer refuses a target device that the reader would refuse.
constexpr uint32_t kMaxTargetDeviceBytes = 64 * 1024;

// The size of a value of the plain scalar type vt (a number, date,
// currency, error or boolean), or 0 when vt is no such type.
constexpr size_t ScalarSize(VARTYPE vt)
{
    // These are held as pointers, which mean nothing in another process, so they must not pass as
    // plain bytes; the callers handle them by kind.
    const bool pointer = (vt & VT_ARRAY) || vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH;
    return pointer ? 0 : oleaut::ByRefValueSize(vt);
}

bool ArrayElementType(VARTYPE vt)
{
    return oleaut::ElementSize(vt) != 0;
}

// The least an element can take in the frame: a BSTR has at least its 4-byte length, a null one
// included. ReadSafeArray weighs the element count against it before allocating, so that a small
// frame cannot claim a huge array.
size_t ElementMinWire(VARTYPE vt)
{
    switch (vt) {
    case VT_BSTR: return 4;
    case VT_UNKNOWN:
    case VT_DISPATCH: return 1;
    case VT_VARIANT: return Marshal<VARIANT>::kMinWire;
    default: return oleaut::ElementSize(vt);
    }
}

// Wire form: a presence byte, the dimension count, then for every dimension its element count and
// lower bound, then the elements in memory order. The element type is not repeated here, since the
// VARTYPE written before the array carries it.
void WriteSafeArray(CWriter& w, SAFEARRAY* psa, VARTYPE vt)
{
    if (psa == nullptr) {
        w.Put(uint8_t(0));
        return;
    }
    VARTYPE stored = VT_EMPTY;
    // The data is cast according to vt below, so the array's own type and element size must agree
    // with it; otherwise elements would be read at the wrong stride.
    if (!ArrayElementType(vt) || FAILED(SafeArrayGetVartype(psa, &stored)) || stored != vt ||
        psa->cbElements != oleaut::ElementSize(vt) || psa->cDims == 0)
        return w.Fail(DISP_E_BADVARTYPE);
    w.Put(uint8_t(1));
    w.Put(psa->cDims);
    size_t count = 1;
    for (UINT d = 1; d <= psa->cDims; ++d) {
        LONG lower = 0, upper = 0;
        SafeArrayGetLBound(psa, d, &lower);
        SafeArrayGetUBound(psa, d, &upper);
        // Worked out in 64 bits because the distance between two LONG bounds can exceed a LONG.
        // Bounds -1 to 3 give 3 + 1 + 1 = 5 elements; an empty dimension has its upper bound one
        // below the lower and gives 0.
        const uint32_t elements = uint32_t(int64_t(upper) - lower + 1);
        w.Put(elements);
        w.Put(int32_t(lower));
        count *= elements;
    }
    if (count > kMaxArrayElements) return w.Fail(E_INVALIDARG);
    const uint8_t* data = static_cast<const uint8_t*>(psa->pvData);
    switch (vt) {
    case VT_BSTR:
        for (size_t i = 0; i < count; ++i) WriteBstr(w, reinterpret_cast<BSTR const*>(data)[i]);
        break;
    case VT_VARIANT: WriteElements(w, reinterpret_cast<const VARIANT*>(data), count); break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
        for (size_t i = 0; i < count; ++i)
            MarshalInterface(w, reinterpret_cast<IUnknown* const*>(data)[i],
                             vt == VT_UNKNOWN ? IID_IUnknown : IID_IDispatch);
        break;
    // Plain elements hold no pointers and go as one block.
    default: w.Put(data, count * psa->cbElements); break;
    }
}

// Leaves psa null for an absent array. Once the array is created psa is set, even if reading an
// element then fails, so the caller must take it over in either case.
bool ReadSafeArray(CReader& r, SAFEARRAY*& psa, VARTYPE vt)
{
    psa = nullptr;
    uint8_t present = 0;
    if (!r.Get(present)) return false;
    if (!present) return true;
    USHORT dims = 0;
    if (!r.Get(dims) || dims == 0 || dims > kMaxSafeArrayDims || !ArrayElementType(vt)) return r.Fail();
    SAFEARRAYBOUND bounds[kMaxSafeArrayDims];
    uint64_t count = 1;
    for (USHORT d = 0; d < dims; ++d) {
        uint32_t elements = 0;
        int32_t lower = 0;
        if (!r.Get(elements) || !r.Get(lower)) return false;
        // Dimension 1 was written first and lands in bounds[0], which is the order SafeArrayCreate
        // expects.
        bounds[d] = {elements, lower};
        count *= elements;
        // Tested after every dimension rather than once at the end, so that the product cannot
        // build up over several large dimensions.
        if (count > kMaxArrayElements) return r.Fail();
    }
    // Both checks come before the allocation: the frame must be long enough for this many
    // elements, and the call must have room for them. The overhead counts twice, for the
    // descriptor and for the data.
    if (!r.CanHold(count, ElementMinWire(vt)) ||
        !r.Account(size_t(count) * oleaut::ElementSize(vt) + sizeof(SAFEARRAY) + 2 * kBlockOverhead))
        return false;
    psa = SafeArrayCreate(vt, dims, bounds);
    if (psa == nullptr) return r.FailOutOfMemory();
    uint8_t* data = static_cast<uint8_t*>(psa->pvData);
    switch (vt) {
    case VT_BSTR:
        for (size_t i = 0; i < count; ++i)
            if (!ReadBstr(r, reinterpret_cast<BSTR*>(data)[i])) return false;
        return true;
    case VT_VARIANT: return ReadElements(r, reinterpret_cast<VARIANT*>(data), size_t(count));
    case VT_UNKNOWN:
    case VT_DISPATCH:
        for (size_t i = 0; i < count; ++i)
            if (!UnmarshalInterface(r, vt == VT_UNKNOWN ? IID_IUnknown : IID_IDispatch,
                                    reinterpret_cast<void**>(data) + i))
                return false;
        return true;
    default: return r.Get(data, size_t(count) * psa->cbElements);
    }
}

} // namespace

// ---- A stub's memory for one call ----------------------------------------------------------

namespace {

constexpr size_t kArenaBlockBytes = 64 * 1024;
// A first block larger than this (grown by a large call) is given back.
constexpr size_t kArenaKeepBytes = 256 * 1024;

} // namespace

// Starts a new block and hands out its first n bytes; what was left of the previous block is given
// up. A request for 100 bytes takes a 65536-byte block and leaves 65436; one for 200000 bytes gets
// a block of just that size and leaves 0.
void* CCallArena::AllocateBlock(size_t n)
{
    // What a peer sent may ask for much: a block that cannot be had fails
    // the read, not the process.
    const size_t size = std::max(n, kArenaBlockBytes);
    // A size above this limit is answered just as a failed malloc is, with null.
    if (size > g_failAllocationsAbove.load(std::memory_order_relaxed)) return nullptr;
    std::unique_ptr<uint8_t, CFree> data(static_cast<uint8_t*>(std::malloc(size)));
    if (data == nullptr) return nullptr;
    // Taken before the move below, which empties data.
    uint8_t* p = data.get();
    m_blocks.push_back({std::move(data), size});
    m_next = p + n;
    m_left = size - n;
    return p;
}

// Ends the life of everything handed out: the kept block is used again from its start and is not
// zeroed, so no pointer into the arena may outlast the call. A single 64 KiB block stays, while
// two blocks, or one above 256 KiB, are freed.
void CCallArena::Reset()
{
    // Most calls fit the first block, which stays for the next call.
    if (m_blocks.size() > 1 || (!m_blocks.empty() && m_blocks.front().size > kArenaKeepBytes)) m_blocks.clear();
    m_next = m_blocks.empty() ? nullptr : m_blocks.front().data.get();
    m_left = m_blocks.empty() ? 0 : m_blocks.front().size;
}

// ---- Strings -------------------------------------------------------------------------------

void WriteString(CWriter& w, const WCHAR* s)
{
    // Null has a length of its own, so it stays distinct from an empty string, which is written as
    // length 0 with no characters.
    if (s == nullptr) {
        w.Put(kNullLength);
        return;
    }
    const size_t length = win::StrLen(s);
    // The bound also makes the cast to 32 bits below exact. The length counts characters, and the
    // terminator is not sent.
    if (length > kMaxFrameBytes / sizeof(WCHAR)) return w.Fail(E_INVALIDARG);
    w.Put(uint32_t(length));
    w.Put(s, length * sizeof(WCHAR));
}

// Gives a CoTaskMemAlloc block that the caller frees, or null for a null string. The result is
// stored in s only once it is complete, so a failure leaves s null.
bool ReadString(CReader& r, WCHAR*& s)
{
    s = nullptr;
    uint32_t length = 0;
    if (!r.Get(length)) return false;
    if (length == kNullLength) return true;
    // Dividing what remains avoids a product that might overflow: with 10 bytes left, at most 5
    // characters are accepted. It also means the Get of the characters below has its bytes.
    if (length > r.Remaining() / sizeof(WCHAR)) return r.Fail();
    if (!r.Account((size_t(length) + 1) * sizeof(WCHAR) + kBlockOverhead)) return false;
    auto* p = static_cast<WCHAR*>(CoTaskMemAlloc((size_t(length) + 1) * sizeof(WCHAR)));
    if (p == nullptr) return r.FailOutOfMemory();
    r.Get(p, length * sizeof(WCHAR));
    p[length] = 0;
    s = p;
    return true;
}

// The reader must have an arena, as it is used without a test. The strings belong to the arena and
// must not be freed one by one.
bool ReadStringsInArena(CReader& r, WCHAR** p, size_t n)
{
    CCallArena& arena = *r.Arena();
    for (size_t i = 0; i < n; ++i) {
        uint32_t length = 0;
        if (!r.Get(length)) return false;
        // A null string leaves p[i] untouched, so the caller has to pass pointers that are already
        // null.
        if (length == kNullLength) continue;
        if (length > r.Remaining() / sizeof(WCHAR)) return r.Fail();
        const size_t bytes = (size_t(length) + 1) * sizeof(WCHAR);
        if (!r.Account(bytes)) return false;
        auto* s = static_cast<WCHAR*>(arena.Allocate(bytes));
        if (s == nullptr) return r.FailOutOfMemory();
        r.Get(s, length * sizeof(WCHAR));
        s[length] = 0;
        p[i] = s;
    }
    return true;
}

void WriteBstr(CWriter& w, BSTR s)
{
    if (s == nullptr) {
        w.Put(kNullLength);
        return;
    }
    // The length is in bytes, not characters, so a BSTR with embedded nulls or an odd number of
    // bytes crosses whole.
    const uint32_t bytes = SysStringByteLen(s);
    w.Put(bytes);
    w.Put(s, bytes);
}

bool ReadBstr(CReader& r, BSTR& s)
{
    s = nullptr;
    uint32_t bytes = 0;
    if (!r.Get(bytes)) return false;
    if (bytes == kNullLength) return true;
    // Take proves that the bytes are in the frame before any memory is charged or allocated for
    // them.
    const uint8_t* p = r.Take(bytes);
    if (p == nullptr) return false;
    // A stub's strings live as long as its call, in its arena.
    CCallArena* arena = r.Arena();
    if (!r.Account(arena ? oleaut::PlacedBstrBytes(bytes) : size_t(bytes) + sizeof(uint32_t) + kBlockOverhead))
        return false;
    if (arena) {
        void* at = arena->Allocate(oleaut::PlacedBstrBytes(bytes));
        if (at == nullptr) return r.FailOutOfMemory();
        s = oleaut::PlaceBstr(at, p, bytes);
        return true;
    }
    s = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(p), bytes);
    return s != nullptr || r.FailOutOfMemory();
}

// ---- VARIANT ---------------------------------------------------------------------------------

namespace {

// Writes the type and then the value. A by-reference value is written as the value it points to,
// so VT_BYREF | VT_I4 leaves as a plain VT_I4; the DISPPARAMS code keeps the flag separately.
// Called through Marshal<VARIANT>::Write, which counts the depth.
void WriteVariant(CWriter& w, const VARIANT& v)
{
    VARTYPE vt = v.vt;
    if (vt & VT_BYREF) {
        // The value referred to crosses.
        const VARTYPE base = vt & ~VT_BYREF;
        if (v.byref == nullptr) return w.Fail(E_INVALIDARG);
        // Going through Marshal takes another level of depth, so a VARIANT that refers to itself
        // ends at the bound instead of recursing without end.
        if (base == VT_VARIANT) return Marshal<VARIANT>::Write(w, *v.pvarVal);
        VARIANT value{};
        if (base == VT_DECIMAL) {
            value.decVal = *v.pdecVal;
        } else if (base & VT_ARRAY) {
            value.parray = *v.pparray;
        } else if (size_t size = oleaut::ByRefValueSize(base)) {
            // A bitwise borrow of the caller's value: no reference is added and no string copied,
            // so the temporary must not be cleared.
            std::memcpy(&value.llVal, v.byref, size);
        } else {
            return w.Fail(DISP_E_BADVARTYPE);
        }
        // Set after the value because a DECIMAL covers the whole VARIANT, the type field included,
        // and copying it overwrites vt.
        value.vt = base;
        return Marshal<VARIANT>::Write(w, value);
    }
    w.Put(vt);
    if (vt & VT_ARRAY) {
        // Only the array flag and an element type may be present; other flag bits are refused
        // here, and the reader refuses them too.
        if (vt & ~(VT_ARRAY | VT_TYPEMASK)) return w.Fail(DISP_E_BADVARTYPE);
        return WriteSafeArray(w, v.parray, vt & VT_TYPEMASK);
    }
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL: return;
    case VT_BSTR: return WriteBstr(w, v.bstrVal);
    case VT_UNKNOWN: return MarshalInterface(w, v.punkVal, IID_IUnknown);
    case VT_DISPATCH: return MarshalInterface(w, v.pdispVal, IID_IDispatch);
    case VT_DECIMAL: return w.Put(&v.decVal, sizeof v.decVal);
    default:
        if (size_t size = ScalarSize(vt)) return w.Put(&v.llVal, size);
        return w.Fail(DISP_E_BADVARTYPE);
    }
}

// Expects v to be initialised, as Marshal<VARIANT>::Read does. For most kinds the type is set
// before the contents are read, so after a failure VariantClear can release what was already read.
bool ReadVariant(CReader& r, VARIANT& v)
{
    VARTYPE vt = VT_EMPTY;
    if (!r.Get(vt)) return false;
    if (vt & VT_ARRAY) {
        if (vt & ~(VT_ARRAY | VT_TYPEMASK)) return r.Fail();
        SAFEARRAY* psa = nullptr;
        bool ok = ReadSafeArray(r, psa, vt & VT_TYPEMASK);
        // Stored even when ok is false, so that a partly read array is freed along with the
        // VARIANT and does not leak.
        v.vt = vt;
        v.parray = psa;
        return ok;
    }
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL: v.vt = vt; return true;
    case VT_BSTR: v.vt = vt; return ReadBstr(r, v.bstrVal);
    case VT_UNKNOWN:
    case VT_DISPATCH:
        v.vt = vt;
        return UnmarshalInterface(r, vt == VT_UNKNOWN ? IID_IUnknown : IID_IDispatch,
                                  reinterpret_cast<void**>(&v.punkVal));
    case VT_DECIMAL:
        if (!r.Get(&v.decVal, sizeof v.decVal)) return false;
        // Must follow the Get, which has just written over the type field with the first bytes of
        // the DECIMAL.
        v.vt = VT_DECIMAL;
        return true;
    default:
        if (size_t size = ScalarSize(vt)) {
            v.vt = vt;
            return r.Get(&v.llVal, size);
        }
        return r.Fail();
    }
}

// Bytes after the VARTYPE of a value of fixed size (a number, date,
// currency, error or boolean; none for VT_EMPTY and VT_NULL), plus one;
// 0 for every other type.
constexpr uint8_t FixedWirePlusOne(VARTYPE vt)
{
    if (vt == VT_EMPTY || vt == VT_NULL) return 1;
    const size_t size = ScalarSize(vt);
    return size != 0 ? uint8_t(size + 1) : 0;
}

// Built at compile time, so the run loops decide with one lookup. The added one lets 0 mean "not
// fixed" while VT_EMPTY, with no bytes after its type, is 1; VT_I4 is 5.
constexpr auto kFixedWire = [] {
    std::array<uint8_t, 32> table{};
    for (VARTYPE vt = 0; vt < table.size(); ++vt) table[vt] = FixedWirePlusOne(vt);
    return table;
}();

// The size after the VARTYPE plus one for a fixed-size type, else 0.
inline size_t FixedWire(VARTYPE vt)
{
    // Types with VT_ARRAY or VT_BYREF set lie far above the table and give 0, which sends them to
    // the careful path.
    return vt < kFixedWire.size() ? kFixedWire[vt] : 0;
}

} // namespace

// Alternates between a tight loop for fixed-size values and strings and the one-value routine for
// whatever stops that loop. The bytes are the same on either route, so a reader cannot tell which
// was used.
void WriteVariants(CWriter& w, const VARIANT* p, size_t n)
{
    // A nested value is written only within the depth a reader accepts.
    if (!w.CanEnter()) {
        // At the depth limit the tight loop would bypass the check, so every value goes through
        // Enter and the failure is recorded there.
        for (size_t i = 0; i < n; ++i) Marshal<VARIANT>::Write(w, p[i]);
        return;
    }
    CBuffer& out = w.Buffer();
    // Runs of numbers and strings go straight into the buffer through a
    // cursor of its own; room for the usual value is reserved once.
    if (!w.Reserve(n * (sizeof(VARTYPE) + sizeof(LONGLONG)))) return;
    size_t i = 0;
    while (i < n) {
        // Taken anew on every turn, since the one-value write below may have grown the buffer and
        // moved its storage.
        uint8_t* q = out.Data() + out.Size();
        uint8_t* const end = out.Data() + out.Capacity();
        for (; i < n; ++i) {
            const VARIANT& v = p[i];
            // The type and all eight bytes of a fixed-size value go in; the
            // cursor keeps only the value's own bytes.
            if (const size_t fixed = FixedWire(v.vt)) {
                // Ten bytes must be free even for a shorter value, because all eight value bytes
                // are stored regardless.
                if (size_t(end - q) < sizeof(VARTYPE) + sizeof(LONGLONG)) break;
                std::memcpy(q, &v.vt, sizeof(VARTYPE));
                std::memcpy(q + sizeof(VARTYPE), &v.llVal, sizeof(LONGLONG));
                // For a VT_I4 fixed is 5, so the cursor moves 2 + 5 - 1 = 6 bytes and the next
                // value overwrites the four surplus ones.
                q += sizeof(VARTYPE) + fixed - 1;
                continue;
            }
            // A null string stops the run as well; the one-value routine writes its null marker.
            if (v.vt != VT_BSTR || v.bstrVal == nullptr) break;
            const uint32_t bytes = oleaut::BstrByteLen(v.bstrVal);
            // A short string goes in whole words (a BSTR's block has room
            // for its last word); the bytes past it are overwritten or left
            // past the frame's end.
            const bool words = bytes <= oleaut::kWordCopyBytes;
            const size_t room = words ? oleaut::WordCopyBytes(bytes) : bytes;
            if (size_t(end - q) < sizeof(VARTYPE) + sizeof bytes + room) break;
            std::memcpy(q, &v.vt, sizeof(VARTYPE));
            std::memcpy(q + sizeof(VARTYPE), &bytes, sizeof bytes);
            if (words)
                oleaut::CopyWords(q + sizeof(VARTYPE) + sizeof bytes, v.bstrVal, bytes);
            else
                std::memcpy(q + sizeof(VARTYPE) + sizeof bytes, v.bstrVal, bytes);
            // Advances by the true byte count, not by the rounded room: a string of 10 bytes takes
            // 2 + 4 + 10 = 16.
            q += sizeof(VARTYPE) + sizeof bytes + bytes;
        }
        // The buffer's size has to catch up with the cursor before the general writer appends, or
        // it would overwrite the run.
        out.Resize(size_t(q - out.Data()));
        // A value of another kind, or one that needs more room, the usual way.
        if (i < n) Marshal<VARIANT>::Write(w, p[i++]);
    }
}

namespace {

// The values from `from` on, not read, emptied so that the array can be
// cleared whole.
void EmptyFrom(VARIANT* p, size_t from, size_t n)
{
    // All-zero bytes are a VT_EMPTY value, which clearing leaves alone.
    if (from < n) std::memset(static_cast<void*>(p + from), 0, (n - from) * sizeof *p);
}

// Whether a value read holds nothing outside the reader's arena.
bool HeldInArena(const VARIANT& v, bool arena)
{
    return FixedWire(v.vt) != 0 || (v.vt == VT_BSTR && (arena || v.bstrVal == nullptr));
}

} // namespace

// Fills p without looking at its old contents. After a failure every slot is either a value or
// empty, so the caller can clear all n. inArena becomes true only on full success with an arena,
// when no value holds anything of its own outside it.
bool ReadVariants(CReader& r, VARIANT* p, size_t n, bool* inArena)
{
    static_assert(offsetof(VARIANT, llVal) == sizeof(uint64_t));
    if (inArena) *inArena = false;
    CCallArena* const arena = r.Arena();
    // Asked once for the whole run: numbers and strings nest no deeper, so the loop need not call
    // Enter for each of them.
    const bool flat = r.CanEnter();
    bool held = arena != nullptr;
    size_t i = 0;
    while (i < n) {
        if (flat) {
            // Numbers and strings straight from the frame, while at least
            // a type and eight bytes are left; the rest the careful way.
            const uint8_t* const start = r.Cursor();
            const uint8_t* q = start;
            const uint8_t* const end = start + r.Remaining();
            // Ten bytes must remain because eight value bytes are loaded whatever the size. A
            // VT_I4 that ends the frame has only 6 and is read by the careful path.
            for (; i < n && size_t(end - q) >= sizeof(VARTYPE) + sizeof(LONGLONG); ++i) {
                VARIANT& v = p[i];
                VARTYPE vt = VT_EMPTY;
                std::memcpy(&vt, q, sizeof vt);
                // The type with its reserved words zeroed, in one store.
                const uint64_t head = vt;
                if (const size_t fixed = FixedWire(vt)) {
                    const size_t size = fixed - 1;
                    uint64_t value = 0;
                    std::memcpy(&value, q + sizeof vt, sizeof value);
                    // Cuts off bytes that belong to the next value: size 2 gives the mask 0xFFFF
                    // and size 0 gives 0. Size 8 is set apart because shifting a 64-bit value by
                    // 64 is undefined.
                    value &= size == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * size)) - 1;
                    std::memcpy(static_cast<void*>(&v), &head, sizeof head);
                    std::memcpy(&v.llVal, &value, sizeof value);
                    q += sizeof vt + size;
                    continue;
                }
                if (vt != VT_BSTR) break;
                uint32_t bytes = 0;
                std::memcpy(&bytes, q + sizeof vt, sizeof bytes);
                const uint8_t* chars = q + sizeof vt + sizeof bytes;
                // A null string or one longer than the frame is left to the careful path, which
                // starts again at its type and gives null or the failure.
                if (bytes == kNullLength || bytes > size_t(end - chars)) break;
                BSTR s = nullptr;
                if (arena) {
                    void* at = r.Account(oleaut::PlacedBstrBytes(bytes))
                                   ? arena->Allocate(oleaut::PlacedBstrBytes(bytes))
                                   : nullptr;
                    if (at) s = oleaut::PlaceBstrFrom(at, chars, bytes, size_t(end - chars));
                } else {
                    s = oleaut::AllocBstrFrom(chars, bytes, size_t(end - chars));
                }
                if (s == nullptr) {
                    r.Skip(size_t(q - start));
                    // p[i] has not been written yet, so it is emptied too; the strings before it
                    // remain for the caller to clear.
                    EmptyFrom(p, i, n);
                    // Past the call's room, Account failed the read already.
                    return r.Ok() ? r.FailOutOfMemory() : false;
                }
                std::memcpy(static_cast<void*>(&v), &head, sizeof head);
                v.bstrVal = s;
                q = chars + bytes;
            }
            // Brings the reader up to the first value not consumed, so that the careful path
            // begins at that value's type.
            r.Skip(size_t(q - start));
            if (i == n) break;
        }
        std::memset(static_cast<void*>(&p[i]), 0, sizeof p[i]);
        if (!Marshal<VARIANT>::Read(r, p[i])) {
            // Starts after p[i], which Read has initialised and which may hold part of a value
            // that still needs clearing.
            EmptyFrom(p, i + 1, n);
            return false;
        }
        // One interface or array is enough to make the answer false for the whole run; values
        // taken by the tight loop need no test, as their strings came from the arena if there is
        // one.
        held = held && HeldInArena(p[i], arena != nullptr);
        ++i;
    }
    if (inArena) *inArena = held && r.Ok();
    return r.Ok();
}

void FreeVariants(VARIANT* p, size_t n)
{
    oleaut::ClearVariants(p, n);
}

// Arrays of VARIANT nest: the depth is bounded on both sides, so that a
// value the reader would refuse is never sent.
void Marshal<VARIANT>::Write(CWriter& w, const VARIANT& v)
{
    if (!w.Enter()) return;
    WriteVariant(w, v);
    w.Leave();
}

bool Marshal<VARIANT>::Read(CReader& r, VARIANT& v)
{
    // Done before Enter can refuse, so v can be cleared whatever the outcome.
    VariantInit(&v);
    if (!r.Enter()) return false;
    const bool ok = ReadVariant(r, v);
    // Runs after a failed read as well, which keeps the depth count balanced.
    r.Leave();
    return ok;
}

// ---- Data transfer ---------------------------------------------------------------------------

void Marshal<FORMATETC>::Write(CWriter& w, const FORMATETC& f)
{
    w.Put(f.cfFormat);
    w.Put(uint8_t(f.ptd != nullptr));
    if (f.ptd) {
        const DWORD size = f.ptd->tdSize;
        // tdSize covers the whole structure, header included, so it cannot be smaller than the
        // fixed part before tdData. It is checked before that many bytes are copied from the
        // caller's memory.
        if (size < offsetof(DVTARGETDEVICE, tdData) || size > kMaxTargetDeviceBytes) return w.Fail(DV_E_DVTARGETDEVICE);
        w.Put(size);
        w.Put(f.ptd, size);
    }
    w.Put(f.dwAspect);
    w.Put(f.lindex);
    w.Put(f.tymed);
}

bool Marshal<FORMATETC>::Read(CReader& r, FORMATETC& f)
{
    f = FORMATETC{};
    uint8_t present = 0;
    if (!r.Get(f.cfFormat) || !r.Get(present)) return false;
    if (present) {
        DWORD size = 0;
        if (!r.Get(size) || size < offsetof(DVTARGETDEVICE, tdData) || size > kMaxTargetDeviceBytes) return r.Fail();
        const uint8_t* p = r.Take(size);
        if (p == nullptr) return false;
        // At least a full structure is allocated: 12 bytes reach only as far as tdData, fewer than
        // sizeof(DVTARGETDEVICE).
        f.ptd = static_cast<DVTARGETDEVICE*>(CoTaskMemAlloc(std::max<size_t>(size, sizeof(DVTARGETDEVICE))));
        if (f.ptd == nullptr) return r.FailOutOfMemory();
        std::memcpy(f.ptd, p, size);
        // The copied bytes hold a size of their own, which may differ; this one matches what was
        // checked and received.
        f.ptd->tdSize = size;
    }
    return r.Get(f.dwAspect) && r.Get(f.lindex) && r.Get(f.tymed);
}

void Marshal<FORMATETC>::Free(FORMATETC& f)
{
    CoTaskMemFree(f.ptd);
    f.ptd = nullptr;
}

// Only an empty medium or a global block crosses. pUnkForRelease is not sent: the receiver gets a
// block of its own, and the sender still has to release its medium.
void Marshal<STGMEDIUM>::Write(CWriter& w, const STGMEDIUM& m)
{
    w.Put(m.tymed);
    if (m.tymed == TYMED_NULL) return;
    if (m.tymed != TYMED_HGLOBAL) return w.Fail(DV_E_TYMED);
    if (m.hGlobal == nullptr) {
        // Keeps a medium without a block apart from a block of size 0.
        w.Put(kNullLength);
        return;
    }
    const SIZE_T size = GlobalSize(m.hGlobal);
    if (size > kMaxFrameBytes) return w.Fail(E_OUTOFMEMORY);
    w.Put(uint32_t(size));
    if (size) {
        const void* p = GlobalLock(m.hGlobal);
        if (p == nullptr) return w.Fail(DV_E_STGMEDIUM);
        w.Put(p, size);
        GlobalUnlock(m.hGlobal);
    }
}

bool Marshal<STGMEDIUM>::Read(CReader& r, STGMEDIUM& m)
{
    m = STGMEDIUM{};
    DWORD tymed = 0;
    if (!r.Get(tymed)) return false;
    if (tymed == TYMED_NULL) return true;
    if (tymed != TYMED_HGLOBAL) return r.Fail();
    // Set before the size is read, so a null handle still arrives as a TYMED_HGLOBAL medium.
    m.tymed = TYMED_HGLOBAL;
    uint32_t size = 0;
    if (!r.Get(size)) return false;
    if (size == kNullLength) return true;
    const uint8_t* p = r.Take(size);
    if (p == nullptr || !r.Account(size_t(size) + kBlockOverhead)) return false;
    m.hGlobal = GlobalAlloc(GMEM_MOVEABLE, size);
    if (m.hGlobal == nullptr) return r.FailOutOfMemory();
    if (size) {
        std::memcpy(GlobalLock(m.hGlobal), p, size);
        GlobalUnlock(m.hGlobal);
    }
    return true;
}

void Marshal<STGMEDIUM>::Free(STGMEDIUM& m)
{
    // The media that cross: a global block, owned outright or through
    // pUnkForRelease.
    if (m.pUnkForRelease)
        m.pUnkForRelease->Release();
    else if (m.tymed == TYMED_HGLOBAL && m.hGlobal)
        GlobalFree(m.hGlobal);
    // Emptied so that a second Free finds nothing to release.
    m = STGMEDIUM{};
}

// Copies into a block the caller already has and keeps its handle. The smaller size decides: 100
// bytes into a block of 64 copies 64, and in a larger target the bytes beyond stay as they were.
// Any other pair of media is left alone.
void CopyMediumInto(const STGMEDIUM& from, STGMEDIUM& to)
{
    if (from.tymed != TYMED_HGLOBAL || to.tymed != TYMED_HGLOBAL || from.hGlobal == nullptr || to.hGlobal == nullptr)
        return;
    const SIZE_T size = std::min(GlobalSize(from.hGlobal), GlobalSize(to.hGlobal));
    void* target = GlobalLock(to.hGlobal);
    const void* source = GlobalLock(from.hGlobal);
    if (target && source && size) std::memcpy(target, source, size);
    GlobalUnlock(from.hGlobal);
    GlobalUnlock(to.hGlobal);
}

// ---- Automation ----------------------------------------------------------------------------

void Marshal<EXCEPINFO>::Write(CWriter& w, const EXCEPINFO& e)
{
    // A deferred description is filled in before it leaves.
    if (e.pfnDeferredFillIn) {
        auto& filled = const_cast<EXCEPINFO&>(e);
        filled.pfnDeferredFillIn(&filled);
        // The function pointer has no meaning to the receiver and is not written; clearing it also
        // keeps a second write from filling the structure in again and replacing its strings.
        filled.pfnDeferredFillIn = nullptr;
    }
    w.Put(e.wCode);
    WriteBstr(w, e.bstrSource);
    WriteBstr(w, e.bstrDescription);
    WriteBstr(w, e.bstrHelpFile);
    w.Put(e.dwHelpContext);
    w.Put(e.scode);
}

// Stops at the first field that fails; the strings not reached are null from the initialisation,
// so Free can be called on the result.
bool Marshal<EXCEPINFO>::Read(CReader& r, EXCEPINFO& e)
{
    e = EXCEPINFO{};
    return r.Get(e.wCode) && ReadBstr(r, e.bstrSource) && ReadBstr(r, e.bstrDescription) &&
           ReadBstr(r, e.bstrHelpFile) && r.Get(e.dwHelpContext) && r.Get(e.scode);
}

void Marshal<EXCEPINFO>::Free(EXCEPINFO& e)
{
    SysFreeString(e.bstrSource);
    SysFreeString(e.bstrDescription);
    SysFreeString(e.bstrHelpFile);
    e = EXCEPINFO{};
}

// DISPPARAMS: present u8, cArgs u32, per argument a by-reference flag u8
// (0 by value, 1 a scalar/string/interface/array referent, 2 a VARIANT
// referent) and the value; cNamedArgs u32 and the DISPIDs. Back from the
// stub: the values of the by-reference arguments.
void WriteDispParams(CWriter& w, const DISPPARAMS* p)
{
    w.Put(uint8_t(p != nullptr));
    if (p == nullptr) return;
    if (p->cArgs > kMaxArrayElements || p->cNamedArgs > p->cArgs || (p->cArgs && !p->rgvarg) ||
        (p->cNamedArgs && !p->rgdispidNamedArgs))
        return w.Fail(E_INVALIDARG);
    w.Put(uint32_t(p->cArgs));
    for (UINT i = 0; i < p->cArgs; ++i) {
        const VARIANT& arg = p->rgvarg[i];
        // VT_I4 gives 0, VT_BYREF | VT_I4 gives 1 and VT_BYREF | VT_VARIANT gives 2. The flag is
        // needed because the value that follows is written without its VT_BYREF.
        const uint8_t byref = (arg.vt & VT_BYREF) ? ((arg.vt & ~VT_BYREF) == VT_VARIANT ? 2 : 1) : 0;
        // The reader points such an argument at the referent's llVal, but a DECIMAL begins at the
        // start of the VARIANT, so it could not be reached that way.
        if (byref == 1 && (arg.vt & ~VT_BYREF) == VT_DECIMAL) return w.Fail(DISP_E_BADVARTYPE);
        w.Put(byref);
        Marshal<VARIANT>::Write(w, arg);
    }
    w.Put(uint32_t(p->cNamedArgs));
    w.Put(p->rgdispidNamedArgs, p->cNamedArgs * sizeof(DISPID));
}

// Builds two parallel arrays of the same length: the arguments handed to the callee, and the
// referents that by-reference arguments point into. The storage must stay alive through the call
// and WriteDispParamsBack, and FreeDispParams must follow even when this fails.
bool ReadDispParams(CReader& r, CDispParamsStorage& s)
{
    uint8_t present = 0;
    if (!r.Get(present)) return false;
    if (!present) return true;
    uint32_t count = 0;
    // An argument takes at least 3 bytes, its flag and a 2-byte type. The account is doubled for
    // the two arrays.
    if (!r.Get(count) || !r.CanHold(count, 3) || !r.Account(2 * (size_t(count) * sizeof(VARIANT) + kBlockOverhead)))
        return false;
    s.present = true;
    s.params.rgvarg = AllocElements<VARIANT>(count);
    s.referents = AllocElements<VARIANT>(count);
    if (!s.params.rgvarg || !s.referents) return r.FailOutOfMemory();
    // Set only once both arrays exist; from here FreeDispParams walks all the slots, including
    // those not read yet.
    s.params.cArgs = count;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t byref = 0;
        if (!r.Get(byref) || byref > 2) return r.Fail();
        if (byref == 0) {
            if (!Marshal<VARIANT>::Read(r, s.params.rgvarg[i])) return false;
            continue;
        }
        // The stub's referent lives in referents[i]; the argument points at it.
        VARIANT& referent = s.referents[i];
        if (!Marshal<VARIANT>::Read(r, referent)) return false;
        VARIANT& arg = s.params.rgvarg[i];
        if (byref == 2) {
            arg.vt = VT_BYREF | VT_VARIANT;
            arg.pvarVal = &referent;
        } else {
            // VT_EMPTY and VT_NULL have no value to refer to, and a DECIMAL does not lie at llVal.
            if (referent.vt == VT_EMPTY || referent.vt == VT_NULL || referent.vt == VT_DECIMAL) return r.Fail();
            arg.vt = VT_BYREF | referent.vt;
            // The scalar, string, interface and array members of the union share this address, so
            // one pointer serves for all of them.
            arg.byref = &referent.llVal;
        }
    }
    uint32_t named = 0;
    if (!r.Get(named)) return false;
    if (named > count || !r.CanHold(named, sizeof(DISPID))) return r.Fail();
    if (!r.Account(size_t(named) * sizeof(DISPID) + kBlockOverhead)) return false;
    s.params.rgdispidNamedArgs = AllocElements<DISPID>(named);
    if (s.params.rgdispidNamedArgs == nullptr) return r.FailOutOfMemory();
    s.params.cNamedArgs = named;
    return r.Get(s.params.rgdispidNamedArgs, named * sizeof(DISPID));
}

// Writes the referents in argument order with no count or index. ReadDispParamsBack walks the
// caller's arguments in the same order, so both sides must agree on which ones are by reference.
void WriteDispParamsBack(CWriter& w, const CDispParamsStorage& s)
{
    if (!s.present) return;
    for (UINT i = 0; i < s.params.cArgs; ++i)
        if (s.params.rgvarg[i].vt & VT_BYREF) Marshal<VARIANT>::Write(w, s.referents[i]);
}

// Updates the caller's referents one by one as they arrive; if a later one fails, the earlier ones
// keep their new values.
bool ReadDispParamsBack(CReader& r, DISPPARAMS* p)
{
    if (p == nullptr) return true;
    for (UINT i = 0; i < p->cArgs; ++i) {
        VARIANT& arg = p->rgvarg[i];
        if (!(arg.vt & VT_BYREF)) continue;
        VARIANT value;
        if (!Marshal<VARIANT>::Read(r, value)) {
            VariantClear(&value);
            return false;
        }
        const VARTYPE base = arg.vt & ~VT_BYREF;
        if (base == VT_VARIANT) {
            // A VARIANT referent may change its type, so its old contents are released and the new
            // value moves in bitwise. Ownership goes with it, and value is not cleared.
            VariantClear(arg.pvarVal);
            *arg.pvarVal = value;
            continue;
        }
        // A typed referent has storage for its own type only, so a value of another type is
        // released and the read fails.
        if (value.vt != base) {
            VariantClear(&value);
            return r.Fail();
        }
        // The caller's referent takes the new value; its old one is freed.
        VARIANT old{};
        // A temporary view of the caller's old value, made so that VariantClear can release a
        // string, interface or array; for a number it does nothing.
        old.vt = base;
        const size_t size = oleaut::ByRefValueSize(base);
        std::memcpy(&old.llVal, arg.byref, size);
        VariantClear(&old);
        // Moves ownership to the caller, so value must not be cleared after this.
        std::memcpy(arg.byref, &value.llVal, size);
    }
    return true;
}

void FreeDispParams(CDispParamsStorage& s)
{
    if (s.params.rgvarg) {
        for (UINT i = 0; i < s.params.cArgs; ++i) {
            // A by-reference argument only points into referents, where the value is owned and is
            // cleared by the next line.
            if (!(s.params.rgvarg[i].vt & VT_BYREF)) VariantClear(&s.params.rgvarg[i]);
            if (s.referents) VariantClear(&s.referents[i]);
        }
    }
    CoTaskMemFree(s.params.rgvarg);
    CoTaskMemFree(s.referents);
    CoTaskMemFree(s.params.rgdispidNamedArgs);
    // Drops the freed pointers and the count, so a second call finds nothing to free.
    s = CDispParamsStorage{};
}

} // namespace com::rpc
