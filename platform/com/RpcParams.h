// The parameter kinds of a method description (In, Out, InArray<N> ...):
// how each kind of parameter is checked and sent by a proxy, and read,
// passed, written back and freed by a stub.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>

#include "platform/com/RpcMarshal.h"

namespace com::rpc {

// ---- Parameter kinds --------------------------------------------------------------------

// [in] by value: numbers, enums, REFIID, strings, interface pointers.
struct In {};
// [in] one value behind a pointer that must not be null.
struct InPtr {};
// [in, unique] one value behind a pointer that may be null.
struct InOpt {};
// [in, size_is(parameter N)] an array the caller owns; may be null.
template <int N> struct InArray {
};
// [out] one value the callee fills (strings and nested arrays it allocates);
// the pointer must not be null.
struct Out {};
// [out, unique] as Out, but the pointer may be null.
struct OutOpt {};
// [in, out] one value replaced by the callee (a string is freed and
// allocated afresh).
struct InOut {};
// [out, size_is(N), length_is(L)] a caller-allocated array the callee fills;
// L (optional, may be null) counts the elements filled, else all N are.
template <int N, int L = -1> struct OutArray {
};
// [out] T** a callee-allocated array of parameter N's count (after the
// call), allocated afresh for the caller with the task allocator; N = -1:
// one element.
template <int N = -1> struct OutAlloc {
};
// [out] an interface pointer, of the parameter's type or (N >= 0) of the
// interface id in parameter N.
template <int N = -1> struct OutItf {
};
// An interface pointer of an interface without a description: it never
// crosses. Such a call answers E_NOTIMPL without being sent.
struct NoItf {};
// [in] STGMEDIUM* that the callee keeps when parameter N is TRUE and the
// call succeeds.
template <int N> struct InMediumRelease {
};
// [in, out] STGMEDIUM* whose global block the callee writes into.
struct MediumHere {};
// [in, out] DISPPARAMS*: the arguments, and back the ones passed by reference.
struct DispParams {};
// [in] BSTR and [out] BSTR*: a BSTR has the type of a plain string pointer,
// so In and Out would carry it as one.
struct InBstr {};
struct OutBstr {};

template <class V> uint64_t CountOf(const V& v)
{
    if constexpr (std::is_pointer_v<V>)
        return v ? uint64_t(*v) : 0;
    else
        return uint64_t(v);
}

template <class T> struct Opt {
    bool present;
    T value;
};

template <class T> uint64_t StoredCount(const T& s)
{
    if constexpr (std::is_integral_v<T>)
        return uint64_t(s);
    else
        return s.present ? uint64_t(s.value) : 0;
}
template <class T> bool HasStoredCount(const T& s)
{
    if constexpr (std::is_integral_v<T>)
        return true;
    else
        return s.present;
}

template <class P> using Pointee = std::remove_const_t<std::remove_pointer_t<P>>;

// Default behaviour of a parameter: nothing to send, check, read or free.
// Proxy side: Check, Send, Receive, Clear (outs on failure), After (the call
// is over). Stub side: Read, Validate, Prepare, Arg, Write, Free.
struct ParamBase {
    template <class Args, class A> static HRESULT Check(Args&, const A&) { return S_OK; }
    template <class Args, class A> static void Send(CWriter&, Args&, const A&) {}
    template <class Args, class A> static void Receive(CReader&, Args&, const A&) {}
    template <class A> static void Clear(const A&) {}
    template <class Args, class A> static void After(Args&, const A&, HRESULT) {}
    template <class St, class S> static void Read(CReader&, St&, S&) {}
    template <class St, class S> static bool Validate(St&, S&) { return true; }
    template <class St, class S> static void Prepare(CReader&, St&, S&) {}
    template <class St, class S> static void Write(CWriter&, St&, S&, HRESULT) {}
    template <class St, class S> static void Free(St&, S&, HRESULT) {}
};

template <class Kind, class A> struct ParamOf;

template <class A> struct ParamOf<In, A> : ParamBase {
    using V = std::remove_cvref_t<A>;
    using Storage = V;
    template <class Args> static void Send(CWriter& w, Args&, const V& a) { Marshal<V>::Write(w, a); }
    template <class St> static void Read(CReader& r, St&, Storage& s)
    {
        if (r.Ok()) Marshal<V>::Read(r, s);
    }
    static A Arg(Storage& s) { return s; }
    template <class St> static void Free(St&, Storage& s, HRESULT) { Marshal<V>::Free(s); }
};

template <class A> struct ParamOf<InPtr, A> : ParamBase {
    using T = Pointee<A>;
    using Storage = T;
    template <class Args> static HRESULT Check(Args&, A a) { return a ? S_OK : E_POINTER; }
    template <class Args> static void Send(CWriter& w, Args&, A a) { Marshal<T>::Write(w, *a); }
    template <class St> static void Read(CReader& r, St&, Storage& s)
    {
        if (r.Ok()) Marshal<T>::Read(r, s);
    }
    static A Arg(Storage& s) { return &s; }
    template <class St> static void Free(St&, Storage& s, HRESULT) { Marshal<T>::Free(s); }
};

template <class A> struct ParamOf<InOpt, A> : ParamBase {
    using T = Pointee<A>;
    using Storage = Opt<T>;
    template <class Args> static void Send(CWriter& w, Args&, A a)
    {
        w.Put<uint8_t>(a != nullptr);
        if (a) Marshal<T>::Write(w, *a);
    }
    template <class St> static void Read(CReader& r, St&, Storage& s)
    {
        uint8_t present = 0;
        if (!r.Get(present)) return;
        s.present = present != 0;
        if (s.present) Marshal<T>::Read(r, s.value);
    }
    static A Arg(Storage& s) { return s.present ? &s.value : nullptr; }
    template <class St> static void Free(St&, Storage& s, HRESULT)
    {
        if (s.present) Marshal<T>::Free(s.value);
    }
};

template <int N, class A> struct ParamOf<InArray<N>, A> : ParamBase {
    using E = Pointee<A>;
    struct Storage {
        E* p;
        uint32_t n;
        bool present;
        bool placed;  // in the stub's arena, freed with the call
        bool inArena; // and so is everything its elements hold
    };
    // A null array with a nonzero count is refused before anything is sent.
    template <class Args> static HRESULT Check(Args& args, A a)
    {
        return a != nullptr || CountOf(std::get<N>(args)) == 0 ? S_OK : E_INVALIDARG;
    }
    template <class Args> static void Send(CWriter& w, Args& args, A a)
    {
        const uint64_t n = CountOf(std::get<N>(args));
        w.Put<uint8_t>(a != nullptr);
        if (a == nullptr) return;
        if (n > kMaxArrayElements) return w.Fail(E_INVALIDARG);
        w.Put(uint32_t(n));
        WriteElements(w, a, size_t(n));
    }
    template <class St> static void Read(CReader& r, St&, Storage& s)
    {
        uint8_t present = 0;
        if (!r.Get(present) || !present) return;
        if (!r.Get(s.n) || !r.CanHold(s.n, Marshal<E>::kMinWire) || !r.Account(size_t(s.n) * sizeof(E))) return;
        if (CCallArena* arena = r.Arena()) {
            s.p = static_cast<E*>(arena->Allocate(size_t(s.n) * sizeof(E)));
            if (s.p && !kReadSetsAll<E>) std::memset(static_cast<void*>(s.p), 0, size_t(s.n) * sizeof(E));
            s.placed = true;
        } else {
            s.p = AllocElements<E>(s.n);
        }
        if (s.p == nullptr) {
            r.FailOutOfMemory();
            return;
        }
        s.present = true;
        if constexpr (std::is_same_v<E, VARIANT>) {
            ReadVariants(r, s.p, s.n, &s.inArena);
        } else if constexpr (std::is_same_v<E, WCHAR*> || std::is_same_v<E, const WCHAR*>) {
            s.inArena = s.placed;
            if (s.placed)
                ReadStringsInArena(r, const_cast<WCHAR**>(s.p), s.n);
            else
                ReadElements(r, s.p, s.n);
        } else {
            ReadElements(r, s.p, s.n);
        }
    }
    template <class St> static bool Validate(St& all, Storage& s)
    {
        // An absent array counts no elements: a count without one is malformed.
        return s.n == StoredCount(std::get<N>(all)) && (s.present || s.n == 0);
    }
    static A Arg(Storage& s) { return s.p; }
    template <class St> static void Free(St&, Storage& s, HRESULT)
    {
        if (s.p && !s.inArena) FreeElements(s.p, s.n);
        if (s.p && !s.placed) CoTaskMemFree(s.p);
    }
};

template <class A> struct ParamOf<Out, A> : ParamBase {
    using T = Pointee<A>;
    using Storage = T;
    template <class Args> static HRESULT Check(Args&, A a) { return a ? S_OK : E_POINTER; }
    template <class Args> static void Receive(CReader& r, Args&, A a)
    {
        if (!r.Ok()) return;
        std::memset(static_cast<void*>(a), 0, sizeof(T));
        Marshal<T>::Read(r, *a);
    }
    static void Clear(A a)
    {
        if (a) std::memset(static_cast<void*>(a), 0, sizeof(T));
    }
    static A Arg(Storage& s) { return &s; }
    template <class St> static void Write(CWriter& w, St&, Storage& s, HRESULT) { Marshal<T>::Write(w, s); }
    template <class St> static void Free(St&, Storage& s, HRESULT) { Marshal<T>::Free(s); }
};

template <class A> struct ParamOf<OutOpt, A> : ParamBase {
    using T = Pointee<A>;
    using Storage = Opt<T>;
    template <class Args> static void Send(CWriter& w, Args&, A a) { w.Put<uint8_t>(a != nullptr); }
    template <class Args> static void Receive(CReader& r, Args&, A a)
    {
        if (!r.Ok() || a == nullptr) return;
        std::memset(static_cast<void*>(a), 0, sizeof(T));
        Marshal<T>::Read(r, *a);
    }
    static void Clear(A a)
    {
        if (a) std::memset(static_cast<void*>(a), 0, sizeof(T));
    }
    template <class St> static void Read(CReader& r, St&, Storage& s)
    {
        uint8_t present = 0;
        if (r.Get(present)) s.present = present != 0;
    }
    static A Arg(Storage& s) { return s.present ? &s.value : nullptr; }
    template <class St> static void Write(CWriter& w, St&, Storage& s, HRESULT)
    {
        if (s.present) Marshal<T>::Write(w, s.value);
    }
    template <class St> static void Free(St&, Storage& s, HRESULT)
    {
        if (s.present) Marshal<T>::Free(s.value);
    }
};

// An in-out pointer travels as an in pointer does and comes back too.
template <class A> struct ParamOf<InOut, A> : ParamOf<InPtr, A> {
    using T = Pointee<A>;
    using Storage = T;
    template <class Args> static void Receive(CReader& r, Args&, A a)
    {
        if (!r.Ok()) return;
        Marshal<T>::Free(*a);
        std::memset(static_cast<void*>(a), 0, sizeof(T));
        Marshal<T>::Read(r, *a);
    }
    template <class St> static void Write(CWriter& w, St&, Storage& s, HRESULT) { Marshal<T>::Write(w, s); }
};

template <int N, int L, class A> struct ParamOf<OutArray<N, L>, A> : ParamBase {
    using T = Pointee<A>;
    struct Storage {
        T* p;
        uint64_t capacity;
    };
    template <class Args> static HRESULT Check(Args& args, A a)
    {
        const uint64_t capacity = CountOf(std::get<N>(args));
        if (capacity > kMaxArrayElements) return E_INVALIDARG;
        return capacity == 0 || a ? S_OK : E_POINTER;
    }
    template <class Args> static void Receive(CReader& r, Args& args, A a)
    {
        uint32_t n = 0;
        if (!r.Get(n)) return;
        if (n > CountOf(std::get<N>(args))) {
            r.Fail();
            return;
        }
        if constexpr (!kPlain<T>) std::memset(static_cast<void*>(a), 0, n * sizeof(T));
        ReadElements(r, a, n);
    }
    template <class St> static void Prepare(CReader& r, St& all, Storage& s)
    {
        s.capacity = StoredCount(std::get<N>(all));
        // The callee's array is allocated before the call: no larger than a
        // frame could carry back.
        if (s.capacity > kMaxArrayElements || s.capacity * sizeof(T) > kMaxFrameBytes) {
            r.Fail();
            return;
        }
        if (!r.Account(size_t(s.capacity) * sizeof(T))) return;
        s.p = AllocElements<T>(size_t(s.capacity));
        if (s.p == nullptr) r.FailOutOfMemory();
    }
    static A Arg(Storage& s) { return s.p; }
    template <class St> static void Write(CWriter& w, St& all, Storage& s, HRESULT hr)
    {
        // A failed call hands nothing back.
        uint64_t n = FAILED(hr) ? 0 : s.capacity;
        if constexpr (L >= 0) {
            const auto& length = std::get<L>(all);
            if (SUCCEEDED(hr)) n = HasStoredCount(length) ? StoredCount(length) : (hr == S_OK ? s.capacity : 0);
        }
        n = std::min(n, s.capacity);
        w.Put(uint32_t(n));
        WriteElements(w, s.p, size_t(n));
    }
    template <class St> static void Free(St&, Storage& s, HRESULT)
    {
        if (s.p) {
            FreeElements(s.p, size_t(s.capacity));
            CoTaskMemFree(s.p);
        }
    }
};

template <int N, class A> struct ParamOf<OutAlloc<N>, A> : ParamBase {
    using T = std::remove_pointer_t<std::remove_pointer_t<A>>;
    using Storage = T*;
    template <class Args> static HRESULT Check(Args&, A a) { return a ? S_OK : E_POINTER; }
    template <class Args> static void Receive(CReader& r, Args&, A a)
    {
        uint8_t present = 0;
        *a = nullptr;
        if (!r.Get(present) || !present) return;
        uint32_t n = 1;
        if constexpr (N >= 0)
            if (!r.Get(n)) return;
        if (!r.CanHold(n, Marshal<T>::kMinWire)) return;
        T* p = kReadSetsAll<T> ? static_cast<T*>(CoTaskMemAlloc(size_t(n) * sizeof(T))) : AllocElements<T>(n);
        if (p == nullptr) {
            r.FailOutOfMemory();
            return;
        }
        if (ReadElements(r, p, n)) {
            *a = p;
        } else {
            FreeElements(p, n);
            CoTaskMemFree(p);
        }
    }
    static void Clear(A a)
    {
        if (a) *a = nullptr;
    }
    static A Arg(Storage& s) { return &s; }
    template <class St> static uint64_t Count(St& all)
    {
        if constexpr (N >= 0)
            return StoredCount(std::get<N>(all));
        else
            return 1;
    }
    template <class St> static void Write(CWriter& w, St& all, Storage& s, HRESULT hr)
    {
        // A failed call hands nothing back (the stub frees what it left).
        w.Put<uint8_t>(s != nullptr && SUCCEEDED(hr));
        if (s == nullptr || FAILED(hr)) return;
        const uint64_t n = Count(all);
        if (n > kMaxArrayElements) return w.Fail(E_OUTOFMEMORY);
        if constexpr (N >= 0) w.Put(uint32_t(n));
        WriteElements(w, s, size_t(n));
    }
    template <class St> static void Free(St& all, Storage& s, HRESULT)
    {
        if (s) {
            FreeElements(s, size_t(Count(all)));
            CoTaskMemFree(s);
        }
    }
};

template <int N, class A> struct ParamOf<OutItf<N>, A> : ParamBase {
    using Storage = IUnknown*;
    template <class Args> static const IID& IidOf(Args& args)
    {
        if constexpr (N >= 0)
            return std::get<N>(args);
        else
            return __uuidof(std::remove_pointer_t<std::remove_pointer_t<A>>);
    }
    template <class Args> static HRESULT Check(Args&, A a) { return a ? S_OK : E_POINTER; }
    template <class Args> static void Receive(CReader& r, Args& args, A a)
    {
        *a = nullptr;
        if (r.Ok()) UnmarshalInterface(r, IidOf(args), reinterpret_cast<void**>(a));
    }
    static void Clear(A a)
    {
        if (a) *a = nullptr;
    }
    static A Arg(Storage& s) { return reinterpret_cast<A>(&s); }
    template <class St> static void Write(CWriter& w, St& all, Storage& s, HRESULT)
    {
        MarshalInterface(w, s, IidOf(all));
    }
    template <class St> static void Free(St&, Storage& s, HRESULT)
    {
        if (s) s->Release();
    }
};

template <class A> struct ParamOf<NoItf, A> : ParamBase {
    using Storage = IUnknown*;
    template <class Args> static HRESULT Check(Args&, A) { return E_NOTIMPL; }
    static void Clear(A a)
    {
        if constexpr (std::is_pointer_v<std::remove_pointer_t<A>>)
            if (a) *a = nullptr;
    }
    static A Arg(Storage& s)
    {
        if constexpr (std::is_pointer_v<std::remove_pointer_t<A>>)
            return reinterpret_cast<A>(&s);
        else
            return nullptr;
    }
    template <class St> static void Free(St&, Storage& s, HRESULT)
    {
        if (s) s->Release();
    }
};

template <int N, class A> struct ParamOf<InMediumRelease<N>, A> : ParamOf<InPtr, A> {
    using Storage = STGMEDIUM;
    template <class Args> static void After(Args& args, A a, HRESULT hr)
    {
        if (a && CountOf(std::get<N>(args)) && SUCCEEDED(hr)) Marshal<STGMEDIUM>::Free(*a);
    }
    template <class St> static void Free(St& all, Storage& s, HRESULT hr)
    {
        if (!(StoredCount(std::get<N>(all)) && SUCCEEDED(hr))) Marshal<STGMEDIUM>::Free(s);
    }
};

template <class A> struct ParamOf<InBstr, A> : ParamBase {
    using Storage = BSTR;
    template <class Args> static void Send(CWriter& w, Args&, BSTR a) { WriteBstr(w, a); }
    template <class St> static void Read(CReader& r, St&, Storage& s)
    {
        if (r.Ok()) ReadBstr(r, s);
    }
    static A Arg(Storage& s) { return s; }
    template <class St> static void Free(St&, Storage& s, HRESULT) { SysFreeString(s); }
};

template <class A> struct ParamOf<OutBstr, A> : ParamBase {
    using Storage = BSTR;
    template <class Args> static HRESULT Check(Args&, A a) { return a ? S_OK : E_POINTER; }
    template <class Args> static void Receive(CReader& r, Args&, A a)
    {
        *a = nullptr;
        if (r.Ok()) ReadBstr(r, *a);
    }
    static void Clear(A a)
    {
        if (a) *a = nullptr;
    }
    static A Arg(Storage& s) { return &s; }
    template <class St> static void Write(CWriter& w, St&, Storage& s, HRESULT) { WriteBstr(w, s); }
    template <class St> static void Free(St&, Storage& s, HRESULT) { SysFreeString(s); }
};

// Copies the bytes of a medium that came back into the caller's block.
void CopyMediumInto(const STGMEDIUM& from, STGMEDIUM& to);

template <class A> struct ParamOf<MediumHere, A> : ParamOf<InOut, A> {
    template <class Args> static void Receive(CReader& r, Args&, A a)
    {
        STGMEDIUM back{};
        if (r.Ok() && Marshal<STGMEDIUM>::Read(r, back)) CopyMediumInto(back, *a);
        Marshal<STGMEDIUM>::Free(back);
    }
};

// DISPPARAMS at the stub: the arguments, and for each one passed by
// reference a value the reference points to.
struct CDispParamsStorage {
    DISPPARAMS params;
    VARIANT* referents; // cArgs entries; VT_EMPTY for arguments passed by value
    bool present;
};
void WriteDispParams(CWriter& w, const DISPPARAMS* p);
bool ReadDispParams(CReader& r, CDispParamsStorage& s);
void WriteDispParamsBack(CWriter& w, const CDispParamsStorage& s);
bool ReadDispParamsBack(CReader& r, DISPPARAMS* p);
void FreeDispParams(CDispParamsStorage& s);

template <class A> struct ParamOf<DispParams, A> : ParamBase {
    using Storage = CDispParamsStorage;
    template <class Args> static void Send(CWriter& w, Args&, A a) { WriteDispParams(w, a); }
    template <class Args> static void Receive(CReader& r, Args&, A a)
    {
        if (r.Ok()) ReadDispParamsBack(r, a);
    }
    template <class St> static void Read(CReader& r, St&, Storage& s)
    {
        if (r.Ok()) ReadDispParams(r, s);
    }
    static A Arg(Storage& s) { return s.present ? &s.params : nullptr; }
    template <class St> static void Write(CWriter& w, St&, Storage& s, HRESULT) { WriteDispParamsBack(w, s); }
    template <class St> static void Free(St&, Storage& s, HRESULT) { FreeDispParams(s); }
};

} // namespace com::rpc
