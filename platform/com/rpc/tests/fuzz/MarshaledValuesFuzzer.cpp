// libFuzzer target: values as a peer marshals them (VARIANT with its
// SAFEARRAYs, BSTR, strings, FORMATETC, STGMEDIUM, EXCEPINFO, DISPPARAMS, a
// record of counted fields and an array of VARIANTs read into a stub's
// arena). The first byte picks the type, the rest is the peer's bytes.
// Reading must stay inside them and allocate only what they can hold; a
// value that was read writes, reads back and writes again to the same bytes
// (in an array of VARIANTs too); everything read is freed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "platform/com/RpcDescription.h"

using namespace com::rpc;

namespace {

struct CFuzzRecord {
    WCHAR* szName;
    DWORD dwCount;
    VARIANT* pValues;
    BSTR bstrNote;
    FILETIME ftTime;
};

} // namespace

template <>
struct com::rpc::Marshal<CFuzzRecord> : Struct<CFuzzRecord, Field<&CFuzzRecord::szName>, Field<&CFuzzRecord::dwCount>,
                                               ArrayField<&CFuzzRecord::pValues, &CFuzzRecord::dwCount>,
                                               BstrField<&CFuzzRecord::bstrNote>, Field<&CFuzzRecord::ftTime>> {
};

namespace {

// What was written for a value must read back into a value that writes the
// same bytes: anything else would change a value on its way between
// processes.
bool SameBytes(const CBuffer& a, const CBuffer& b)
{
    return a.Size() == b.Size() && (a.Size() == 0 || std::memcmp(a.Data(), b.Data(), a.Size()) == 0);
}

template <class T> void RoundTrip(const T& value)
{
    CBuffer first, second;
    CWriter w1(first, nullptr);
    Marshal<T>::Write(w1, value);
    if (w1.Failed()) return;
    CReader r(first.Data(), first.Size(), nullptr);
    T copy;
    std::memset(static_cast<void*>(&copy), 0, sizeof copy);
    const bool ok = Marshal<T>::Read(r, copy);
    if (!ok || r.Remaining() != 0) std::abort();
    CWriter w2(second, nullptr);
    Marshal<T>::Write(w2, copy);
    Marshal<T>::Free(copy);
    if (w2.Failed() || !SameBytes(first, second)) std::abort();
}

// An array of VARIANTs crosses as its elements one by one would: the same
// bytes from the array's writer as from the element's, and the same values
// back from the array's reader.
void SameAsOneByOne(const VARIANT& value)
{
    const VARIANT pair[] = {value, value};
    CBuffer whole, single;
    CWriter ww(whole, nullptr), ws(single, nullptr);
    WriteElements(ww, pair, 2);
    Marshal<VARIANT>::Write(ws, pair[0]);
    Marshal<VARIANT>::Write(ws, pair[1]);
    if (ww.Failed() != ws.Failed()) std::abort();
    if (ww.Failed()) return;
    if (!SameBytes(whole, single)) std::abort();
    VARIANT back[2] = {};
    CReader r(whole.Data(), whole.Size(), nullptr);
    if (!ReadElements(r, back, 2) || r.Remaining() != 0) std::abort();
    CBuffer again;
    CWriter wa(again, nullptr);
    Marshal<VARIANT>::Write(wa, back[0]);
    Marshal<VARIANT>::Write(wa, back[1]);
    FreeElements(back, 2);
    if (!SameBytes(whole, again)) std::abort();
}

template <class T> void ReadValue(CReader& r)
{
    T value;
    std::memset(static_cast<void*>(&value), 0, sizeof value);
    if (Marshal<T>::Read(r, value)) {
        RoundTrip(value);
        if constexpr (std::is_same_v<T, VARIANT>) SameAsOneByOne(value);
    }
    Marshal<T>::Free(value);
}

void ReadBstrValue(CReader& r)
{
    BSTR s = nullptr;
    if (ReadBstr(r, s)) {
        CBuffer first;
        CWriter w(first, nullptr);
        WriteBstr(w, s);
        CReader back(first.Data(), first.Size(), nullptr);
        BSTR copy = nullptr;
        if (!ReadBstr(back, copy) || (copy == nullptr) != (s == nullptr) ||
            SysStringByteLen(copy) != SysStringByteLen(s) || (s && std::memcmp(copy, s, SysStringByteLen(s)) != 0))
            std::abort();
        SysFreeString(copy);
    }
    SysFreeString(s);
}

void ReadDispParamsValue(CReader& r)
{
    CDispParamsStorage s{};
    if (ReadDispParams(r, s) && s.present) {
        // The stub's by-reference values go back to a caller's copy.
        CBuffer back;
        CWriter w(back, nullptr);
        WriteDispParamsBack(w, s);
        CDispParamsStorage caller{};
        CBuffer sent;
        CWriter ws(sent, nullptr);
        WriteDispParams(ws, &s.params);
        CReader rs(sent.Data(), sent.Size(), nullptr);
        if (!ws.Failed() && ReadDispParams(rs, caller) && !w.Failed()) {
            CReader rb(back.Data(), back.Size(), nullptr);
            ReadDispParamsBack(rb, &caller.params);
        }
        FreeDispParams(caller);
    }
    FreeDispParams(s);
}

// An array of VARIANTs as a stub reads it, into its arena: what the reader
// says lives wholly in the arena is not cleared (the leak checker sees any
// value it got wrong), and the values read back from what they write write
// the same bytes again.
void ReadStubVariants(CReader& r)
{
    uint16_t count = 0;
    if (!r.Get(count) || !r.CanHold(count, Marshal<VARIANT>::kMinWire)) return;
    CCallArena arena;
    r.SetArena(&arena);
    auto* values = static_cast<VARIANT*>(arena.Allocate(count * sizeof(VARIANT)));
    std::memset(static_cast<void*>(values), 0, count * sizeof(VARIANT));
    bool inArena = false;
    if (ReadVariants(r, values, count, &inArena)) {
        CBuffer first, second;
        CWriter w1(first, nullptr);
        WriteElements(w1, values, count);
        if (!w1.Failed()) {
            std::vector<VARIANT> copy(count);
            CReader back(first.Data(), first.Size(), nullptr);
            if (!ReadVariants(back, copy.data(), count) || back.Remaining() != 0) std::abort();
            CWriter w2(second, nullptr);
            WriteElements(w2, copy.data(), count);
            FreeElements(copy.data(), count);
            if (w2.Failed() || !SameBytes(first, second)) std::abort();
        }
    }
    if (!inArena) FreeElements(values, count);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    CReader r(data + 1, size - 1, nullptr);
    switch (data[0] % 9) {
    case 0: ReadValue<VARIANT>(r); break;
    case 1: ReadBstrValue(r); break;
    case 2: ReadValue<WCHAR*>(r); break;
    case 3: ReadValue<FORMATETC>(r); break;
    case 4: ReadValue<STGMEDIUM>(r); break;
    case 5: ReadValue<EXCEPINFO>(r); break;
    case 6: ReadDispParamsValue(r); break;
    case 7: ReadValue<CFuzzRecord>(r); break;
    case 8: ReadStubVariants(r); break;
    }
    return 0;
}
