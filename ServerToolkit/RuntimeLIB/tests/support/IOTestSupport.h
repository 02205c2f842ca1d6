// Client-side helpers of the DA I/O tests, in this process or another:
// adding items to a group and reading them synchronously into plain
// results. Needs only the OPC declarations.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/ole/AtlCom.h"
#include "platform/com/oleaut/ComVariant.h"
#include "platform/com/oleaut/TaskMem.h"
#include "platform/opc/Opc.h"
#include "platform/win/WinMemory.h"

namespace da {

// The runtime's own counters as items: they exist without a database.
inline constexpr char16_t kStatusCalls[] = u"__Counters.OPC_DA_calls.OPCServer_IOPCServer_GetStatus";
inline constexpr char16_t kClearCounters[] = u"__Counters._ClearCounters"; // write-only

// One item to add. The text of itemId is borrowed, so it must live until the CItems constructor
// returns; client is the handle by which callbacks name the item.
struct CItemDef {
    const char16_t* itemId;
    BOOL active;
    OPCHANDLE client;
};

// Items added to a group; their server handles by index. Every item must
// be accepted.
class CItems {
public:
    // Adds all items in one call and keeps the server handles in the order of defs. A failed
    // expectation does not end the constructor: when no results come back, the handle list stays
    // empty.
    CItems(IUnknown* group, std::initializer_list<CItemDef> defs)
    {
        CComQIPtr<IOPCItemMgt> items(group);
        std::vector<OPCITEMDEF> records;
        for (const CItemDef& def : defs) {
            // The braces zero the fields not set below, so no blob is passed and the requested
            // type is VT_EMPTY, which in OPC asks for the item's own type.
            OPCITEMDEF record{};
            // The OPC structure takes non-const strings, hence the casts.
            record.szItemID = const_cast<LPWSTR>(def.itemId);
            record.szAccessPath = const_cast<LPWSTR>(u"");
            record.bActive = def.active;
            record.hClient = def.client;
            records.push_back(record);
        }
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        EXPECT_EQ(items->AddItems(DWORD(records.size()), records.data(), &results, &errors), S_OK);
        if (results == nullptr) return;
        for (size_t i = 0; i < records.size(); ++i) m_handles.push_back(results[i].hServer);
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
    }
    // An index past the end gives 0 instead of reading outside the vector, so a test goes on after
    // a failed add.
    OPCHANDLE operator[](size_t i) const { return i < m_handles.size() ? m_handles[i] : 0; }
    const std::vector<OPCHANDLE>& Handles() const { return m_handles; }

private:
    std::vector<OPCHANDLE> m_handles;
};

// An integer of a value; -1 when it has none.
inline LONG AsLong(const VARIANT& value)
{
    CComVariant converted;
    // VT_EMPTY is tested first because ChangeType would turn it into 0, which looks like a real
    // value. A text "12" gives 12 and a text "abc" gives -1; a value that is really -1 cannot be
    // told from a missing one.
    if (value.vt == VT_EMPTY || FAILED(converted.ChangeType(VT_I4, &value))) return -1;
    return converted.lVal;
}

// The result of one synchronous read, with states and errors parallel to the handles asked for.
// Declaring the moves removes the copies, so no two results clear the same VARIANT.
struct CReadResult {
    HRESULT hr = E_FAIL;
    std::vector<OPCITEMSTATE> states; // values owned: cleared by the destructor
    std::vector<HRESULT> errors;
    CReadResult() = default;
    // The states move as a whole vector, which leaves other empty: its destructor then has no
    // VARIANT to clear.
    CReadResult(CReadResult&& other) noexcept
        : hr(other.hr), states(std::move(other.states)), errors(std::move(other.errors))
    {
    }
    CReadResult& operator=(CReadResult&& other) noexcept
    {
        // The values held so far are released first; the vector's assignment alone would drop them
        // without VariantClear.
        Clear();
        hr = other.hr;
        states = std::move(other.states);
        errors = std::move(other.errors);
        return *this;
    }
    ~CReadResult() { Clear(); }
    void Clear()
    {
        // OPCITEMSTATE is a plain structure, so the vector does not free strings or arrays inside
        // its VARIANT.
        for (OPCITEMSTATE& state : states) VariantClear(&state.vDataValue);
        states.clear();
    }
};

// Reads count items. When the call fails, both vectors are empty, so check hr before indexing;
// S_FALSE counts as success here and the cause is in the item's entry of errors.
inline CReadResult Read(IOPCSyncIO* io, OPCDATASOURCE source, DWORD count, OPCHANDLE* handles)
{
    CReadResult result;
    OPCITEMSTATE* states = nullptr;
    HRESULT* errors = nullptr;
    result.hr = io->Read(source, count, handles, &states, &errors);
    if (FAILED(result.hr)) return result;
    // This copies the structures bit by bit, so what the VARIANTs point to now belongs to the
    // result. Below, only the arrays are freed; clearing the values there too would leave dangling
    // pointers.
    result.states.assign(states, states + count);
    result.errors.assign(errors, errors + count);
    CoTaskMemFree(states);
    CoTaskMemFree(errors);
    return result;
}

// The read of a single item: hr is the result of the call, error that of the item. When the call
// fails, the other fields keep their defaults.
struct CReadOne {
    HRESULT hr = E_FAIL;
    HRESULT error = E_FAIL;
    WORD quality = 0;
    LONG value = -1;
};

inline CReadOne ReadOne(IOPCSyncIO* io, OPCDATASOURCE source, OPCHANDLE handle)
{
    CReadResult read = Read(io, source, 1, &handle);
    CReadOne one;
    one.hr = read.hr;
    if (FAILED(read.hr)) return one;
    one.error = read.errors[0];
    one.quality = read.states[0].wQuality;
    // The value is turned into a number here because read clears its VARIANT when this function
    // returns.
    one.value = AsLong(read.states[0].vDataValue);
    return one;
}

// Plain copies by item index, with nothing to release. All vectors are empty when hr is a failure.
struct CMaxAgeResult {
    HRESULT hr = E_FAIL;
    std::vector<LONG> values;
    std::vector<WORD> qualities;
    std::vector<ULONGLONG> timeStamps;
    std::vector<HRESULT> errors;
};

inline CMaxAgeResult ReadMaxAge(IOPCSyncIO2* io, DWORD count, OPCHANDLE* handles, DWORD* maxAges)
{
    CMaxAgeResult result;
    VARIANT* values = nullptr;
    WORD* qualities = nullptr;
    FILETIME* times = nullptr;
    HRESULT* errors = nullptr;
    result.hr = io->ReadMaxAge(count, handles, maxAges, &values, &qualities, &times, &errors);
    if (FAILED(result.hr)) return result;
    for (DWORD i = 0; i < count; ++i) {
        result.values.push_back(AsLong(values[i]));
        // The converted number is all that is kept, so each VARIANT is cleared before its array is
        // freed.
        VariantClear(&values[i]);
        result.qualities.push_back(qualities[i]);
        // The high half is widened before the shift, since shifting a 32-bit value by 32 is
        // undefined. High 1 and low 2 give 4294967298.
        result.timeStamps.push_back(ULONGLONG(times[i].dwHighDateTime) << 32 | times[i].dwLowDateTime);
        result.errors.push_back(errors[i]);
    }
    CoTaskMemFree(values);
    CoTaskMemFree(qualities);
    CoTaskMemFree(times);
    CoTaskMemFree(errors);
    return result;
}

// A client's IOPCDataCallback that records every call. With a hold set,
// the next OnReadComplete waits until Release (a worker kept busy).
class CRecordingSink : public CComObjectRootEx<CComMultiThreadModel>, public IOPCDataCallback {
public:
    BEGIN_COM_MAP(CRecordingSink)
    COM_INTERFACE_ENTRY(IOPCDataCallback)
    END_COM_MAP()

    enum class Kind { DataChange, ReadComplete, WriteComplete, CancelComplete };
    // One recorded callback; the vectors run parallel by item. Write completions leave values,
    // qualities and types empty, and cancel completions leave every vector empty.
    struct CCall {
        Kind kind;
        DWORD transactionId;
        OPCHANDLE group;
        HRESULT masterError;
        std::vector<OPCHANDLE> handles;
        std::vector<LONG> values;
        std::vector<WORD> qualities;
        std::vector<HRESULT> errors;
        std::vector<VARTYPE> types;
    };

    STDMETHOD(OnDataChange)
    (DWORD dwTransid, OPCHANDLE hGroup, HRESULT, HRESULT hrMastererror, DWORD dwCount, OPCHANDLE* phClientItems,
     VARIANT* pvValues, WORD* pwQualities, FILETIME*, HRESULT* pErrors) override
    {
        Record(Kind::DataChange, dwTransid, hGroup, hrMastererror, dwCount, phClientItems, pvValues, pwQualities,
               pErrors);
        return S_OK;
    }
    STDMETHOD(OnReadComplete)
    (DWORD dwTransid, OPCHANDLE hGroup, HRESULT, HRESULT hrMastererror, DWORD dwCount, OPCHANDLE* phClientItems,
     VARIANT* pvValues, WORD* pwQualities, FILETIME*, HRESULT* pErrors) override
    {
        {
            // The lock ends with this block because Record takes the same mutex, which is not
            // recursive. The held call is recorded only after the wait, so Calls and Count do not
            // show it yet.
            std::unique_lock lock(m_lock);
            if (m_hold) {
                m_holding = true;
                m_changed.notify_all();
                // The wait gives up the mutex, so Unhold can get in. After 10 seconds the call
                // goes on and is recorded even without Unhold.
                m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return !m_hold; });
            }
        }
        Record(Kind::ReadComplete, dwTransid, hGroup, hrMastererror, dwCount, phClientItems, pvValues, pwQualities,
               pErrors);
        return S_OK;
    }
    STDMETHOD(OnWriteComplete)
    (DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMastererr, DWORD dwCount, OPCHANDLE* pClienthandles,
     HRESULT* pErrors) override
    {
        Record(Kind::WriteComplete, dwTransid, hGroup, hrMastererr, dwCount, pClienthandles, nullptr, nullptr, pErrors);
        return S_OK;
    }
    STDMETHOD(OnCancelComplete)(DWORD dwTransid, OPCHANDLE hGroup) override
    {
        // This callback carries no error and no items: S_OK fills the field, and the count of 0
        // keeps the null arrays from being read.
        Record(Kind::CancelComplete, dwTransid, hGroup, S_OK, 0, nullptr, nullptr, nullptr, nullptr);
        return S_OK;
    }

    // The first call that accept takes, waiting for it; false when none
    // came.
    template <class Accept> bool WaitForCall(Accept accept, CCall* found = nullptr)
    {
        std::unique_lock lock(m_lock);
        // The condition is tested before the first wait, so a call that came earlier is found too.
        // Calls are not used up: a second wait with the same accept finds the same one. accept
        // runs under m_lock and must not call this sink's locking methods.
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const CCall& call : m_calls)
                if (accept(call)) {
                    if (found) *found = call;
                    return true;
                }
            return false;
        });
    }
    // The first call of that kind and transaction id, waiting for it;
    // false when none came.
    bool WaitFor(Kind kind, DWORD transactionId, CCall* found = nullptr)
    {
        return WaitForCall([&](const CCall& call) { return call.kind == kind && call.transactionId == transactionId; },
                           found);
    }
    // Every call so far.
    std::vector<CCall> Calls()
    {
        // Returns a copy, since callbacks on other threads may add to the list at once.
        std::scoped_lock lock(m_lock);
        return m_calls;
    }
    // Calls of that kind and transaction id so far.
    size_t Count(Kind kind, DWORD transactionId)
    {
        std::scoped_lock lock(m_lock);
        size_t n = 0;
        for (const CCall& call : m_calls) n += call.kind == kind && call.transactionId == transactionId;
        return n;
    }
    void Hold()
    {
        std::scoped_lock lock(m_lock);
        m_hold = true;
    }
    // Waits up to 10 seconds for an OnReadComplete to be stopped by Hold. Call Hold before
    // starting the read, or the callback may pass unheld.
    bool WaitUntilHolding()
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_holding; });
    }
    void Unhold()
    {
        {
            std::scoped_lock lock(m_lock);
            m_hold = false;
        }
        m_changed.notify_all();
    }

private:
    // Copies the arrays, which belong to the caller and are valid only during the callback. The
    // copying is done before taking the lock; waiting threads are woken after it is released.
    void Record(Kind kind, DWORD transactionId, OPCHANDLE group, HRESULT masterError, DWORD count, OPCHANDLE* handles,
                VARIANT* values, WORD* qualities, HRESULT* errors)
    {
        CCall call{kind, transactionId, group, masterError, {}, {}, {}, {}, {}};
        for (DWORD i = 0; i < count; ++i) {
            call.handles.push_back(handles[i]);
            if (values) call.values.push_back(AsLong(values[i]));
            if (values) call.types.push_back(values[i].vt);
            if (qualities) call.qualities.push_back(qualities[i]);
            if (errors) call.errors.push_back(errors[i]);
        }
        {
            std::scoped_lock lock(m_lock);
            m_calls.push_back(std::move(call));
        }
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<CCall> m_calls;
    bool m_hold = false;
    // Set when a read completion begins to wait and not reset by Unhold, so it marks the first
    // hold of a sink.
    bool m_holding = false;
};

// Advises a new recording sink on the group's IOPCDataCallback point.
inline CComPtr<IOPCDataCallback> AdviseSink(IUnknown* group, CRecordingSink** sink, DWORD* cookie = nullptr)
{
    CComObject<CRecordingSink>* made = nullptr;
    EXPECT_EQ(CComObject<CRecordingSink>::CreateInstance(&made), S_OK);
    // CreateInstance returns an object with reference count 0. This pointer takes the first
    // reference before the object is handed out, or a release by the server could destroy it.
    CComPtr<IOPCDataCallback> hold(made);
    CComQIPtr<IConnectionPointContainer> container(group);
    CComPtr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(IID_IOPCDataCallback, &point), S_OK);
    DWORD made_cookie = 0;
    EXPECT_EQ(point->Advise(hold, &made_cookie), S_OK);
    if (cookie) *cookie = made_cookie;
    *sink = made;
    // The pointer in sink is not counted: it is valid while this returned reference or the
    // connection lives.
    return hold;
}

// A client's DA 1.0 IAdviseSink that keeps every stream it is given.
class CStreamSink : public CComObjectRootEx<CComMultiThreadModel>, public IAdviseSink {
public:
    BEGIN_COM_MAP(CStreamSink)
    COM_INTERFACE_ENTRY(IAdviseSink)
    END_COM_MAP()

    struct CStream {
        CLIPFORMAT format;
        std::vector<BYTE> bytes;
        DWORD At32(size_t offset) const
        {
            DWORD value = 0;
            // Offsets need not be aligned, hence memcpy. A value not wholly inside the stream
            // reads as 0: with 14 bytes, offset 12 would need 16.
            if (offset + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + offset, 4);
            return value;
        }
        // Data streams: the transaction id; write completions have it at 8.
        DWORD TransactionId() const { return At32(12); }
    };

    STDMETHOD_(void, OnDataChange)(FORMATETC* pFormatetc, STGMEDIUM* pStgmed) override
    {
        CStream stream{pFormatetc->cfFormat, {}};
        // The medium stays the caller's, so its bytes are copied and it is not released. Another
        // medium, or a failed lock, is still recorded, with no bytes.
        if (pStgmed->tymed == TYMED_HGLOBAL) {
            const auto* bytes = static_cast<const BYTE*>(GlobalLock(pStgmed->hGlobal));
            if (bytes) stream.bytes.assign(bytes, bytes + GlobalSize(pStgmed->hGlobal));
            GlobalUnlock(pStgmed->hGlobal);
        }
        {
            std::scoped_lock lock(m_lock);
            m_streams.push_back(std::move(stream));
        }
        m_changed.notify_all();
    }
    // The interface demands these notifications too; they are ignored.
    STDMETHOD_(void, OnViewChange)(DWORD, LONG) override {}
    STDMETHOD_(void, OnRename)(IMoniker*) override {}
    STDMETHOD_(void, OnSave)() override {}
    STDMETHOD_(void, OnClose)() override {}

    // The first stream that accept takes, waiting for it; false when none.
    template <class Accept> bool WaitFor(Accept accept, CStream* found = nullptr)
    {
        std::unique_lock lock(m_lock);
        // Works as WaitForCall does: earlier streams count, and accept runs under the lock.
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const CStream& stream : m_streams)
                if (accept(stream)) {
                    if (found) *found = stream;
                    return true;
                }
            return false;
        });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<CStream> m_streams;
};

inline FORMATETC StreamFormat(UINT format)
{
    // Registered clipboard formats lie in 0xC000 to 0xFFFF, so the cast to 16 bits loses nothing.
    // The index -1 asks for all the data.
    return FORMATETC{CLIPFORMAT(format), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

// Advises a new stream sink on the group's IDataObject for format.
inline CComPtr<IAdviseSink> AdviseStream(IUnknown* group, UINT format, CStreamSink** sink, DWORD* connection)
{
    CComObject<CStreamSink>* made = nullptr;
    EXPECT_EQ(CComObject<CStreamSink>::CreateInstance(&made), S_OK);
    // Takes the first reference, as in AdviseSink; sink receives an uncounted pointer.
    CComPtr<IAdviseSink> hold(made);
    CComQIPtr<IDataObject> data(group);
    FORMATETC formatEtc = StreamFormat(format);
    // connection receives the number that DUnadvise needs to end this advise.
    EXPECT_EQ(data->DAdvise(&formatEtc, 0, hold, connection), S_OK);
    *sink = made;
    return hold;
}

} // namespace da
