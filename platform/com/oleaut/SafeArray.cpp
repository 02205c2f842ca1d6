// SAFEARRAY descriptors and data. A descriptor is allocated with a 16-byte
// prefix whose last 4 bytes hold the element VARTYPE (FADF_HAVEVARTYPE).
// Elements are laid out with the first dimension varying fastest; the
// descriptor keeps the bounds in reverse, the first dimension last.
#include <atomic>
#include <cstring>

#include "platform/com/oleaut/OleAuto.h"
#include "platform/com/oleaut/AutoTypes.h"

namespace {

// Creates, copies, resizes and destroys automation arrays, built here as a descriptor plus a
// separate zero-filled data block. Creation allocates the descriptor, stores the bounds and then
// sizes the data from them, so the bounds must come first. Feature bits decide whether elements
// move as plain bytes or through the per-kind copy and release helpers. Callers share the lock
// count: destroying and resizing refuse while it is nonzero, and element reads and writes hold a
// lock while they work. A lock keeps the block in place but does not serialise access to its
// elements.
constexpr size_t kPrefixBytes = 16;
constexpr ULONG kMaxLocks = 0xFFFF;
// Arrays whose data memory the array does not own.
constexpr USHORT kForeignData = FADF_AUTO | FADF_STATIC | FADF_EMBEDDED;

BYTE* PrefixOf(SAFEARRAY* psa)
{
    return reinterpret_cast<BYTE*>(psa) - kPrefixBytes;
}

// The type is widened to a DWORD that ends right where the descriptor begins, at bytes 12 to 15 of
// the prefix. This needs a descriptor that was allocated with the prefix.
void SetStoredVartype(SAFEARRAY* psa, VARTYPE vt)
{
    const DWORD value = vt;
    std::memcpy(PrefixOf(psa) + kPrefixBytes - sizeof(DWORD), &value, sizeof(DWORD));
}

VARTYPE StoredVartype(SAFEARRAY* psa)
{
    DWORD value;
    std::memcpy(&value, PrefixOf(psa) + kPrefixBytes - sizeof(DWORD), sizeof(DWORD));
    return static_cast<VARTYPE>(value);
}

// UNKNOWN and DISPATCH get different bits although their elements are handled alike, so that the
// element type can still be told from the features alone.
USHORT FeaturesFor(VARTYPE vt)
{
    switch (vt) {
    case VT_BSTR: return FADF_HAVEVARTYPE | FADF_BSTR;
    case VT_VARIANT: return FADF_HAVEVARTYPE | FADF_VARIANT;
    case VT_UNKNOWN: return FADF_HAVEVARTYPE | FADF_UNKNOWN;
    case VT_DISPATCH: return FADF_HAVEVARTYPE | FADF_DISPATCH;
    default: return FADF_HAVEVARTYPE;
    }
}

// The bound of dimension i as rgIndices counts them (0 = first dimension).
const SAFEARRAYBOUND& BoundOf(const SAFEARRAY* psa, UINT i)
{
    // With three dimensions, i = 0 reads rgsabound[2] and i = 2 reads rgsabound[0]. The caller
    // must keep i below cDims, or the index leaves the array.
    return psa->rgsabound[psa->cDims - 1 - i];
}

// Number of elements over all dimensions; false when it overflows.
bool ElementCount(const SAFEARRAY* psa, size_t* count)
{
    // Bounds of 3 and 4 elements give 12, and a dimension with no elements makes the product 0. On
    // overflow *count is left untouched.
    size_t n = 1;
    for (UINT i = 0; i < psa->cDims; ++i)
        if (__builtin_mul_overflow(n, size_t(psa->rgsabound[i].cElements), &n)) return false;
    *count = n;
    return true;
}

bool DataBytes(const SAFEARRAY* psa, size_t* bytes)
{
    size_t count;
    return ElementCount(psa, &count) && !__builtin_mul_overflow(count, size_t(psa->cbElements), bytes);
}

// The kind of element that needs more than a byte copy, from the features.
VARTYPE OwnedKind(const SAFEARRAY* psa)
{
    // VT_EMPTY means plain bytes that need no release. Dispatch pointers are reported as
    // VT_UNKNOWN because copying and releasing them takes just AddRef and Release.
    if (psa->fFeatures & FADF_BSTR) return VT_BSTR;
    if (psa->fFeatures & FADF_VARIANT) return VT_VARIANT;
    if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) return VT_UNKNOWN;
    return VT_EMPTY;
}

// A string or interface slot still holds its old pointer afterwards, so the caller must overwrite,
// zero or free the slot before anything can release it again.
void ReleaseElement(VARTYPE kind, void* p)
{
    switch (kind) {
    case VT_BSTR: SysFreeString(*static_cast<BSTR*>(p)); break;
    case VT_VARIANT: VariantClear(static_cast<VARIANT*>(p)); break;
    case VT_UNKNOWN:
        if (auto* unk = *static_cast<IUnknown**>(p)) unk->Release();
        break;
    default: break;
    }
}

// Copies one element of the given kind from src to uninitialised dst.
HRESULT CopyElement(VARTYPE kind, ULONG cb, void* dst, const void* src)
{
    switch (kind) {
    case VT_BSTR: {
        BSTR s = *static_cast<const BSTR*>(src);
        BSTR copy = nullptr;
        // Copying by byte length keeps embedded null characters and odd lengths intact. A null
        // string stays null and does not count as a failed allocation.
        if (s != nullptr && (copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(s), SysStringByteLen(s))) == nullptr)
            return E_OUTOFMEMORY;
        *static_cast<BSTR*>(dst) = copy;
        return S_OK;
    }
    case VT_VARIANT:
        // VariantCopy clears its destination first, so without VariantInit it would try to free
        // whatever the uninitialised memory seems to hold.
        VariantInit(static_cast<VARIANT*>(dst));
        return VariantCopy(static_cast<VARIANT*>(dst), static_cast<const VARIANT*>(src));
    case VT_UNKNOWN: {
        IUnknown* unk = *static_cast<IUnknown* const*>(src);
        // The object itself is shared: both slots point to it, and the new one holds its own
        // reference.
        if (unk) unk->AddRef();
        *static_cast<IUnknown**>(dst) = unk;
        return S_OK;
    }
    default: std::memcpy(dst, src, cb); return S_OK;
    }
}

// Covers the half-open range from first up to but not including last. The slots are not reset, so
// callers zero, free or cut off that memory afterwards.
void ReleaseRange(SAFEARRAY* psa, size_t first, size_t last)
{
    const VARTYPE kind = OwnedKind(psa);
    if (kind == VT_EMPTY || psa->pvData == nullptr) return;
    auto* data = static_cast<BYTE*>(psa->pvData);
    for (size_t i = first; i < last; ++i) ReleaseElement(kind, data + i * psa->cbElements);
}

// Copies count elements from src into the uninitialised data of psa; on
// failure the elements already copied are released and zeroed.
HRESULT CopyRange(SAFEARRAY* psa, const void* src, size_t count)
{
    const VARTYPE kind = OwnedKind(psa);
    auto* out = static_cast<BYTE*>(psa->pvData);
    const auto* in = static_cast<const BYTE*>(src);
    // Elements that own nothing are copied as one block, which cannot fail halfway.
    if (kind == VT_EMPTY) {
        std::memcpy(out, in, count * psa->cbElements);
        return S_OK;
    }
    for (size_t i = 0; i < count; ++i) {
        const HRESULT hr = CopyElement(kind, psa->cbElements, out + i * psa->cbElements, in + i * psa->cbElements);
        if (FAILED(hr)) {
            // If the element at i = 2 fails, elements 0 and 1 are released. Zeroing the whole
            // block then lets a later destroy run over it without releasing them twice.
            ReleaseRange(psa, 0, i);
            std::memset(out, 0, count * psa->cbElements);
            return hr;
        }
    }
    return S_OK;
}

// Lower bounds are deliberately not compared: an array indexed 0 to 4 and one indexed 1 to 5 have
// the same layout in memory.
bool SameShape(const SAFEARRAY* a, const SAFEARRAY* b)
{
    if (a->cDims != b->cDims || a->cbElements != b->cbElements) return false;
    for (UINT i = 0; i < a->cDims; ++i)
        if (a->rgsabound[i].cElements != b->rgsabound[i].cElements) return false;
    return true;
}

} // namespace

STDAPI SafeArrayAllocDescriptor(UINT cDims, SAFEARRAY** ppsaOut)
{
    if (ppsaOut == nullptr) return E_POINTER;
    *ppsaOut = nullptr;
    // The dimension count is stored in a USHORT, so a larger value would be cut off by the cast
    // below.
    if (cDims == 0 || cDims > 0xFFFF) return E_INVALIDARG;
    // SAFEARRAY already contains room for one bound, hence cDims - 1 more. Three dimensions need
    // the prefix, the structure and two extra bounds.
    const size_t bytes = kPrefixBytes + sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND);
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(bytes));
    if (block == nullptr) return E_OUTOFMEMORY;
    // Zeroing gives a descriptor with no data, no locks and no features, which the other functions
    // take as a valid starting state.
    std::memset(block, 0, bytes);
    // The pointer handed out lies inside the allocated block, so it has to be freed through
    // SafeArrayDestroyDescriptor, which steps back over the prefix.
    auto* psa = reinterpret_cast<SAFEARRAY*>(block + kPrefixBytes);
    psa->cDims = static_cast<USHORT>(cDims);
    *ppsaOut = psa;
    return S_OK;
}

STDAPI SafeArrayAllocDescriptorEx(VARTYPE vt, UINT cDims, SAFEARRAY** ppsaOut)
{
    if (ppsaOut == nullptr) return E_POINTER;
    *ppsaOut = nullptr;
    // A size of 0 marks a type that cannot be an array element. The check comes before the
    // allocation, so nothing has to be undone.
    const UINT cb = oleaut::ElementSize(vt);
    if (cb == 0) return E_INVALIDARG;
    const HRESULT hr = SafeArrayAllocDescriptor(cDims, ppsaOut);
    if (FAILED(hr)) return hr;
    (*ppsaOut)->fFeatures = FeaturesFor(vt);
    (*ppsaOut)->cbElements = cb;
    SetStoredVartype(*ppsaOut, vt);
    return S_OK;
}

// Needs cbElements and the bounds already filled in, since the block size comes from them. A size
// that overflows is reported as out of memory.
STDAPI SafeArrayAllocData(SAFEARRAY* psa)
{
    if (psa == nullptr || psa->cbElements == 0) return E_INVALIDARG;
    size_t bytes;
    if (!DataBytes(psa, &bytes)) return E_OUTOFMEMORY;
    void* data = CoTaskMemAlloc(bytes);
    if (data == nullptr) return E_OUTOFMEMORY;
    // All-zero elements are valid empty values: null strings, null interface pointers and VT_EMPTY
    // variants. They can be read or released before anyone stores into them.
    std::memset(data, 0, bytes);
    psa->pvData = data;
    return S_OK;
}

STDAPI_(SAFEARRAY*) SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound)
{
    if (rgsabound == nullptr) return nullptr;
    SAFEARRAY* psa = nullptr;
    if (FAILED(SafeArrayAllocDescriptorEx(vt, cDims, &psa))) return nullptr;
    // The caller lists the first dimension first and the descriptor keeps it last: for two
    // dimensions, rgsabound[0] goes to slot 1 and rgsabound[1] to slot 0.
    for (UINT i = 0; i < cDims; ++i) psa->rgsabound[cDims - 1 - i] = rgsabound[i];
    if (FAILED(SafeArrayAllocData(psa))) {
        // pvData is still null here, so the descriptor is all there is to free.
        SafeArrayDestroyDescriptor(psa);
        return nullptr;
    }
    return psa;
}

STDAPI_(SAFEARRAY*) SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements)
{
    const SAFEARRAYBOUND bound{cElements, lLbound};
    return SafeArrayCreate(vt, 1, &bound);
}

STDAPI SafeArrayDestroyData(SAFEARRAY* psa)
{
    if (psa == nullptr) return E_INVALIDARG;
    if (psa->cLocks != 0) return DISP_E_ARRAYISLOCKED;
    if (psa->pvData == nullptr) return S_OK;
    size_t count = 0;
    ElementCount(psa, &count);
    ReleaseRange(psa, 0, count);
    // Memory the array does not own is emptied but kept, and pvData stays set, so the array
    // remains usable. Zeroing also prevents a second release of the same elements.
    if (psa->fFeatures & kForeignData) {
        std::memset(psa->pvData, 0, count * psa->cbElements);
    } else {
        CoTaskMemFree(psa->pvData);
        // With the pointer cleared, a repeated call returns S_OK above and does not free the block
        // twice.
        psa->pvData = nullptr;
    }
    return S_OK;
}

// Frees the descriptor alone. Data still attached is not released, so SafeArrayDestroyData has to
// run first when the array owns its data.
STDAPI SafeArrayDestroyDescriptor(SAFEARRAY* psa)
{
    if (psa == nullptr) return E_INVALIDARG;
    if (psa->cLocks != 0) return DISP_E_ARRAYISLOCKED;
    CoTaskMemFree(PrefixOf(psa));
    return S_OK;
}

STDAPI SafeArrayDestroy(SAFEARRAY* psa)
{
    if (psa == nullptr) return S_OK;
    if (psa->cLocks != 0) return DISP_E_ARRAYISLOCKED;
    // The data goes first because releasing it needs the bounds, features and pointer kept in the
    // descriptor. If that fails, the descriptor survives.
    const HRESULT hr = SafeArrayDestroyData(psa);
    if (FAILED(hr)) return hr;
    return SafeArrayDestroyDescriptor(psa);
}

STDAPI SafeArrayLock(SAFEARRAY* psa)
{
    if (psa == nullptr) return E_INVALIDARG;
    std::atomic_ref<ULONG> locks(psa->cLocks);
    ULONG current = locks.load();
    // A failed exchange reloads current, so the limit is tested again on each attempt and threads
    // locking at once cannot push the count past it.
    do {
        if (current >= kMaxLocks) return E_UNEXPECTED;
    } while (!locks.compare_exchange_weak(current, current + 1));
    return S_OK;
}

STDAPI SafeArrayUnlock(SAFEARRAY* psa)
{
    if (psa == nullptr) return E_INVALIDARG;
    std::atomic_ref<ULONG> locks(psa->cLocks);
    ULONG current = locks.load();
    do {
        // An unlock without a matching lock fails here. Subtracting from 0 would wrap to a huge
        // count and leave the array locked.
        if (current == 0) return E_UNEXPECTED;
    } while (!locks.compare_exchange_weak(current, current - 1));
    return S_OK;
}

STDAPI SafeArrayAccessData(SAFEARRAY* psa, void** ppvData)
{
    if (ppvData == nullptr) return E_INVALIDARG;
    *ppvData = nullptr;
    // A successful call leaves one lock behind, which the caller gives back with
    // SafeArrayUnaccessData. Locking before pvData is read keeps the block from being resized or
    // destroyed meanwhile.
    const HRESULT hr = SafeArrayLock(psa);
    if (SUCCEEDED(hr)) *ppvData = psa->pvData;
    return hr;
}

STDAPI SafeArrayUnaccessData(SAFEARRAY* psa)
{
    return SafeArrayUnlock(psa);
}

// Takes no lock itself, so the returned pointer is good only as long as the data block stays where
// it is. The element functions below lock around this call.
STDAPI SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* rgIndices, void** ppvData)
{
    if (ppvData == nullptr) return E_INVALIDARG;
    *ppvData = nullptr;
    if (psa == nullptr || rgIndices == nullptr) return E_INVALIDARG;
    if (psa->pvData == nullptr) return E_INVALIDARG;
    size_t offset = 0;
    size_t stride = 1;
    for (UINT i = 0; i < psa->cDims; ++i) {
        const SAFEARRAYBOUND& bound = BoundOf(psa, i);
        // The 64-bit subtraction cannot overflow, even for index 2147483647 with a negative lower
        // bound.
        const LONGLONG at = LONGLONG(rgIndices[i]) - bound.lLbound;
        if (at < 0 || at >= LONGLONG(bound.cElements)) return DISP_E_BADINDEX;
        // For bounds of 3 and 4 elements starting at 0, indices {2, 1} give 2 * 1 + 1 * 3 = 5, the
        // sixth element in memory.
        offset += size_t(at) * stride;
        stride *= bound.cElements;
    }
    *ppvData = static_cast<BYTE*>(psa->pvData) + offset * psa->cbElements;
    return S_OK;
}

STDAPI SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv)
{
    if (psa == nullptr || rgIndices == nullptr || pv == nullptr) return E_INVALIDARG;
    HRESULT hr = SafeArrayLock(psa);
    if (FAILED(hr)) return hr;
    void* element = nullptr;
    hr = SafeArrayPtrOfIndex(psa, rgIndices, &element);
    // The caller receives its own copy and must free the string, clear the variant or release the
    // interface. Whatever pv held before is overwritten without being released.
    if (SUCCEEDED(hr)) hr = CopyElement(OwnedKind(psa), psa->cbElements, pv, element);
    SafeArrayUnlock(psa);
    return hr;
}

// BSTR, IUnknown and IDispatch elements are passed as the pointer itself,
// every other type as a pointer to the value.
STDAPI SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv)
{
    if (psa == nullptr || rgIndices == nullptr) return E_INVALIDARG;
    const VARTYPE kind = OwnedKind(psa);
    // A null string or interface pointer is itself a legal value to store, while for other kinds
    // pv must point to something to read.
    if (pv == nullptr && kind != VT_BSTR && kind != VT_UNKNOWN) return E_INVALIDARG;
    HRESULT hr = SafeArrayLock(psa);
    if (FAILED(hr)) return hr;
    void* element = nullptr;
    hr = SafeArrayPtrOfIndex(psa, rgIndices, &element);
    if (SUCCEEDED(hr)) {
        switch (kind) {
        case VT_BSTR: {
            auto value = static_cast<BSTR>(pv);
            BSTR copy = nullptr;
            if (value != nullptr &&
                (copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(value), SysStringByteLen(value))) == nullptr) {
                // The old string is freed only once the new copy exists, so running out of memory
                // leaves the element as it was. The break still reaches the unlock.
                hr = E_OUTOFMEMORY;
                break;
            }
            SysFreeString(*static_cast<BSTR*>(element));
            *static_cast<BSTR*>(element) = copy;
            break;
        }
        case VT_UNKNOWN: {
            auto* value = static_cast<IUnknown*>(pv);
            // The reference is taken before the old one is dropped: if the same object is stored
            // again, releasing first could destroy it.
            if (value) value->AddRef();
            ReleaseElement(VT_UNKNOWN, element);
            *static_cast<IUnknown**>(element) = value;
            break;
        }
        // The slot already holds a valid variant, so VariantCopy may clear it, and no VariantInit
        // is wanted here.
        case VT_VARIANT: hr = VariantCopy(static_cast<VARIANT*>(element), static_cast<const VARIANT*>(pv)); break;
        default: std::memcpy(element, pv, psa->cbElements); break;
        }
    }
    SafeArrayUnlock(psa);
    return hr;
}

STDAPI SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound)
{
    if (psa == nullptr || plLbound == nullptr) return E_INVALIDARG;
    // Dimensions are numbered from 1 here, while BoundOf counts from 0.
    if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
    *plLbound = BoundOf(psa, nDim - 1).lLbound;
    return S_OK;
}

STDAPI SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound)
{
    if (psa == nullptr || plUbound == nullptr) return E_INVALIDARG;
    if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
    // Five elements starting at 1 give an upper bound of 5. An empty dimension gives one less than
    // its lower bound, so 0 elements from 0 yield -1.
    const SAFEARRAYBOUND& bound = BoundOf(psa, nDim - 1);
    *plUbound = static_cast<LONG>(LONGLONG(bound.lLbound) + LONGLONG(bound.cElements) - 1);
    return S_OK;
}

STDAPI_(UINT) SafeArrayGetDim(SAFEARRAY* psa)
{
    return psa ? psa->cDims : 0;
}

STDAPI_(UINT) SafeArrayGetElemsize(SAFEARRAY* psa)
{
    return psa ? psa->cbElements : 0;
}

STDAPI SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt)
{
    if (psa == nullptr || pvt == nullptr) return E_INVALIDARG;
    *pvt = VT_EMPTY;
    // The stored type is preferred because it also names plain types such as integers. Without it,
    // only the four kinds that have their own feature bit can be told.
    if (psa->fFeatures & FADF_HAVEVARTYPE)
        *pvt = StoredVartype(psa);
    else if (psa->fFeatures & FADF_BSTR)
        *pvt = VT_BSTR;
    else if (psa->fFeatures & FADF_VARIANT)
        *pvt = VT_VARIANT;
    else if (psa->fFeatures & FADF_DISPATCH)
        *pvt = VT_DISPATCH;
    else if (psa->fFeatures & FADF_UNKNOWN)
        *pvt = VT_UNKNOWN;
    else
        return E_INVALIDARG;
    return S_OK;
}

STDAPI SafeArrayCopyData(SAFEARRAY* psaSource, SAFEARRAY* psaTarget)
{
    // Copying an array onto itself is refused because the target's elements are released before
    // the source is read.
    if (psaSource == nullptr || psaTarget == nullptr || psaSource == psaTarget) return E_INVALIDARG;
    if (!SameShape(psaSource, psaTarget) || OwnedKind(psaSource) != OwnedKind(psaTarget)) return E_INVALIDARG;
    if (psaSource->pvData == nullptr || psaTarget->pvData == nullptr) return E_INVALIDARG;
    size_t count;
    if (!ElementCount(psaSource, &count)) return E_INVALIDARG;
    // The old contents are gone from here on. If the copy then fails, the target is left zeroed
    // and not restored.
    ReleaseRange(psaTarget, 0, count);
    std::memset(psaTarget->pvData, 0, count * psaTarget->cbElements);
    return CopyRange(psaTarget, psaSource->pvData, count);
}

STDAPI SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut)
{
    if (ppsaOut == nullptr) return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (psa == nullptr) return S_OK;
    SAFEARRAY* copy = nullptr;
    HRESULT hr = SafeArrayAllocDescriptor(psa->cDims, &copy);
    if (FAILED(hr)) return hr;
    // The copy gets its data from SafeArrayAllocData and so owns it. Keeping these bits would make
    // destruction leave the block unfreed.
    copy->fFeatures = psa->fFeatures & ~kForeignData;
    copy->cbElements = psa->cbElements;
    // Both descriptors keep their bounds in the same reversed order, so they are copied straight
    // across.
    std::memcpy(copy->rgsabound, psa->rgsabound, psa->cDims * sizeof(SAFEARRAYBOUND));
    if (psa->fFeatures & FADF_HAVEVARTYPE) SetStoredVartype(copy, StoredVartype(psa));
    if (psa->pvData != nullptr) {
        size_t count = 0;
        ElementCount(psa, &count);
        hr = SafeArrayAllocData(copy);
        if (SUCCEEDED(hr)) hr = CopyRange(copy, psa->pvData, count);
        if (FAILED(hr)) {
            // Works after either failure: pvData is null if the allocation failed, and CopyRange
            // leaves zeroed elements if a copy did.
            SafeArrayDestroy(copy);
            return hr;
        }
    }
    *ppsaOut = copy;
    return S_OK;
}

STDAPI SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* psaboundNew)
{
    if (psa == nullptr || psaboundNew == nullptr) return E_INVALIDARG;
    if (psa->cLocks != 0 || (psa->fFeatures & (FADF_FIXEDSIZE | kForeignData))) return DISP_E_ARRAYISLOCKED;
    // Slot 0 is the last dimension, the slowest varying one. Changing its size adds or removes
    // elements at the end, so the remaining ones keep their offsets.
    SAFEARRAYBOUND& last = psa->rgsabound[0];
    size_t oldCount, newCount;
    if (!ElementCount(psa, &oldCount)) return E_INVALIDARG;
    const SAFEARRAYBOUND saved = last;
    // The new count is written in place so that the size helpers measure the new shape. Each
    // failure path below has to put the saved bound back.
    last.cElements = psaboundNew->cElements;
    size_t newBytes;
    if (!ElementCount(psa, &newCount) || !DataBytes(psa, &newBytes)) {
        last = saved;
        return E_OUTOFMEMORY;
    }
    if (psa->pvData != nullptr && newCount < oldCount) {
        // Going from 3 by 4 to 3 by 2 releases elements 6 to 11 while they can still be reached.
        // At least 1 byte is then requested, since reallocating to 0 would free the block.
        ReleaseRange(psa, newCount, oldCount);
        // A block that cannot shrink still holds the smaller array.
        if (void* data = CoTaskMemRealloc(psa->pvData, newBytes != 0 ? newBytes : 1)) psa->pvData = data;
    } else if (psa->pvData != nullptr && newCount > oldCount) {
        void* data = CoTaskMemRealloc(psa->pvData, newBytes);
        if (data == nullptr) {
            // A failed reallocation leaves the old block valid, so restoring the bound leaves the
            // array unchanged.
            last = saved;
            return E_OUTOFMEMORY;
        }
        // The added memory has undefined contents and must become empty elements before anything
        // reads or releases it.
        std::memset(static_cast<BYTE*>(data) + oldCount * psa->cbElements, 0, (newCount - oldCount) * psa->cbElements);
        psa->pvData = data;
    }
    // The lower bound only shifts how indices are counted, so no data moves. It is set once
    // nothing can fail any more.
    last.lLbound = psaboundNew->lLbound;
    return S_OK;
}
