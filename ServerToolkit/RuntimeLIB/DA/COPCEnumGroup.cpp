/*
 * Implements an enumerator over a list of groups that hands them out as interface pointers or as
 * names. A new object is set up through SetGroups, SetCursor and SetScope, and both Next methods
 * return E_FAIL until a scope has been set. SetGroups filters the list and rewinds the cursor,
 * which Next, Skip and Reset then move under the lock. Cloning builds a second enumerator through
 * the same setters, so their checks apply to the copy too.
 */
#include "ServerToolkit/RuntimeLIB/DA/COPCEnumGroup.h"

#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "platform/com/oleaut/TaskMem.h"

namespace {

bool IsPublicScope(DWORD scope)
{
    return scope == OPC_ENUM_PUBLIC_CONNECTIONS || scope == OPC_ENUM_PUBLIC;
}

} // namespace

HRESULT COPCEnumGroup::Create(IOPCTKEnumGroup** enumerator)
{
    *enumerator = nullptr;
    CComObject<COPCEnumGroup>* object = nullptr;
    HRESULT hr = CComObject<COPCEnumGroup>::CreateInstance(&object);
    if (FAILED(hr)) return CountOutOfMemory(hr);
    // CreateInstance returns the object with a reference count of zero; this pointer takes the
    // first reference and Detach passes it to the caller.
    CComPtr<IOPCTKEnumGroup> face(object);
    *enumerator = face.Detach();
    return S_OK;
}

STDMETHODIMP COPCEnumGroup::SetServer(IDAServerInternal* server)
{
    std::scoped_lock lock(m_lock);
    m_server = server;
    return S_OK;
}

STDMETHODIMP COPCEnumGroup::SetGroups(DWORD count, IOPCTKGroup** groups)
{
    if (count != 0 && groups == nullptr) return E_INVALIDARG;
    // The new list is built aside and swapped in under the lock only once every name has been
    // read, so a failing GetName leaves the old list and cursor unchanged.
    std::vector<CComPtr<IOPCTKGroup>> kept;
    for (DWORD i = 0; i < count; ++i) {
        LPWSTR name = nullptr;
        HRESULT hr = groups[i]->GetName(&name);
        if (FAILED(hr)) return hr;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: "$$a" is dropped and "a$$" is kept.
        if (StringFromCoTaskMem(name).rfind(u"$$", 0) != 0) kept.emplace_back(groups[i]);
    }
    std::scoped_lock lock(m_lock);
    m_groups.swap(kept);
    m_cursor = 0;
    return S_OK;
}

STDMETHODIMP COPCEnumGroup::SetCursor(DWORD index)
{
    std::scoped_lock lock(m_lock);
    m_cursor = index;
    return S_OK;
}

STDMETHODIMP COPCEnumGroup::SetScope(DWORD scope)
{
    if (scope < OPC_ENUM_PRIVATE_CONNECTIONS || scope > OPC_ENUM_ALL) return E_INVALIDARG;
    std::scoped_lock lock(m_lock);
    m_scope = scope;
    return S_OK;
}

bool COPCEnumGroup::ListsNothingLocked() const
{
    return IsPublicScope(m_scope);
}

STDMETHODIMP COPCEnumGroup::Next(ULONG celt, IUnknown** rgelt, ULONG* pceltFetched)
{
    if (pceltFetched) *pceltFetched = 0;
    if (rgelt == nullptr) return E_INVALIDARG;
    std::scoped_lock lock(m_lock);
    if (m_scope < OPC_ENUM_PRIVATE_CONNECTIONS || m_scope > OPC_ENUM_ALL) return E_FAIL;
    ULONG fetched = 0;
    if (!ListsNothingLocked())
        for (; fetched < celt && m_cursor < m_groups.size(); ++fetched, ++m_cursor) {
            // Each pointer stored carries its own reference, which the caller must release. A
            // failure here ends the loop but keeps the elements already fetched, and the cursor
            // stays on the group that failed.
            HRESULT hr = m_groups[m_cursor]->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&rgelt[fetched]));
            if (FAILED(hr)) break;
        }
    if (pceltFetched) *pceltFetched = fetched;
    return fetched == celt ? S_OK : S_FALSE;
}

STDMETHODIMP COPCEnumGroup::Next(ULONG celt, LPOLESTR* rgelt, ULONG* pceltFetched)
{
    if (pceltFetched) *pceltFetched = 0;
    if (rgelt == nullptr) return E_INVALIDARG;
    std::scoped_lock lock(m_lock);
    if (m_scope < OPC_ENUM_PRIVATE_CONNECTIONS || m_scope > OPC_ENUM_ALL) return E_FAIL;
    ULONG fetched = 0;
    // Works on a copy of the cursor so that a failing GetName, which frees the names already
    // returned, leaves the position where it was and the call can be repeated.
    DWORD cursor = m_cursor;
    if (!ListsNothingLocked())
        for (; fetched < celt && cursor < m_groups.size(); ++fetched, ++cursor) {
            // The name as it is now: a renamed group is listed by its new name.
            HRESULT hr = m_groups[cursor]->GetName(&rgelt[fetched]);
            if (FAILED(hr)) {
                for (ULONG i = 0; i < fetched; ++i) {
                    CoTaskMemFree(rgelt[i]);
                    rgelt[i] = nullptr;
                }
                return hr;
            }
        }
    m_cursor = cursor;
    if (pceltFetched) *pceltFetched = fetched;
    return fetched == celt ? S_OK : S_FALSE;
}

STDMETHODIMP COPCEnumGroup::Skip(ULONG celt)
{
    std::scoped_lock lock(m_lock);
    // The sum is taken in 64 bits so that a large celt cannot wrap round and pass the limit test
    // below.
    const unsigned long long wanted = static_cast<unsigned long long>(m_cursor) + celt;
    if (IsPublicScope(m_scope)) {
        m_cursor = DWORD(wanted);
        return S_OK;
    }
    const bool limited = wanted > m_groups.size();
    // With 5 groups and the cursor at 3, skipping 2 gives 5 and S_OK, while skipping 4 gives 7,
    // stops at 5 and returns S_FALSE.
    m_cursor = limited ? DWORD(m_groups.size()) : DWORD(wanted);
    return limited ? S_FALSE : S_OK;
}

STDMETHODIMP COPCEnumGroup::Reset()
{
    std::scoped_lock lock(m_lock);
    m_cursor = 0;
    return S_OK;
}

HRESULT COPCEnumGroup::CloneAs(REFIID riid, void** ppenum)
{
    if (ppenum == nullptr) return E_INVALIDARG;
    *ppenum = nullptr;
    CComPtr<IOPCTKEnumGroup> clone;
    HRESULT hr = Create(&clone);
    if (FAILED(hr)) return hr;
    std::vector<IOPCTKGroup*> groups;
    DWORD cursor = 0, scope = 0;
    CComPtr<IDAServerInternal> server;
    {
        std::scoped_lock lock(m_lock);
        for (const auto& group : m_groups) groups.push_back(group);
        cursor = m_cursor;
        scope = m_scope;
        server = m_server;
    }
    hr = clone->SetGroups(DWORD(groups.size()), groups.data());
    // Must follow SetGroups, which sets the clone's cursor back to 0.
    if (SUCCEEDED(hr)) hr = clone->SetCursor(cursor);
    // Rejects the initial scope of 0, so cloning fails with E_INVALIDARG until this enumerator has
    // been given a scope.
    if (SUCCEEDED(hr)) hr = clone->SetScope(scope);
    if (SUCCEEDED(hr)) hr = clone->SetServer(server);
    if (FAILED(hr)) return hr;
    return clone->QueryInterface(riid, ppenum);
}

STDMETHODIMP COPCEnumGroup::Clone(IEnumUnknown** ppenum)
{
    return CloneAs(IID_IEnumUnknown, reinterpret_cast<void**>(ppenum));
}

STDMETHODIMP COPCEnumGroup::Clone(IEnumString** ppenum)
{
    return CloneAs(IID_IEnumString, reinterpret_cast<void**>(ppenum));
}
