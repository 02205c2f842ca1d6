// The filter of an event subscription: SetFilter, GetFilter, the returned
// attributes, and the test of each event against the filter.
#include <algorithm>

#include "ServerToolkit/RuntimeLIB/AE/AERecords.h"
#include "ServerToolkit/RuntimeLIB/AE/public/COPCEventSubscription.h"
#include "ServerToolkit/RuntimeLIB/addressspace/WildcardMatch.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/core/public/CComponentTrace.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "platform/com/oleaut/TaskMem.h"
#include "platform/opc/OpcError.h"

namespace {

constexpr DWORD kHighestSeverity = 1000;

// A path split at its last ".": the parent and the last element.
std::pair<std::u16string, std::u16string> SplitLast(std::u16string_view path)
{
    // "Plant.Line.Pump" splits into "Plant.Line" and "Pump". A path without a dot has an empty
    // parent and is itself the last element, and "Plant." gives an empty last element.
    const size_t dot = path.rfind(u'.');
    if (dot == std::u16string_view::npos) return {std::u16string(), std::u16string(path)};
    return {std::u16string(path.substr(0, dot)), std::u16string(path.substr(dot + 1))};
}

} // namespace

// A miss is S_FALSE, which SUCCEEDED accepts as well, so callers have to compare the result with
// S_OK.
HRESULT COPCEventSubscription::SourceMatches(LPCWSTR text, LPCWSTR pattern)
{
    return WildcardMatch(text, pattern, FALSE) ? S_OK : S_FALSE;
}

// Fills the event structure first and tests it afterwards, so on S_FALSE the structure is filled
// just as on S_OK and still has to be freed by the caller. The failure paths hand back nothing
// that needs freeing once the structure was filled.
HRESULT COPCEventSubscription::FilterEvents(IAEEventRecord* record, ONEVENTSTRUCT* out)
{
    CComPtr<IAEEventCategory> category;
    HRESULT hr = record->GetCategory(&category);
    DWORD categoryId = 0;
    if (SUCCEEDED(hr)) hr = category ? category->GetID(&categoryId) : E_FAIL;
    if (FAILED(hr)) return hr;
    std::vector<DWORD> attributes;
    {
        // The ids are copied so that the call into the record runs without the filter lock. For a
        // category met for the first time, operator[] files an empty list, and the event then
        // carries no attributes.
        std::scoped_lock lock(m_filterLock);
        attributes = m_returnedAttributes[categoryId];
    }
    hr = record->FillEventStruct(DWORD(attributes.size()), attributes.data(), out);
    if (FAILED(hr)) return hr;
    LPWSTR area = nullptr;
    hr = record->GetArea(&area);
    if (FAILED(hr)) {
        // The caller sees a failure and will not look at the structure, so what FillEventStruct
        // put there is released here.
        FreeEventStruct(*out);
        return hr;
    }
    const std::u16string areaText = StringFromCoTaskMem(area);
    return MatchesFilter(*out, areaText) ? S_OK : S_FALSE;
}

// The criteria are joined by "and", while within the categories, areas or sources one hit is
// enough. An empty set puts no restriction on its criterion.
bool COPCEventSubscription::MatchesFilter(const ONEVENTSTRUCT& event, std::u16string_view area)
{
    std::scoped_lock lock(m_filterLock);
    // Event types are bits: a filter of 5 lets an event of type 4 through (5 & 4 = 4) and stops
    // one of type 2 (5 & 2 = 0).
    if ((m_eventTypes & event.dwEventType) == 0) return false;
    if (!m_categories.empty() && !m_categories.contains(event.dwEventCategory)) return false;
    // Both bounds are inclusive: with 200 to 600, severities 200 and 600 pass while 199 and 601 do
    // not.
    if (m_lowSeverity != 0 && event.dwSeverity < m_lowSeverity) return false;
    if (event.dwSeverity > m_highSeverity) return false;
    if (!m_areas.empty() && !AreaMatchesLocked(area)) return false;
    if (!m_sources.empty()) {
        // An event without a source is matched as empty text, so the matcher is not handed a null
        // pointer.
        const LPCWSTR source = event.szSource ? event.szSource : u"";
        return std::any_of(m_sources.begin(), m_sources.end(), [&](const std::u16string& pattern) {
            return SourceMatches(source, pattern.c_str()) == S_OK;
        });
    }
    return true;
}

// The caller holds m_filterLock, which guards m_areas. An event with an empty area string matches
// no pattern and is therefore stopped by a filter that names areas.
bool COPCEventSubscription::AreaMatchesLocked(std::u16string_view area)
{
    // An event's area string lists the paths of its areas, one per line.
    while (!area.empty()) {
        const size_t end = area.find(u'\n');
        // The matcher needs terminated text, which a slice of the view is not. For
        // "Plant.A\nPlant.B" the first end is 7, the piece is "Plant.A", and 8 characters are then
        // removed.
        const std::u16string piece(area.substr(0, end));
        for (const std::u16string& pattern : m_areas)
            if (SourceMatches(piece.c_str(), pattern.c_str()) == S_OK) return true;
        // For the last piece there is no line break, and npos + 1 would wrap to 0: nothing would
        // be removed and the loop would not end.
        if (end == std::u16string_view::npos) break;
        area.remove_prefix(end + 1);
    }
    return false;
}

// Each entry is checked by moving the browser to its parent and comparing the names listed there
// with its last element. Only that last element acts as a pattern; the parent has to be a position
// the browser can reach. A count of 0 succeeds without touching the list.
HRESULT COPCEventSubscription::CheckAreas(IOPCEventAreaBrowser* browser, DWORD count, LPWSTR* list, bool sources)
{
    // Whether one name listed at the parent's position matches the last
    // element; E_INVALIDARG when none does.
    auto anyMatches = [&](OPCAEBROWSETYPE type, const std::u16string& last) -> HRESULT {
        CComPtr<IEnumString> names;
        HRESULT hr = browser->BrowseOPCAreas(type, u"", &names);
        // A position that cannot be listed, or yields no enumerator, counts as one without a
        // match.
        if (FAILED(hr) || !names) return E_INVALIDARG;
        for (LPOLESTR name = nullptr;;) {
            hr = names->Next(1, &name, nullptr);
            // The end of the enumeration (S_FALSE) means nothing matched; a real failure of the
            // enumerator is passed on under its own code.
            if (hr != S_OK) return FAILED(hr) ? hr : E_INVALIDARG;
            const bool match = SourceMatches(name, last.c_str()) == S_OK;
            // The enumerator's strings belong to its caller, so the name is freed before the
            // result of the match decides whether to leave.
            CoTaskMemFree(name);
            if (match) return S_OK;
        }
    };
    for (DWORD i = 0; i < count; ++i) {
        auto [parent, last] = SplitLast(TextOrEmpty(list[i]));
        // The move is absolute, so an entry does not depend on where the previous one left the
        // browser.
        if (FAILED(browser->ChangeBrowsePosition(OPCAE_BROWSE_TO, parent.c_str()))) return E_INVALIDARG;
        // A source entry may also name an area at that position.
        HRESULT hr = anyMatches(sources ? OPC_SOURCE : OPC_AREA, last);
        // Only "nothing matched" leads to the second attempt; another failure ends the check at
        // once.
        if (sources && hr == E_INVALIDARG) hr = anyMatches(OPC_AREA, last);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Everything is checked before the first member changes, so a refused call leaves the previous
// filter in force. A null array is accepted when its count is 0. Severities 1 to 1000 pass, 500 to
// 400 do not.
STDMETHODIMP COPCEventSubscription::SetFilter(DWORD dwEventType, DWORD dwNumCategories, DWORD* pdwEventCategories,
                                              DWORD dwLowSeverity, DWORD dwHighSeverity, DWORD dwNumAreas,
                                              LPWSTR* pszAreaList, DWORD dwNumSources, LPWSTR* pszSourceList)
{
    return CountedMethod(m_component.p, 29, u"IOPCEventSubscriptionMgt::SetFilter", [&]() -> HRESULT {
        // A low severity of 0 is refused although the initial filter has one:
        // 0 stands for "no lower bound" only there.
        if (dwEventType == 0 || (dwEventType & ~OPC_ALL_EVENTS) != 0 ||
            (dwNumCategories != 0 && pdwEventCategories == nullptr) || dwHighSeverity > kHighestSeverity ||
            dwLowSeverity == 0 || dwLowSeverity > dwHighSeverity || (dwNumAreas != 0 && pszAreaList == nullptr) ||
            (dwNumSources != 0 && pszSourceList == nullptr))
            return E_INVALIDARG;
        // An early way out that spares the browsing below. A refresh can still begin meanwhile, so
        // the test is repeated under the locks.
        if (m_refreshRunning) return OPC_E_BUSY;
        IAEComponent* aeComponent = m_aeComponent;
        if (aeComponent == nullptr) return E_FAIL;
        // One category the component does not know refuses the whole filter.
        for (DWORD i = 0; i < dwNumCategories; ++i) {
            CComPtr<IAEEventCategory> category;
            if (FAILED(aeComponent->GetCategory(pdwEventCategories[i], &category))) return E_INVALIDARG;
        }

        // Areas and sources are checked against the server's own area space,
        // with no lock of this subscription held (the server's lock comes
        // first).
        if (dwNumAreas != 0 || dwNumSources != 0) {
            CComPtr<IAEServerInternal> server;
            GetServer(&server);
            CComQIPtr<IOPCEventServer> eventServer(server);
            if (!eventServer) return E_FAIL;
            CComPtr<IUnknown> created;
            HRESULT hr = eventServer->CreateAreaBrowser(IID_IOPCEventAreaBrowser, &created);
            if (FAILED(hr)) return hr;
            CComQIPtr<IOPCEventAreaBrowser> browser(created);
            if (!browser) return E_NOINTERFACE;
            hr = CheckAreas(browser, dwNumAreas, pszAreaList, false);
            if (SUCCEEDED(hr)) hr = CheckAreas(browser, dwNumSources, pszSourceList, true);
            if (FAILED(hr)) return hr;
        }

        // The sets are built before the locks are taken, to keep the locked part short. Duplicates
        // collapse: "B", "A", "B" is later returned by GetFilter as two entries in sorted order.
        std::set<std::u16string> areas, sources;
        for (DWORD i = 0; i < dwNumAreas; ++i) areas.insert(TextOrEmpty(pszAreaList[i]));
        for (DWORD i = 0; i < dwNumSources; ++i) sources.insert(TextOrEmpty(pszSourceList[i]));
        // m_lock is taken before m_filterLock; code that needs both has to keep this order or risk
        // a deadlock.
        std::scoped_lock lock(m_lock);
        std::scoped_lock filterLock(m_filterLock);
        if (m_refreshRunning) return OPC_E_BUSY;
        // With a count of 0 this is an empty range, even for a null pointer, and the resulting
        // empty set admits all categories.
        m_categories = std::set<DWORD>(pdwEventCategories, pdwEventCategories + dwNumCategories);
        m_eventTypes = dwEventType;
        m_lowSeverity = dwLowSeverity;
        m_highSeverity = dwHighSeverity;
        // After the swap the old strings sit in the locals declared ahead of the locks, so they
        // are destroyed once the locks are released.
        m_areas.swap(areas);
        m_sources.swap(sources);
        return S_OK;
    });
}

// The results are written only after all three arrays exist, so a failure leaves the caller's
// variables untouched and nothing for the caller to free.
STDMETHODIMP COPCEventSubscription::GetFilter(DWORD* pdwEventType, DWORD* pdwNumCategories, DWORD** ppdwEventCategories,
                                              DWORD* pdwLowSeverity, DWORD* pdwHighSeverity, DWORD* pdwNumAreas,
                                              LPWSTR** ppszAreaList, DWORD* pdwNumSources, LPWSTR** ppszSourceList)
{
    return CountedMethod(m_component.p, 30, u"IOPCEventSubscriptionMgt::GetFilter", [&]() -> HRESULT {
        if (pdwEventType == nullptr || pdwNumCategories == nullptr || ppdwEventCategories == nullptr ||
            pdwLowSeverity == nullptr || pdwHighSeverity == nullptr || pdwNumAreas == nullptr ||
            ppszAreaList == nullptr || pdwNumSources == nullptr || ppszSourceList == nullptr)
            return E_INVALIDARG;
        std::scoped_lock lock(m_filterLock);
        CCoTaskArray<DWORD> categories(m_categories.size());
        // An allocation of no elements may be null without memory being short, so null counts as a
        // failure only when there are categories.
        if (!m_categories.empty() && !categories) return CountOutOfMemory(E_OUTOFMEMORY);
        std::copy(m_categories.begin(), m_categories.end(), categories.Get());
        LPWSTR* areas = nullptr;
        LPWSTR* sources = nullptr;
        HRESULT hr = StringsToCoTaskMem({m_areas.begin(), m_areas.end()}, &areas);
        if (FAILED(hr)) return hr;
        hr = StringsToCoTaskMem({m_sources.begin(), m_sources.end()}, &sources);
        if (FAILED(hr)) {
            // The area strings are held by a plain pointer and have to be released by hand on this
            // path.
            FreeCoTaskMemStrings(DWORD(m_areas.size()), areas);
            return hr;
        }
        *pdwEventType = m_eventTypes;
        *pdwNumCategories = DWORD(m_categories.size());
        *ppdwEventCategories = m_categories.empty() ? nullptr : categories.Detach();
        *pdwLowSeverity = m_lowSeverity;
        *pdwHighSeverity = m_highSeverity;
        *pdwNumAreas = DWORD(m_areas.size());
        *ppszAreaList = areas;
        *pdwNumSources = DWORD(m_sources.size());
        *ppszSourceList = sources;
        return S_OK;
    });
}

// Replaces the list for one category. Order and repeated ids are kept as given, and a count of 0
// with a non-null pointer empties the list.
STDMETHODIMP COPCEventSubscription::SelectReturnedAttributes(DWORD dwEventCategory, DWORD dwCount,
                                                             DWORD* dwAttributeIDs)
{
    return CountedMethod(m_component.p, 31, u"IOPCEventSubscriptionMgt::SelectReturnedAttributes", [&]() -> HRESULT {
        IAEComponent* aeComponent = m_aeComponent;
        CComPtr<IAEEventCategory> category;
        if (aeComponent == nullptr || FAILED(aeComponent->GetCategory(dwEventCategory, &category))) return E_INVALIDARG;
        if (dwAttributeIDs == nullptr) return E_INVALIDARG;
        DWORD count = 0;
        DWORD* ids = nullptr;
        LPWSTR* names = nullptr;
        VARTYPE* types = nullptr;
        HRESULT hr = category->QueryEventAttributes(&count, &ids, &names, &types);
        if (FAILED(hr)) return hr;
        // The ids are copied into a set so that the three arrays can be freed right here, ahead of
        // the check that may leave early.
        const std::set<DWORD> declared(ids, ids + count);
        FreeCoTaskMemStrings(count, names);
        CoTaskMemFree(ids);
        CoTaskMemFree(types);
        // A single undeclared id refuses the whole list, and the earlier selection stays.
        for (DWORD i = 0; i < dwCount; ++i)
            if (!declared.contains(dwAttributeIDs[i])) return E_INVALIDARG;
        std::scoped_lock lock(m_filterLock);
        m_returnedAttributes[dwEventCategory].assign(dwAttributeIDs, dwAttributeIDs + dwCount);
        return S_OK;
    });
}

STDMETHODIMP COPCEventSubscription::GetReturnedAttributes(DWORD dwEventCategory, DWORD* pdwCount,
                                                          DWORD** ppdwAttributeIDs)
{
    return CountedMethod(m_component.p, 32, u"IOPCEventSubscriptionMgt::GetReturnedAttributes", [&]() -> HRESULT {
        if (pdwCount == nullptr || ppdwAttributeIDs == nullptr) return E_INVALIDARG;
        std::scoped_lock lock(m_filterLock);
        auto it = m_returnedAttributes.find(dwEventCategory);
        // A category with no entry is refused, whereas one with an empty list succeeds with a
        // count of 0 and a null array.
        if (it == m_returnedAttributes.end()) return E_INVALIDARG;
        CCoTaskArray<DWORD> ids(it->second.size());
        if (!it->second.empty() && !ids) return CountOutOfMemory(E_OUTOFMEMORY);
        std::copy(it->second.begin(), it->second.end(), ids.Get());
        *pdwCount = DWORD(it->second.size());
        *ppdwAttributeIDs = it->second.empty() ? nullptr : ids.Detach();
        return S_OK;
    });
}
