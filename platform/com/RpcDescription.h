// Marshaling descriptions of the object layer between processes. Each
// interface that may cross a process is described once, as a list of its
// methods in vtable order with one kind per parameter; the parameter types
// come from the method's own signature. The proxy (a vtable of thunks) and
// the stub of every method are instantiated from that description:
//
//   using IFooDesc = Interface<IFoo, NoBase,
//       Method<&IFoo::Get, In, InArray<0>, OutAlloc<0>>,
//       Method<&IFoo::Advise, In, Out>>;
//   Register<IFooDesc>();   // once, from a static initialiser
//
// An interface that derives from another described one names that
// description as its base. See platform/com/rpc/README.md.
//
// Values of a type cross through Marshal<T>: plain values (numbers, enums,
// GUID, FILETIME, CY, DECIMAL) as bytes, WCHAR strings, VARIANT, interface
// pointers, and records described field by field with Struct<...>.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/com/ObjIdl.h"
#include "platform/com/OleAuto.h"
#include "platform/com/RpcProtocol.h"

namespace com::rpc {

class CConnection;

// ---- Buffers, writer and reader ---------------------------------------------------

// A growable byte buffer that keeps its memory between uses.
class CBuffer {
public:
    uint8_t* Data() { return m_data.get(); }
    const uint8_t* Data() const { return m_data.get(); }
    size_t Size() const { return m_size; }
    size_t Capacity() const { return m_capacity; }
    void Clear() { m_size = 0; }
    void Reserve(size_t n)
    {
        if (n > m_capacity) Grow(n);
    }
    void Resize(size_t n)
    {
        Reserve(n);
        m_size = n;
    }
    uint8_t* Extend(size_t n)
    {
        if (m_capacity - m_size < n) Grow(m_size + n);
        uint8_t* p = m_data.get() + m_size;
        m_size += n;
        return p;
    }
    void Assign(const void* p, size_t n)
    {
        Resize(n);
        if (n) std::memcpy(m_data.get(), p, n);
    }

private:
    void Grow(size_t need)
    {
        size_t capacity = std::max<size_t>({need, m_capacity * 2, 256});
        auto data = std::make_unique_for_overwrite<uint8_t[]>(capacity);
        if (m_size) std::memcpy(data.get(), m_data.get(), m_size);
        m_data = std::move(data);
        m_capacity = capacity;
    }

    std::unique_ptr<uint8_t[]> m_data;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// Appends marshaled values to a buffer. A value that cannot cross records
// the failure; the call then fails with it and nothing is sent.
class CWriter {
public:
    CWriter(CBuffer& buffer, CConnection* connection) : m_buffer(buffer), m_connection(connection) {}

    void Put(const void* p, size_t n)
    {
        if (n) std::memcpy(m_buffer.Extend(n), p, n);
    }
    template <class T>
    void Put(const T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        Put(&value, sizeof value);
    }
    void Fail(HRESULT hr)
    {
        if (SUCCEEDED(m_hr)) m_hr = hr;
    }
    bool Failed() const { return FAILED(m_hr); }
    HRESULT Error() const { return m_hr; }
    CConnection* Connection() const { return m_connection; }
    CBuffer& Buffer() { return m_buffer; }
    // One level deeper into a nested value; false (and the write fails) past
    // the depth a reader accepts. Leave() pairs with a successful Enter().
    bool Enter()
    {
        if (m_depth >= kMaxVariantDepth) {
            Fail(E_INVALIDARG);
            return false;
        }
        ++m_depth;
        return true;
    }
    void Leave() { --m_depth; }

private:
    CBuffer& m_buffer;
    CConnection* m_connection;
    HRESULT m_hr = S_OK;
    int m_depth = 0;
};

// Reads marshaled values. Malformed input (short, over a limit, invalid)
// stops the reader: the message is refused and its connection closed. A
// well-formed value that cannot be delivered (a reference to an object that
// is gone) is a soft error: the call fails with it.
class CReader {
public:
    CReader(const uint8_t* p, size_t n, CConnection* connection) : m_p(p), m_end(p + n), m_connection(connection) {}

    bool Get(void* p, size_t n)
    {
        if (!m_ok || size_t(m_end - m_p) < n) return Fail();
        if (n) std::memcpy(p, m_p, n);
        m_p += n;
        return true;
    }
    template <class T>
    bool Get(T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        return Get(&value, sizeof value);
    }
    // The next n bytes in place, or null when fewer are left.
    const uint8_t* Take(size_t n)
    {
        if (!m_ok || size_t(m_end - m_p) < n) {
            Fail();
            return nullptr;
        }
        const uint8_t* p = m_p;
        m_p += n;
        return p;
    }
    size_t Remaining() const { return size_t(m_end - m_p); }
    // Whether count elements of at least minWire bytes each can follow;
    // asked before memory is allocated for them.
    bool CanHold(uint64_t count, size_t minWire)
    {
        if (!m_ok || count > kMaxArrayElements || count * minWire > Remaining()) return Fail();
        return true;
    }
    bool Fail()
    {
        m_ok = false;
        return false;
    }
    bool Ok() const { return m_ok; }
    void SoftFail(HRESULT hr)
    {
        if (SUCCEEDED(m_soft)) m_soft = hr;
    }
    HRESULT SoftError() const { return m_soft; }
    CConnection* Connection() const { return m_connection; }
    // One level deeper into a nested value; a value nested deeper than a
    // writer may send is malformed.
    bool Enter() { return m_depth < kMaxVariantDepth ? (++m_depth, true) : Fail(); }
    void Leave() { --m_depth; }

private:
    const uint8_t* m_p;
    const uint8_t* m_end;
    CConnection* m_connection;
    bool m_ok = true;
    HRESULT m_soft = S_OK;
    int m_depth = 0;
};

// Interface pointers travel as object references (RpcProtocol.h). Marshaling
// fails with E_NOINTERFACE for an interface without a description.
void MarshalInterface(CWriter& w, IUnknown* p, REFIID iid);
bool UnmarshalInterface(CReader& r, REFIID iid, void** ppv);

// ---- Values -------------------------------------------------------------------------

template <class T>
inline constexpr bool kPlain = std::is_arithmetic_v<T> || std::is_enum_v<T>;
template <>
inline constexpr bool kPlain<GUID> = true;
template <>
inline constexpr bool kPlain<FILETIME> = true;
template <>
inline constexpr bool kPlain<CY> = true;
template <>
inline constexpr bool kPlain<DECIMAL> = true;
template <>
inline constexpr bool kPlain<LARGE_INTEGER> = true;
template <>
inline constexpr bool kPlain<ULARGE_INTEGER> = true;

// Marshal<T>: kMinWire (the fewest bytes a value takes on the wire), Write,
// Read (into zeroed memory; what it allocates comes from the task allocator
// or the automation functions, as the receiver would free it) and Free.
template <class T>
struct Marshal;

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

template <>
struct Marshal<WCHAR*> {
    static constexpr size_t kMinWire = 4;
    static void Write(CWriter& w, const WCHAR* s) { WriteString(w, s); }
    static bool Read(CReader& r, WCHAR*& s) { return ReadString(r, s); }
    static void Free(WCHAR*& s)
    {
        CoTaskMemFree(s);
        s = nullptr;
    }
};
template <>
struct Marshal<const WCHAR*> {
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
template <>
struct Marshal<VARIANT> {
    static constexpr size_t kMinWire = 2;
    static void Write(CWriter& w, const VARIANT& v);
    static bool Read(CReader& r, VARIANT& v);
    static void Free(VARIANT& v) { VariantClear(&v); }
};

// FORMATETC with its optional target device (task memory at the receiver).
template <>
struct Marshal<FORMATETC> {
    static constexpr size_t kMinWire = 15;
    static void Write(CWriter& w, const FORMATETC& f);
    static bool Read(CReader& r, FORMATETC& f);
    static void Free(FORMATETC& f);
};

// STGMEDIUM by value: TYMED_NULL, or TYMED_HGLOBAL with the block's bytes
// (a new global block at the receiver, which owns it). Other media cannot
// cross (DV_E_TYMED); pUnkForRelease stays with the sender.
template <>
struct Marshal<STGMEDIUM> {
    static constexpr size_t kMinWire = 4;
    static void Write(CWriter& w, const STGMEDIUM& m);
    static bool Read(CReader& r, STGMEDIUM& m);
    static void Free(STGMEDIUM& m);
};

// EXCEPINFO (its deferred fill-in runs before it is sent).
template <>
struct Marshal<EXCEPINFO> {
    static constexpr size_t kMinWire = 22;
    static void Write(CWriter& w, const EXCEPINFO& e);
    static bool Read(CReader& r, EXCEPINFO& e);
    static void Free(EXCEPINFO& e);
};

template <class T>
void WriteElements(CWriter& w, const T* p, size_t n)
{
    if constexpr (kPlain<T>)
        w.Put(p, n * sizeof(T));
    else
        for (size_t i = 0; i < n; ++i) Marshal<std::remove_const_t<T>>::Write(w, p[i]);
}
template <class T>
bool ReadElements(CReader& r, T* p, size_t n)
{
    if constexpr (kPlain<T>) {
        return r.Get(p, n * sizeof(T));
    } else {
        for (size_t i = 0; i < n; ++i)
            if (!Marshal<T>::Read(r, p[i])) return false;
        return r.Ok();
    }
}
template <class T>
void FreeElements(T* p, size_t n)
{
    if constexpr (!kPlain<T>)
        for (size_t i = 0; i < n; ++i) Marshal<T>::Free(p[i]);
}
// A task-memory array of n zeroed elements (n already checked).
template <class T>
T* AllocElements(size_t n)
{
    void* p = CoTaskMemAlloc(n * sizeof(T));
    if (p) std::memset(p, 0, n * sizeof(T));
    return static_cast<T*>(p);
}

// ---- Records described field by field --------------------------------------------------

template <class P>
struct MemberOf;
template <class S, class M>
struct MemberOf<M S::*> {
    using Struct = S;
    using Type = M;
};

// A member that crosses by its own Marshal.
template <auto Pm>
struct Field {
    using S = typename MemberOf<decltype(Pm)>::Struct;
    using M = typename MemberOf<decltype(Pm)>::Type;
    static constexpr size_t kMinWire = Marshal<M>::kMinWire;
    static void Write(CWriter& w, const S& s) { Marshal<M>::Write(w, s.*Pm); }
    static bool Read(CReader& r, S& s) { return Marshal<M>::Read(r, s.*Pm); }
    static void Free(S& s) { Marshal<M>::Free(s.*Pm); }
};

// A BSTR member (a BSTR has the type of a plain string pointer).
template <auto Pm>
struct BstrField {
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
template <auto PtrPm, auto CountPm>
struct ArrayField {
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
        if (!r.CanHold(n, Marshal<E>::kMinWire)) return false;
        E* p = AllocElements<E>(n);
        if (p == nullptr) return r.Fail();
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
template <class S, class... F>
struct Struct {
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


// ---- Parameter kinds --------------------------------------------------------------------

// [in] by value: numbers, enums, REFIID, strings, interface pointers.
struct In {};
// [in] one value behind a pointer that must not be null.
struct InPtr {};
// [in, unique] one value behind a pointer that may be null.
struct InOpt {};
// [in, size_is(parameter N)] an array the caller owns; may be null.
template <int N>
struct InArray {};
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
template <int N, int L = -1>
struct OutArray {};
// [out] T** a callee-allocated array of parameter N's count (after the
// call), allocated afresh for the caller with the task allocator; N = -1:
// one element.
template <int N = -1>
struct OutAlloc {};
// [out] an interface pointer, of the parameter's type or (N >= 0) of the
// interface id in parameter N.
template <int N = -1>
struct OutItf {};
// An interface pointer of an interface without a description: it never
// crosses. Such a call answers E_NOTIMPL without being sent.
struct NoItf {};
// [in] STGMEDIUM* that the callee keeps when parameter N is TRUE and the
// call succeeds.
template <int N>
struct InMediumRelease {};
// [in, out] STGMEDIUM* whose global block the callee writes into.
struct MediumHere {};
// [in, out] DISPPARAMS*: the arguments, and back the ones passed by reference.
struct DispParams {};
// [in] BSTR and [out] BSTR*: a BSTR has the type of a plain string pointer,
// so In and Out would carry it as one.
struct InBstr {};
struct OutBstr {};

template <class V>
uint64_t CountOf(const V& v)
{
    if constexpr (std::is_pointer_v<V>)
        return v ? uint64_t(*v) : 0;
    else
        return uint64_t(v);
}

template <class T>
struct Opt {
    bool present;
    T value;
};

template <class T>
uint64_t StoredCount(const T& s)
{
    if constexpr (std::is_integral_v<T>)
        return uint64_t(s);
    else
        return s.present ? uint64_t(s.value) : 0;
}
template <class T>
bool HasStoredCount(const T& s)
{
    if constexpr (std::is_integral_v<T>)
        return true;
    else
        return s.present;
}

template <class P>
using Pointee = std::remove_const_t<std::remove_pointer_t<P>>;

// Default behaviour of a parameter: nothing to send, check, read or free.
// Proxy side: Check, Send, Receive, Clear (outs on failure), After (the call
// is over). Stub side: Read, Validate, Prepare, Arg, Write, Free.
struct ParamBase {
    template <class Args, class A>
    static HRESULT Check(Args&, const A&)
    {
        return S_OK;
    }
    template <class Args, class A>
    static void Send(CWriter&, Args&, const A&)
    {
    }
    template <class Args, class A>
    static void Receive(CReader&, Args&, const A&)
    {
    }
    template <class A>
    static void Clear(const A&)
    {
    }
    template <class Args, class A>
    static void After(Args&, const A&, HRESULT)
    {
    }
    template <class St, class S>
    static void Read(CReader&, St&, S&)
    {
    }
    template <class St, class S>
    static bool Validate(St&, S&)
    {
        return true;
    }
    template <class St, class S>
    static void Prepare(CReader&, St&, S&)
    {
    }
    template <class St, class S>
    static void Write(CWriter&, St&, S&, HRESULT)
    {
    }
    template <class St, class S>
    static void Free(St&, S&, HRESULT)
    {
    }
};

template <class Kind, class A>
struct ParamOf;

template <class A>
struct ParamOf<In, A> : ParamBase {
    using V = std::remove_cvref_t<A>;
    using Storage = V;
    template <class Args>
    static void Send(CWriter& w, Args&, const V& a)
    {
        Marshal<V>::Write(w, a);
    }
    template <class St>
    static void Read(CReader& r, St&, Storage& s)
    {
        if (r.Ok()) Marshal<V>::Read(r, s);
    }
    static A Arg(Storage& s) { return s; }
    template <class St>
    static void Free(St&, Storage& s, HRESULT)
    {
        Marshal<V>::Free(s);
    }
};

template <class A>
struct ParamOf<InPtr, A> : ParamBase {
    using T = Pointee<A>;
    using Storage = T;
    template <class Args>
    static HRESULT Check(Args&, A a)
    {
        return a ? S_OK : E_POINTER;
    }
    template <class Args>
    static void Send(CWriter& w, Args&, A a)
    {
        Marshal<T>::Write(w, *a);
    }
    template <class St>
    static void Read(CReader& r, St&, Storage& s)
    {
        if (r.Ok()) Marshal<T>::Read(r, s);
    }
    static A Arg(Storage& s) { return &s; }
    template <class St>
    static void Free(St&, Storage& s, HRESULT)
    {
        Marshal<T>::Free(s);
    }
};

template <class A>
struct ParamOf<InOpt, A> : ParamBase {
    using T = Pointee<A>;
    using Storage = Opt<T>;
    template <class Args>
    static void Send(CWriter& w, Args&, A a)
    {
        w.Put<uint8_t>(a != nullptr);
        if (a) Marshal<T>::Write(w, *a);
    }
    template <class St>
    static void Read(CReader& r, St&, Storage& s)
    {
        uint8_t present = 0;
        if (!r.Get(present)) return;
        s.present = present != 0;
        if (s.present) Marshal<T>::Read(r, s.value);
    }
    static A Arg(Storage& s) { return s.present ? &s.value : nullptr; }
    template <class St>
    static void Free(St&, Storage& s, HRESULT)
    {
        if (s.present) Marshal<T>::Free(s.value);
    }
};

template <int N, class A>
struct ParamOf<InArray<N>, A> : ParamBase {
    using E = Pointee<A>;
    struct Storage {
        E* p;
        uint32_t n;
        bool present;
    };
    template <class Args>
    static void Send(CWriter& w, Args& args, A a)
    {
        const uint64_t n = CountOf(std::get<N>(args));
        w.Put<uint8_t>(a != nullptr);
        if (a == nullptr) return;
        if (n > kMaxArrayElements) return w.Fail(E_INVALIDARG);
        w.Put(uint32_t(n));
        WriteElements(w, a, size_t(n));
    }
    template <class St>
    static void Read(CReader& r, St&, Storage& s)
    {
        uint8_t present = 0;
        if (!r.Get(present) || !present) return;
        if (!r.Get(s.n) || !r.CanHold(s.n, Marshal<E>::kMinWire)) return;
        s.p = AllocElements<E>(s.n);
        if (s.p == nullptr) {
            r.Fail();
            return;
        }
        s.present = true;
        ReadElements(r, s.p, s.n);
    }
    template <class St>
    static bool Validate(St& all, Storage& s)
    {
        return !s.present || s.n == StoredCount(std::get<N>(all));
    }
    static A Arg(Storage& s) { return s.p; }
    template <class St>
    static void Free(St&, Storage& s, HRESULT)
    {
        if (s.p) {
            FreeElements(s.p, s.n);
            CoTaskMemFree(s.p);
        }
    }
};

template <class A>
struct ParamOf<Out, A> : ParamBase {
    using T = Pointee<A>;
    using Storage = T;
    template <class Args>
    static HRESULT Check(Args&, A a)
    {
        return a ? S_OK : E_POINTER;
    }
    template <class Args>
    static void Receive(CReader& r, Args&, A a)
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
    template <class St>
    static void Write(CWriter& w, St&, Storage& s, HRESULT)
    {
        Marshal<T>::Write(w, s);
    }
    template <class St>
    static void Free(St&, Storage& s, HRESULT)
    {
        Marshal<T>::Free(s);
    }
};

template <class A>
struct ParamOf<OutOpt, A> : ParamBase {
    using T = Pointee<A>;
    using Storage = Opt<T>;
    template <class Args>
    static void Send(CWriter& w, Args&, A a)
    {
        w.Put<uint8_t>(a != nullptr);
    }
    template <class Args>
    static void Receive(CReader& r, Args&, A a)
    {
        if (!r.Ok() || a == nullptr) return;
        std::memset(static_cast<void*>(a), 0, sizeof(T));
        Marshal<T>::Read(r, *a);
    }
    static void Clear(A a)
    {
        if (a) std::memset(static_cast<void*>(a), 0, sizeof(T));
    }
    template <class St>
    static void Read(CReader& r, St&, Storage& s)
    {
        uint8_t present = 0;
        if (r.Get(present)) s.present = present != 0;
    }
    static A Arg(Storage& s) { return s.present ? &s.value : nullptr; }
    template <class St>
    static void Write(CWriter& w, St&, Storage& s, HRESULT)
    {
        if (s.present) Marshal<T>::Write(w, s.value);
    }
    template <class St>
    static void Free(St&, Storage& s, HRESULT)
    {
        if (s.present) Marshal<T>::Free(s.value);
    }
};

template <class A>
struct ParamOf<InOut, A> : ParamBase {
    using T = Pointee<A>;
    using Storage = T;
    template <class Args>
    static HRESULT Check(Args&, A a)
    {
        return a ? S_OK : E_POINTER;
    }
    template <class Args>
    static void Send(CWriter& w, Args&, A a)
    {
        Marshal<T>::Write(w, *a);
    }
    template <class Args>
    static void Receive(CReader& r, Args&, A a)
    {
        if (!r.Ok()) return;
        Marshal<T>::Free(*a);
        std::memset(static_cast<void*>(a), 0, sizeof(T));
        Marshal<T>::Read(r, *a);
    }
    template <class St>
    static void Read(CReader& r, St&, Storage& s)
    {
        if (r.Ok()) Marshal<T>::Read(r, s);
    }
    static A Arg(Storage& s) { return &s; }
    template <class St>
    static void Write(CWriter& w, St&, Storage& s, HRESULT)
    {
        Marshal<T>::Write(w, s);
    }
    template <class St>
    static void Free(St&, Storage& s, HRESULT)
    {
        Marshal<T>::Free(s);
    }
};

template <int N, int L, class A>
struct ParamOf<OutArray<N, L>, A> : ParamBase {
    using T = Pointee<A>;
    struct Storage {
        T* p;
        uint64_t capacity;
    };
    template <class Args>
    static HRESULT Check(Args& args, A a)
    {
        const uint64_t capacity = CountOf(std::get<N>(args));
        if (capacity > kMaxArrayElements) return E_INVALIDARG;
        return capacity == 0 || a ? S_OK : E_POINTER;
    }
    template <class Args>
    static void Receive(CReader& r, Args& args, A a)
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
    template <class St>
    static void Prepare(CReader& r, St& all, Storage& s)
    {
        s.capacity = StoredCount(std::get<N>(all));
        if (s.capacity > kMaxArrayElements) {
            r.Fail();
            return;
        }
        s.p = AllocElements<T>(size_t(s.capacity));
        if (s.p == nullptr) r.Fail();
    }
    static A Arg(Storage& s) { return s.p; }
    template <class St>
    static void Write(CWriter& w, St& all, Storage& s, HRESULT hr)
    {
        uint64_t n = s.capacity;
        if constexpr (L >= 0) {
            const auto& length = std::get<L>(all);
            n = HasStoredCount(length) ? StoredCount(length) : (hr == S_OK ? s.capacity : 0);
        }
        n = std::min(n, s.capacity);
        w.Put(uint32_t(n));
        WriteElements(w, s.p, size_t(n));
    }
    template <class St>
    static void Free(St&, Storage& s, HRESULT)
    {
        if (s.p) {
            FreeElements(s.p, size_t(s.capacity));
            CoTaskMemFree(s.p);
        }
    }
};

template <int N, class A>
struct ParamOf<OutAlloc<N>, A> : ParamBase {
    using T = std::remove_pointer_t<std::remove_pointer_t<A>>;
    using Storage = T*;
    template <class Args>
    static HRESULT Check(Args&, A a)
    {
        return a ? S_OK : E_POINTER;
    }
    template <class Args>
    static void Receive(CReader& r, Args&, A a)
    {
        uint8_t present = 0;
        *a = nullptr;
        if (!r.Get(present) || !present) return;
        uint32_t n = 1;
        if constexpr (N >= 0)
            if (!r.Get(n)) return;
        if (!r.CanHold(n, Marshal<T>::kMinWire)) return;
        T* p = AllocElements<T>(n);
        if (p == nullptr) {
            r.Fail();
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
    template <class St>
    static uint64_t Count(St& all)
    {
        if constexpr (N >= 0)
            return StoredCount(std::get<N>(all));
        else
            return 1;
    }
    template <class St>
    static void Write(CWriter& w, St& all, Storage& s, HRESULT)
    {
        w.Put<uint8_t>(s != nullptr);
        if (s == nullptr) return;
        const uint64_t n = Count(all);
        if (n > kMaxArrayElements) return w.Fail(E_OUTOFMEMORY);
        if constexpr (N >= 0) w.Put(uint32_t(n));
        WriteElements(w, s, size_t(n));
    }
    template <class St>
    static void Free(St& all, Storage& s, HRESULT)
    {
        if (s) {
            FreeElements(s, size_t(Count(all)));
            CoTaskMemFree(s);
        }
    }
};

template <int N, class A>
struct ParamOf<OutItf<N>, A> : ParamBase {
    using Storage = IUnknown*;
    template <class Args>
    static const IID& IidOf(Args& args)
    {
        if constexpr (N >= 0)
            return std::get<N>(args);
        else
            return __uuidof(std::remove_pointer_t<std::remove_pointer_t<A>>);
    }
    template <class Args>
    static HRESULT Check(Args&, A a)
    {
        return a ? S_OK : E_POINTER;
    }
    template <class Args>
    static void Receive(CReader& r, Args& args, A a)
    {
        *a = nullptr;
        if (r.Ok()) UnmarshalInterface(r, IidOf(args), reinterpret_cast<void**>(a));
    }
    static void Clear(A a)
    {
        if (a) *a = nullptr;
    }
    static A Arg(Storage& s) { return reinterpret_cast<A>(&s); }
    template <class St>
    static void Write(CWriter& w, St& all, Storage& s, HRESULT)
    {
        MarshalInterface(w, s, IidOf(all));
    }
    template <class St>
    static void Free(St&, Storage& s, HRESULT)
    {
        if (s) s->Release();
    }
};

template <class A>
struct ParamOf<NoItf, A> : ParamBase {
    using Storage = IUnknown*;
    template <class Args>
    static HRESULT Check(Args&, A)
    {
        return E_NOTIMPL;
    }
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
    template <class St>
    static void Free(St&, Storage& s, HRESULT)
    {
        if (s) s->Release();
    }
};

template <int N, class A>
struct ParamOf<InMediumRelease<N>, A> : ParamOf<InPtr, A> {
    using Storage = STGMEDIUM;
    template <class Args>
    static void After(Args& args, A a, HRESULT hr)
    {
        if (a && CountOf(std::get<N>(args)) && SUCCEEDED(hr)) Marshal<STGMEDIUM>::Free(*a);
    }
    template <class St>
    static void Free(St& all, Storage& s, HRESULT hr)
    {
        if (!(StoredCount(std::get<N>(all)) && SUCCEEDED(hr))) Marshal<STGMEDIUM>::Free(s);
    }
};

template <class A>
struct ParamOf<InBstr, A> : ParamBase {
    using Storage = BSTR;
    template <class Args>
    static void Send(CWriter& w, Args&, BSTR a)
    {
        WriteBstr(w, a);
    }
    template <class St>
    static void Read(CReader& r, St&, Storage& s)
    {
        if (r.Ok()) ReadBstr(r, s);
    }
    static A Arg(Storage& s) { return s; }
    template <class St>
    static void Free(St&, Storage& s, HRESULT)
    {
        SysFreeString(s);
    }
};

template <class A>
struct ParamOf<OutBstr, A> : ParamBase {
    using Storage = BSTR;
    template <class Args>
    static HRESULT Check(Args&, A a)
    {
        return a ? S_OK : E_POINTER;
    }
    template <class Args>
    static void Receive(CReader& r, Args&, A a)
    {
        *a = nullptr;
        if (r.Ok()) ReadBstr(r, *a);
    }
    static void Clear(A a)
    {
        if (a) *a = nullptr;
    }
    static A Arg(Storage& s) { return &s; }
    template <class St>
    static void Write(CWriter& w, St&, Storage& s, HRESULT)
    {
        WriteBstr(w, s);
    }
    template <class St>
    static void Free(St&, Storage& s, HRESULT)
    {
        SysFreeString(s);
    }
};

// Copies the bytes of a medium that came back into the caller's block.
void CopyMediumInto(const STGMEDIUM& from, STGMEDIUM& to);

template <class A>
struct ParamOf<MediumHere, A> : ParamOf<InOut, A> {
    template <class Args>
    static void Receive(CReader& r, Args&, A a)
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
    VARIANT* referents;   // cArgs entries; VT_EMPTY for arguments passed by value
    bool present;
};
void WriteDispParams(CWriter& w, const DISPPARAMS* p);
bool ReadDispParams(CReader& r, CDispParamsStorage& s);
void WriteDispParamsBack(CWriter& w, const CDispParamsStorage& s);
bool ReadDispParamsBack(CReader& r, DISPPARAMS* p);
void FreeDispParams(CDispParamsStorage& s);

template <class A>
struct ParamOf<DispParams, A> : ParamBase {
    using Storage = CDispParamsStorage;
    template <class Args>
    static void Send(CWriter& w, Args&, A a)
    {
        WriteDispParams(w, a);
    }
    template <class Args>
    static void Receive(CReader& r, Args&, A a)
    {
        if (r.Ok()) ReadDispParamsBack(r, a);
    }
    template <class St>
    static void Read(CReader& r, St&, Storage& s)
    {
        if (r.Ok()) ReadDispParams(r, s);
    }
    static A Arg(Storage& s) { return s.present ? &s.params : nullptr; }
    template <class St>
    static void Write(CWriter& w, St&, Storage& s, HRESULT)
    {
        WriteDispParamsBack(w, s);
    }
    template <class St>
    static void Free(St&, Storage& s, HRESULT)
    {
        FreeDispParams(s);
    }
};

// ---- Methods and interfaces ------------------------------------------------------------

// One call through a proxy: the request frame, its transport and the reply.
class CProxyCall {
public:
    CProxyCall(void* proxy, uint16_t method, bool oneWay);
    ~CProxyCall();
    CProxyCall(const CProxyCall&) = delete;
    CProxyCall& operator=(const CProxyCall&) = delete;

    CWriter& Writer() { return *m_writer; }
    // Sends the request and, for a two-way call, waits for the reply: the
    // server's HRESULT, or the failure to marshal, send or receive.
    HRESULT Transact();
    bool HasOuts() const { return m_hasOuts; }
    CReader& Reader() { return *m_reader; }
    // After the outs were read: RPC_E_INVALID_DATA when they were malformed
    // (the connection is then closed), a reference that could not be
    // delivered, else hr.
    HRESULT Finish(HRESULT hr);

private:
    struct CState;
    std::unique_ptr<CState> m_state;
    std::optional<CWriter> m_writer;
    std::optional<CReader> m_reader;
    bool m_hasOuts = false;
};

using StubFunction = bool (*)(IUnknown* itf, CReader& r, CWriter& w, HRESULT& result);

// A method's proxy thunk (the vtable entry) and stub.
struct CMethodSlot {
    void (*thunk)();
    StubFunction stub;
    bool oneWay;
};

template <auto Pm, class Sig, class Kinds>
struct CMethodImpl;

template <auto Pm, class C, class R, class... A, class... K>
struct CMethodImpl<Pm, R (C::*)(A...), std::tuple<K...>> {
    static_assert(sizeof...(A) == sizeof...(K), "one kind per parameter");
    static_assert(std::is_same_v<R, HRESULT> || std::is_void_v<R>, "methods return HRESULT, or nothing when one-way");
    static constexpr bool kOneWay = std::is_void_v<R>;
    using Args = std::tuple<A...>;
    template <size_t I>
    using P = ParamOf<std::tuple_element_t<I, std::tuple<K...>>, std::tuple_element_t<I, Args>>;
    using Storages = std::tuple<typename ParamOf<K, A>::Storage...>;
    using Seq = std::index_sequence_for<A...>;

    template <size_t Slot>
    static R Thunk(C* self, A... a)
    {
        Args args(a...);
        if constexpr (kOneWay)
            Call<Slot>(self, args, Seq{});
        else
            return Call<Slot>(self, args, Seq{});
    }

    template <size_t Slot, size_t... I>
    static HRESULT Call(C* self, Args& args, std::index_sequence<I...>)
    {
        HRESULT hr = S_OK;
        ((hr = SUCCEEDED(hr) ? P<I>::Check(args, std::get<I>(args)) : hr), ...);
        if (FAILED(hr)) {
            (P<I>::Clear(std::get<I>(args)), ...);
            return hr;
        }
        CProxyCall call(self, uint16_t(Slot), kOneWay);
        (P<I>::Send(call.Writer(), args, std::get<I>(args)), ...);
        hr = call.Transact();
        bool received = call.HasOuts();
        if (received) {
            (P<I>::Receive(call.Reader(), args, std::get<I>(args)), ...);
            received = call.Reader().Ok();
            hr = call.Finish(hr);
        }
        if (!received) (P<I>::Clear(std::get<I>(args)), ...);
        (P<I>::After(args, std::get<I>(args), hr), ...);
        return hr;
    }

    static bool Stub(IUnknown* itf, CReader& r, CWriter& w, HRESULT& result) { return Invoke(itf, r, w, result, Seq{}); }

    template <size_t... I>
    static bool Invoke(IUnknown* itf, CReader& r, CWriter& w, HRESULT& result, std::index_sequence<I...>)
    {
        Storages s{};
        (P<I>::Read(r, s, std::get<I>(s)), ...);
        bool ok = r.Ok() && (P<I>::Validate(s, std::get<I>(s)) && ...);
        if (ok) (P<I>::Prepare(r, s, std::get<I>(s)), ...);
        ok = ok && r.Ok();
        HRESULT hr = E_UNEXPECTED;
        if (ok && FAILED(r.SoftError())) {
            hr = r.SoftError();
            w.Fail(hr);
        } else if (ok) {
            C* object = static_cast<C*>(itf);
            if constexpr (kOneWay) {
                (object->*Pm)(P<I>::Arg(std::get<I>(s))...);
                hr = S_OK;
            } else {
                hr = (object->*Pm)(P<I>::Arg(std::get<I>(s))...);
            }
            result = hr;
            (P<I>::Write(w, s, std::get<I>(s), hr), ...);
        }
        (P<I>::Free(s, std::get<I>(s), hr), ...);
        return ok;
    }
};

// One method: its member pointer and one kind per parameter.
template <auto Pm, class... K>
struct Method : CMethodImpl<Pm, decltype(Pm), std::tuple<K...>> {};

// The base of an interface that derives from IUnknown directly.
struct NoBase {
    static constexpr size_t kCount = 0;
    template <size_t First>
    static void Fill(CMethodSlot*)
    {
    }
};

// An interface: its type, the description of the interface it derives from
// (or NoBase), and its own methods in vtable order.
template <class Itf, class Base, class... Ms>
struct Interface {
    using Type = Itf;
    static constexpr size_t kCount = Base::kCount + sizeof...(Ms);

    // Fills slots[First ..] with the methods after IUnknown's three.
    template <size_t First>
    static void Fill(CMethodSlot* slots)
    {
        Base::template Fill<First>(slots);
        FillOwn<First + Base::kCount>(slots, std::index_sequence_for<Ms...>{});
    }

private:
    template <size_t First, size_t... J>
    static void FillOwn(CMethodSlot* slots, std::index_sequence<J...>)
    {
        ((slots[First + J] = CMethodSlot{reinterpret_cast<void (*)()>(&Ms::template Thunk<3 + First + J>), &Ms::Stub,
                                         Ms::kOneWay}),
         ...);
    }
};

// Makes an interface able to cross processes. methods holds the slots after
// IUnknown's three; type is the interface's type information (proxies carry
// it where a C++ object does).
void RegisterInterface(REFIID iid, const std::type_info& type, std::vector<CMethodSlot> methods);

template <class D>
void Register()
{
    std::vector<CMethodSlot> slots(D::kCount);
    D::template Fill<0>(slots.data());
    RegisterInterface(__uuidof(typename D::Type), typeid(typename D::Type), std::move(slots));
}

// IDispatch, the base of every dual interface's description. Type
// information does not cross (ITypeInfo has no description).
using IDispatchDesc = Interface<IDispatch, NoBase,
    Method<&IDispatch::GetTypeInfoCount, Out>,
    Method<&IDispatch::GetTypeInfo, In, In, NoItf>,
    Method<&IDispatch::GetIDsOfNames, In, InArray<2>, In, In, OutArray<2>>,
    Method<&IDispatch::Invoke, In, In, In, In, DispParams, OutOpt, OutOpt, OutOpt>>;

} // namespace com::rpc
