// What the AE tests need as a client, in the runtime's process or in a
// client process: an IOPCEventSink that keeps a copy of what each OnEvent
// call brought (and may run an action inside the call), and a reader of
// task-allocated string arrays.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/com/oleaut/ComVariant.h"
#include "platform/opc/Opc.h"

namespace aetest {

// Takes over a task-allocated array of count task-allocated strings.
inline std::vector<std::u16string> TakeStrings(DWORD count, LPWSTR* texts)
{
    std::vector<std::u16string> result;
    for (DWORD i = 0; i < count; ++i) {
        result.push_back(texts[i]);
        CoTaskMemFree(texts[i]);
    }
    CoTaskMemFree(texts);
    return result;
}

// One event as the sink received it.
struct RecordedEvent {
    WORD changeMask = 0;
    WORD newState = 0;
    std::u16string source;
    FILETIME time{};
    std::u16string message;
    DWORD eventType = 0;
    DWORD category = 0;
    DWORD severity = 0;
    std::u16string condition;
    std::u16string subCondition;
    WORD quality = 0;
    BOOL ackRequired = FALSE;
    FILETIME activeTime{};
    DWORD cookie = 0;
    std::vector<CComVariant> attributes;
    std::u16string actor;
};

class CEventSink : public CComObjectRootEx<CComMultiThreadModel>, public IOPCEventSink {
public:
    BEGIN_COM_MAP(CEventSink)
    COM_INTERFACE_ENTRY(IOPCEventSink)
    END_COM_MAP()

    struct Call {
        OPCHANDLE handle;
        bool refresh;
        bool lastRefresh;
        std::vector<RecordedEvent> events;

        std::vector<std::u16string> Sources() const
        {
            std::vector<std::u16string> sources;
            for (const RecordedEvent& event : events) sources.push_back(event.source);
            return sources;
        }
        std::vector<DWORD> Cookies() const
        {
            std::vector<DWORD> cookies;
            for (const RecordedEvent& event : events) cookies.push_back(event.cookie);
            return cookies;
        }
    };

    STDMETHOD(OnEvent)
    (OPCHANDLE handle, BOOL bRefresh, BOOL bLastRefresh, DWORD dwCount, ONEVENTSTRUCT* pEvents) override
    {
        Call call{handle, bRefresh != FALSE, bLastRefresh != FALSE, {}};
        for (DWORD i = 0; i < dwCount; ++i) call.events.push_back(Copy(pEvents[i]));
        if (inside) inside(pEvents, dwCount);
        {
            std::scoped_lock lock(m_lock);
            m_calls.push_back(std::move(call));
        }
        journal.Add("call");
        return S_OK;
    }
    std::vector<Call> Calls()
    {
        std::scoped_lock lock(m_lock);
        return m_calls;
    }
    // Every event of every call, in order of arrival.
    std::vector<RecordedEvent> Events()
    {
        std::vector<RecordedEvent> events;
        for (const Call& call : Calls()) events.insert(events.end(), call.events.begin(), call.events.end());
        return events;
    }

    // The index-th event of source (from 0), waiting for it to arrive; false
    // when it does not. Quality events before the first other event of the
    // source are not counted (a group's initial update may come before its
    // device was read).
    bool WaitForEvent(const std::u16string& source, size_t index, RecordedEvent& found)
    {
        return test::WaitUntil([&] {
            size_t seen = 0;
            for (const RecordedEvent& event : Events()) {
                if (event.source != source || (seen == 0 && event.changeMask == kQualityOnly)) continue;
                if (seen++ == index) {
                    found = event;
                    return true;
                }
            }
            return false;
        });
    }

    std::function<void(ONEVENTSTRUCT*, DWORD)> inside;
    test::Journal journal;

private:
    static constexpr WORD kQualityOnly = 0x0008;
    static std::u16string Text(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }
    static RecordedEvent Copy(const ONEVENTSTRUCT& e)
    {
        RecordedEvent r;
        r.changeMask = e.wChangeMask;
        r.newState = e.wNewState;
        r.source = Text(e.szSource);
        r.time = e.ftTime;
        r.message = Text(e.szMessage);
        r.eventType = e.dwEventType;
        r.category = e.dwEventCategory;
        r.severity = e.dwSeverity;
        r.condition = Text(e.szConditionName);
        r.subCondition = Text(e.szSubconditionName);
        r.quality = e.wQuality;
        r.ackRequired = e.bAckRequired;
        r.activeTime = e.ftActiveTime;
        r.cookie = e.dwCookie;
        for (DWORD i = 0; i < e.dwNumEventAttrs; ++i) r.attributes.emplace_back(e.pEventAttributes[i]);
        r.actor = Text(e.szActorID);
        return r;
    }

    std::mutex m_lock;
    std::vector<Call> m_calls;
};

} // namespace aetest
