// How values cross processes: Marshal<T> for plain values, strings, BSTRs,
// interface pointers, VARIANT, FORMATETC, STGMEDIUM and EXCEPINFO, arrays of
// them, and records described field by field with Struct<...>.
#pragma once

#include <cstring>
#include <type_traits>

#include "platform/com/ObjIdl.h"
#include "platform/com/oleaut/OleAuto.h"
#include "platform/com/RpcStream.h"

namespace com::rpc {

// Interface pointers travel as object references (RpcProtocol.h). Marshaling
// fails with E_NOINTERFACE for an interface without a description.
void MarshalInterface(CWriter& w, IUnknown* p, REFIID iid);
bool UnmarshalInterface(CReader& r, REFIID iid, void** ppv);

// ---- Values -------------------------------------------------------------------------

template <class T> inline constexpr bool kPlain = std::is_arithmetic_v<T> || std::is_enum_v<T>;
template <> inline constexpr bool kPlain<GUID> = true;
template <> inline constexpr bool kPlain<FILETIME> = true;
template <> inline constexpr bool kPlain<CY> = true;
template <> inline constexpr bool kPlain<DECIMAL> = true;
template <> inline constexpr bool kPlain<LARGE_INTEGER> = true;
template <> inline constexpr bool kPlain<ULARGE_INTEGER> = true;

// Marshal<T>: kMinWire (the fewest bytes a value takes on the wire), Write,
// Read (into zeroed memory; what it allocates comes from the task allocator
// or the automation functions, as the receiver would free it) and Free.
template <class T> struct Marshal;

template <class T>
requires kPlain<T>
struct Marshal<T> {
    static constexpr size_t kMinWire = sizeof(T);
    static void Write(CWriter& w, const T& v) { w.Put(&v, sizeof v); }
    static bool Read(CReader& r, T& v) { return r.Get(&v, sizeof v); }
    static void Free(T&) {}
};

// Zero-terminated strings: u32 length in characters (0xFFFFFFFF for null),
// the characters without the terminator.
void WriteString(CWriter& w, const WCHAR* s);
bool ReadString(CReader& r, WCHAR*& s);
// n strings into the reader's arena (a stub's in-array of names): they
// live as long as its call and are not freed one by one. p comes zeroed:
// those not read when the bytes are malformed stay null.
bool ReadStringsInArena(CReader& r, WCHAR** p, size_t n);

template <> struct Marshal<WCHAR*> {
    static constexpr size_t kMinWire = 4;
    static void Write(CWriter& w, const WCHAR* s) { WriteString(w, s); }
    static bool Read(CReader& r, WCHAR*& s) { return ReadString(r, s); }
    static void Free(WCHAR*& s)
    {
        CoTaskMemFree(s);
        s = nullptr;
    }
};
template <> struct Marshal<const WCHAR*> {
    static constexpr size_t kMinWire = 4;
    static void Write(CWriter& w, const WCHAR* s) { WriteString(w, s); }
    static bool Read(CReader& r, const WCHAR*& s)
    {
        WCHAR* p = nullptr;
        bool ok = ReadString(r, p);
        s = p;
        return ok;
    }
    static void Free(const WCHAR*& s)
    {
        CoTaskMemFree(const_cast<WCHAR*>(s));
        s = nullptr;
    }
};

// BSTRs keep their byte length (embedded zeros included): u32 byte length
// (0xFFFFFFFF for null), the bytes.
void WriteBstr(CWriter& w, BSTR s);
bool ReadBstr(CReader& r, BSTR& s);

// Interface pointers of a described interface type.
template <class I>
requires std::is_base_of_v<IUnknown, I>
struct Marshal<I*> {
    static constexpr size_t kMinWire = 1;
    static void Write(CWriter& w, I* p) { MarshalInterface(w, p, __uuidof(I)); }
    static bool Read(CReader& r, I*& p) { return UnmarshalInterface(r, __uuidof(I), reinterpret_cast<void**>(&p)); }
    static void Free(I*& p)
    {
        if (p) p->Release();
        p = nullptr;
    }
};

// VARIANT of every automation type, arrays included. A VT_BYREF value
// crosses as the value it refers to.
template <> struct Marshal<VARIANT> {
    static constexpr size_t kMinWire = 2;
    static void Write(CWriter& w, const VARIANT& v);
    static bool Read(CReader& r, VARIANT& v);
    static void Free(VARIANT& v) { VariantClear(&v); }
};

// FORMATETC with its optional target device (task memory at the receiver).
template <> struct Marshal<FORMATETC> {
    static constexpr size_t kMinWire = 15;
    static void Write(CWriter& w, const FORMATETC& f);
    static bool Read(CReader& r, FORMATETC& f);
    static void Free(FORMATETC& f);
};

// STGMEDIUM by value: TYMED_NULL, or TYMED_HGLOBAL with the block's bytes
// (a new global block at the receiver, which owns it). Other media cannot
// cross (DV_E_TYMED); pUnkForRelease stays with the sender.
template <> struct Marshal<STGMEDIUM> {
    static constexpr size_t kMinWire = 4;
    static void Write(CWriter& w, const STGMEDIUM& m);
    static bool Read(CReader& r, STGMEDIUM& m);
    static void Free(STGMEDIUM& m);
};

// EXCEPINFO (its deferred fill-in runs before it is sent).
template <> struct Marshal<EXCEPINFO> {
    static constexpr size_t kMinWire = 22;
    static void Write(CWriter& w, const EXCEPINFO& e);
    static bool Read(CReader& r, EXCEPINFO& e);
    static void Free(EXCEPINFO& e);
};

// Arrays of VARIANT: each element as Marshal<VARIANT> writes and reads it,
// numbers and strings without a call per element. ReadVariants sets every
// element, also when it fails (those not read are left empty), so p need
// not be zeroed first. *inArena (when given) tells whether everything read
// lives in the reader's arena, so that the values need no clearing one by
// one.
void WriteVariants(CWriter& w, const VARIANT* p, size_t n);
bool ReadVariants(CReader& r, VARIANT* p, size_t n, bool* inArena = nullptr);
void FreeVariants(VARIANT* p, size_t n);

template <class T> void WriteElements(CWriter& w, const T* p, size_t n)
{
    if constexpr (kPlain<T>)
        w.Put(p, n * sizeof(T));
    else if constexpr (std::is_same_v<std::remove_const_t<T>, VARIANT>)
        WriteVariants(w, p, n);
    else
        for (size_t i = 0; i < n; ++i) Marshal<std::remove_const_t<T>>::Write(w, p[i]);
}
template <class T> bool ReadElements(CReader& r, T* p, size_t n)
{
    if constexpr (kPlain<T>) {
        return r.Get(p, n * sizeof(T));
    } else if constexpr (std::is_same_v<T, VARIANT>) {
        return ReadVariants(r, p, n);
    } else {
        for (size_t i = 0; i < n; ++i)
            if (!Marshal<T>::Read(r, p[i])) return false;
        return r.Ok();
    }
}
template <class T> void FreeElements(T* p, size_t n)
{
    if constexpr (std::is_same_v<T, VARIANT>)
        FreeVariants(p, n);
    else if constexpr (!kPlain<T>)
        for (size_t i = 0; i < n; ++i) Marshal<T>::Free(p[i]);
}
// A task-memory array of n zeroed elements (n already checked).
template <class T> T* AllocElements(size_t n)
{
    void* p = CoTaskMemAlloc(n * sizeof(T));
    if (p) std::memset(p, 0, n * sizeof(T));
    return static_cast<T*>(p);
}
// Whether ReadElements sets every element itself, failing or not: its
// array needs no zeroing first.
template <class T> inline constexpr bool kReadSetsAll = kPlain<T> || std::is_same_v<T, VARIANT>;

// ---- Records described field by field --------------------------------------------------

template <class P> struct MemberOf;
template <class S, class M> struct MemberOf<M S::*> {
    using Struct = S;
    using Type = M;
};

// A member that crosses by its own Marshal.
template <auto Pm> struct Field {
    using S = typename MemberOf<decltype(Pm)>::Struct;
    using M = typename MemberOf<decltype(Pm)>::Type;
    static constexpr size_t kMinWire = Marshal<M>::kMinWire;
    static void Write(CWriter& w, const S& s) { Marshal<M>::Write(w, s.*Pm); }
    static bool Read(CReader& r, S& s) { return Marshal<M>::Read(r, s.*Pm); }
    static void Free(S& s) { Marshal<M>::Free(s.*Pm); }
};

// A BSTR member (a BSTR has the type of a plain string pointer).
template <auto Pm> struct BstrField {
    using S = typename MemberOf<decltype(Pm)>::Struct;
    static constexpr size_t kMinWire = 4;
    static void Write(CWriter& w, const S& s) { WriteBstr(w, s.*Pm); }
    static bool Read(CReader& r, S& s) { return ReadBstr(r, s.*Pm); }
    static void Free(S& s)
    {
        SysFreeString(s.*Pm);
        s.*Pm = nullptr;
    }
};

// A counted array member whose count is another member, which must be
// listed before it.
template <auto PtrPm, auto CountPm> struct ArrayField {
    using S = typename MemberOf<decltype(PtrPm)>::Struct;
    using E = std::remove_pointer_t<typename MemberOf<decltype(PtrPm)>::Type>;
    static constexpr size_t kMinWire = 1;
    static void Write(CWriter& w, const S& s)
    {
        const E* p = s.*PtrPm;
        w.Put<uint8_t>(p != nullptr);
        if (p) WriteElements(w, p, s.*CountPm);
    }
    static bool Read(CReader& r, S& s)
    {
        uint8_t present = 0;
        if (!r.Get(present)) return false;
        s.*PtrPm = nullptr;
        if (!present) return true;
        const size_t n = s.*CountPm;
        if (!r.CanHold(n, Marshal<E>::kMinWire) || !r.Account(n * sizeof(E))) return false;
        E* p = AllocElements<E>(n);
        if (p == nullptr) return r.FailOutOfMemory();
        s.*PtrPm = p;
        return ReadElements(r, p, n);
    }
    static void Free(S& s)
    {
        if (E* p = s.*PtrPm) {
            FreeElements(p, s.*CountPm);
            CoTaskMemFree(p);
            s.*PtrPm = nullptr;
        }
    }
};

// A record: its fields in order. Members not listed arrive as zero.
template <class S, class... F> struct Struct {
    static_assert(std::is_trivially_copyable_v<S>);
    static constexpr size_t kMinWire = (F::kMinWire + ... + 0);
    static void Write(CWriter& w, const S& s) { (F::Write(w, s), ...); }
    static bool Read(CReader& r, S& s)
    {
        std::memset(static_cast<void*>(&s), 0, sizeof s);
        return (F::Read(r, s) && ...);
    }
    static void Free(S& s) { (F::Free(s), ...); }
};

} // namespace com::rpc
