// The address space's services behind the DA server's IOPCBrowse and
// IOPCItemProperties: Browse, GetProperties, QueryAvailableProperties,
// LookupItemIDs and the property information they are built on. Everything
// goes through positions and the overridable operations; nothing here locks.
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCAddressSpace.h"

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "ServerToolkit/RuntimeLIB/addressspace/COPCBranchPos.h"
#include "ServerToolkit/RuntimeLIB/addressspace/COPCLeafPos.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "platform/com/oleaut/TaskMem.h"
#include "platform/opc/OpcError.h"

namespace {

// The locale property values are read in.
constexpr LCID kSystemDefaultLocale = 2048;

// The runtime's own codes for "no further element" (0xC0040402) and "not in
// the table" (0xC0040403) share their values with OPC codes that mean
// something else to a client; an unexpected one ends the call as E_FAIL.
HRESULT ClientResult(HRESULT hr)
{
    // Other codes pass through unchanged, success codes included, so an S_FALSE that reports
    // partial success survives the mapping.
    return hr == OPC_E_NOBUFFERING || hr == OPC_E_INVALIDCONTINUATIONPOINT ? E_FAIL : hr;
}

// Deleter that lets a std::unique_ptr own a task-allocator block; FillItemProperties holds its
// queried ID list this way.
struct CTaskMemFree {
    void operator()(void* block) const { CoTaskMemFree(block); }
};

// Owns one position and gives it back to the address space when reset or
// destroyed.
template <class Pos> class CPosition {
public:
    // The address space is borrowed, not owned, so it has to outlive this object. A new holder
    // starts empty.
    explicit CPosition(IOPCTKAddressSpace* space) : m_space(space) {}
    ~CPosition() { Reset(); }
    CPosition(const CPosition&) = delete;
    CPosition& operator=(const CPosition&) = delete;
    // The position held so far is released before the other one is taken over. m_space is not
    // transferred, so both holders must work on the same address space. BrowseChildren uses this
    // to step from one child to the next.
    CPosition& operator=(CPosition&& other) noexcept
    {
        Reset();
        m_pos = std::exchange(other.m_pos, nullptr);
        return *this;
    }

    // Lets the holder be passed as an out parameter. Taking the address releases the current
    // position first, so a call that fills it again cannot leak the old one; it also means that &
    // must not be used just to look at the holder.
    Pos** operator&()
    {
        Reset();
        return &m_pos;
    }
    Pos* Get() const { return m_pos; }
    explicit operator bool() const { return m_pos != nullptr; }
    void Reset()
    {
        if (m_pos == nullptr) return;
        // The release call is chosen at compile time, because branch and leaf positions go back
        // through different operations. The exchange empties m_pos before the call, so a second
        // Reset does nothing.
        if constexpr (std::is_same_v<Pos, COPCBranchPos>)
            m_space->ReleaseBranchPos(std::exchange(m_pos, nullptr));
        else
            m_space->ReleaseLeafPos(std::exchange(m_pos, nullptr));
    }

private:
    IOPCTKAddressSpace* m_space;
    Pos* m_pos = nullptr;
};

// Frees what one OPCITEMPROPERTIES holds and empties it.
void ClearItemProperties(OPCITEMPROPERTIES& properties)
{
    // The count covers the whole array even if filling stopped early, so entries not yet reached
    // must be zeroed: null strings and an empty VARIANT are harmless to free.
    for (DWORD i = 0; properties.pItemProperties && i < properties.dwNumProperties; ++i) {
        OPCITEMPROPERTY& property = properties.pItemProperties[i];
        CoTaskMemFree(property.szItemID);
        CoTaskMemFree(property.szDescription);
        VariantClear(&property.vValue);
    }
    CoTaskMemFree(properties.pItemProperties);
    // Null pointer and zero count make a repeated clear harmless.
    properties = OPCITEMPROPERTIES{};
}

// Releases the strings and the nested properties of one element and zeroes it. An element whose
// filling failed half way can be passed as well, because its missing strings are null.
void ClearBrowseElement(OPCBROWSEELEMENT& element)
{
    CoTaskMemFree(element.szName);
    CoTaskMemFree(element.szItemID);
    ClearItemProperties(element.ItemProperties);
    element = OPCBROWSEELEMENT{};
}

// The elements of one Browse call until they are handed out.
class CBrowseElements {
public:
    // Whatever was not detached is freed here, which is how the early error returns in Browse get
    // rid of elements already collected.
    ~CBrowseElements()
    {
        for (auto& element : m_elements) ClearBrowseElement(element);
    }
    // The element starts zeroed and is owned from this moment, even before its strings are set.
    // The reference holds only until the next Add, since the vector may move its elements.
    OPCBROWSEELEMENT& Add() { return m_elements.emplace_back(OPCBROWSEELEMENT{}); }
    DWORD Count() const { return static_cast<DWORD>(m_elements.size()); }
    // The elements as a task-allocator array; they belong to it from then on.
    HRESULT Detach(DWORD* count, OPCBROWSEELEMENT** elements)
    {
        // If this allocation fails, the elements stay in the vector and its owner's destructor
        // frees them.
        CCoTaskArray<OPCBROWSEELEMENT> array(m_elements.size());
        if (!array) return CountOutOfMemory(E_OUTOFMEMORY);
        // A shallow copy: the string and property pointers move to the array without being
        // duplicated.
        for (size_t i = 0; i < m_elements.size(); ++i) array[i] = m_elements[i];
        *count = static_cast<DWORD>(m_elements.size());
        *elements = m_elements.empty() ? nullptr : array.Detach();
        // Dropping the records frees none of their strings, as the struct has no destructor.
        // Without this line the destructor would free memory that the client now owns.
        m_elements.clear();
        return S_OK;
    }

private:
    std::vector<OPCBROWSEELEMENT> m_elements;
};

} // namespace

// ---- Property information ------------------------------------------------------------

STDMETHODIMP COPCAddressSpace::GetPropertyInfo(COPCLeafPos* leaf, DWORD propertyId, BOOL withValue, LCID locale,
                                               LPWSTR* description, VARTYPE* type, VARIANT* value)
{
    // Value, type and description are fetched in that order, and the description is replaced only
    // once all has succeeded. With withValue FALSE the caller's VARIANT is left as it was passed.
    if (description == nullptr || type == nullptr || value == nullptr) return E_INVALIDARG;
    HRESULT hr = IsPropertyUnavailable(leaf, propertyId);
    // S_FALSE means the leaf lacks the property. It is a success code, so it has to be turned into
    // an error explicitly.
    if (hr != S_OK) return FAILED(hr) ? hr : OPC_E_INVALID_PID;
    if (withValue) {
        // A value that cannot be read leaves the entry empty; the call goes on.
        VariantInit(value);
        // The read goes to a local VARIANT, so a failed read cannot leave half a result in the
        // caller's. The VariantInit above overwrites without freeing, so the caller must pass one
        // that owns nothing.
        VARIANT read;
        VariantInit(&read);
        if (SUCCEEDED(GetLeafPropertyValue(leaf->m_leafHandle, propertyId, locale, &read))) VariantCopy(value, &read);
        VariantClear(&read);
    }
    if (FAILED(hr = GetLeafPropertyDataType(leaf->m_leafHandle, propertyId, type))) return hr;
    LPWSTR text = nullptr;
    if (FAILED(hr = GetLeafPropertyDescription(leaf->m_leafHandle, propertyId, &text))) return hr;
    // The old text is freed before it is replaced, so on entry *description must be null or a
    // task-allocator string, not an uninitialised pointer.
    CoTaskMemFree(*description);
    *description = text;
    return S_OK;
}

// Resolves the item, counts its properties to size three parallel arrays, then walks the IDs and
// fills one slot of each array per property. The outputs are cleared before anything else, so a
// failing call leaves null pointers and a zero count.
STDMETHODIMP COPCAddressSpace::QueryAvailableProperties(LPCWSTR itemId, DWORD* count, DWORD** propertyIds,
                                                        LPWSTR** descriptions, VARTYPE** types)
{
    if (count) *count = 0;
    if (propertyIds) *propertyIds = nullptr;
    if (descriptions) *descriptions = nullptr;
    if (types) *types = nullptr;
    if (count == nullptr || propertyIds == nullptr || descriptions == nullptr || types == nullptr) return E_INVALIDARG;

    DWORD listed = 0;
    COPCBranchPos** list = nullptr;
    CPosition<COPCLeafPos> leaf(this);
    HRESULT hr = ParseItemID(itemId, &listed, &list, &leaf);
    // Nothing is released on this path, so the code relies on a failed parse leaving no position
    // list behind.
    if (FAILED(hr)) return ClientResult(hr);

    DWORD available = 0;
    // A failed count is not returned at once: hr skips the loop below and the common cleanup still
    // releases the leaf and the list.
    hr = CountAvailableProperties(leaf.Get(), &available);
    CCoTaskArray<DWORD> ids(available);
    CCoTaskArray<LPWSTR> texts(available);
    CCoTaskArray<VARTYPE> vts(available);
    if (SUCCEEDED(hr) && (!ids || !texts || !vts)) hr = CountOutOfMemory(E_OUTOFMEMORY);
    DWORD appended = 0;
    // The walk starts from ID 0, and id serves as both the previous ID and the next one found. The
    // bound keeps the writes inside the arrays should the walk yield more IDs than were counted.
    for (DWORD id = 0; SUCCEEDED(hr) && appended < available;) {
        hr = GetNextPropertyID(leaf.Get(), id, &id);
        // Fewer IDs than counted is a normal end. With 5 counted and 4 found, appended is 4 and
        // that is the count the client gets.
        if (hr == OPC_E_NOBUFFERING) {
            hr = S_OK;
            break;
        }
        if (FAILED(hr) || FAILED(hr = GetPropertyDataType(leaf.Get(), id, &vts[appended])) ||
            FAILED(hr = GetPropertyDescription(leaf.Get(), id, &texts[appended])))
            break;
        // The slot counts only now that its type and description are both in place.
        ids[appended++] = id;
    }
    // The leaf position refers to a parent in the list, so it is released before the list.
    leaf.Reset();
    ReleasePositionList(listed, list);
    if (FAILED(hr)) {
        // The loop covers the whole array rather than only the appended slots, because the slot
        // being filled when the error came may already hold a text. Unused slots must be null for
        // this.
        for (DWORD i = 0; i < texts.Count(); ++i) CoTaskMemFree(texts[i]);
        return ClientResult(hr);
    }
    *count = appended;
    *propertyIds = ids.Detach();
    *descriptions = texts.Detach();
    *types = vts.Detach();
    return S_OK;
}

// Builds an item ID for each requested property and reports success or failure per property in
// errors. A property that fails does not end the call; it only turns the overall result into
// S_FALSE.
STDMETHODIMP COPCAddressSpace::LookupItemIDs(LPCWSTR itemId, DWORD count, DWORD* propertyIds, LPWSTR** itemIds,
                                             HRESULT** errors)
{
    if (itemIds) *itemIds = nullptr;
    if (errors) *errors = nullptr;
    if (count == 0 || propertyIds == nullptr || itemIds == nullptr || errors == nullptr) return E_INVALIDARG;

    std::u16string separator;
    HRESULT hr = GetLeafSeparator(separator);
    if (FAILED(hr)) return hr;
    CCoTaskArray<LPWSTR> ids(count);
    CCoTaskArray<HRESULT> results(count);
    // Both arrays are allocated before the item is parsed, so running out of memory here leaves no
    // positions to release.
    if (!ids || !results) return CountOutOfMemory(E_OUTOFMEMORY);

    DWORD listed = 0;
    COPCBranchPos** list = nullptr;
    CPosition<COPCLeafPos> leaf(this);
    if (FAILED(hr = ParseItemID(itemId, &listed, &list, &leaf))) return ClientResult(hr);

    hr = S_OK;
    for (DWORD i = 0; i < count; ++i) {
        // An ID from 0 to 6 is refused without asking the leaf; 7 is the first one checked. For
        // item "Area.Level", separator "." and property name "Units" the text built is
        // "Area.Level.Units".
        const DWORD id = propertyIds[i];
        // Properties 1 to 6 are read through the item itself.
        HRESULT result = id < 7 ? OPC_E_INVALID_PID : IsPropertyUnavailable(leaf.Get(), id);
        // S_FALSE would pass the SUCCEEDED test below and yield an item ID for a property the leaf
        // does not have.
        if (result == S_FALSE) result = OPC_E_INVALID_PID;
        std::u16string name;
        if (SUCCEEDED(result) && SUCCEEDED(result = GetPropertyName(id, name)))
            result = StringToCoTaskMem(std::u16string(itemId) + separator + name, &ids[i]);
        results[i] = ClientResult(result);
        // The unmapped result is tested; a failure stays a failure in either form, and ids[i] has
        // not been given a text by a successful conversion.
        if (FAILED(result)) hr = S_FALSE;
    }
    leaf.Reset();
    ReleasePositionList(listed, list);
    *itemIds = ids.Detach();
    *errors = results.Detach();
    return hr;
}

// ---- IOPCBrowse ----------------------------------------------------------------------

namespace {

// The properties of one browse element or item: hrErrorID is S_FALSE when
// any property failed (that entry then holds OPC_E_INVALID_PID).
HRESULT FillItemProperties(COPCAddressSpace& space, COPCLeafPos* leaf, const std::u16string& itemId, BOOL returnAll,
                           BOOL withValues, DWORD count, const DWORD* propertyIds, OPCITEMPROPERTIES* properties)
{
    *properties = OPCITEMPROPERTIES{};
    // With return all, the IDs the leaf has; else the client's own list,
    // read in place.
    std::unique_ptr<DWORD, CTaskMemFree> available;
    // The client's count and list are replaced by the leaf's own. A failed query counts as no
    // properties, so the element is still listed, just without them.
    if (returnAll) {
        DWORD* availableIds = nullptr;
        LPWSTR* descriptions = nullptr;
        VARTYPE* types = nullptr;
        if (FAILED(space.QueryAvailableProperties(itemId.c_str(), &count, &availableIds, &descriptions, &types)))
            count = 0;
        for (DWORD i = 0; descriptions && i < count; ++i) CoTaskMemFree(descriptions[i]);
        // The list lives until the function returns, as propertyIds only borrows it for the loop
        // below.
        available.reset(availableIds);
        CoTaskMemFree(descriptions);
        CoTaskMemFree(types);
        propertyIds = availableIds;
    }
    // Reached with no properties requested or none available; the empty structure set at the top
    // is the answer.
    if (count == 0) return S_OK;

    std::u16string separator;
    HRESULT hr = space.GetLeafSeparator(separator);
    if (FAILED(hr)) return hr;
    CCoTaskArray<OPCITEMPROPERTY> entries(count);
    if (!entries) return CountOutOfMemory(E_OUTOFMEMORY);
    // The array is attached before it is filled, so ClearItemProperties can free everything done
    // so far if a later entry runs out of memory.
    properties->pItemProperties = entries.Detach();
    properties->dwNumProperties = count;
    for (DWORD i = 0; i < count; ++i) {
        OPCITEMPROPERTY& entry = properties->pItemProperties[i];
        entry.dwPropertyID = propertyIds[i];
        std::u16string name;
        // GetPropertyInfo frees the old description before storing a new one, so the entries of
        // the new array must start zeroed.
        HRESULT result = space.GetPropertyInfo(leaf, entry.dwPropertyID, withValues, kSystemDefaultLocale,
                                               &entry.szDescription, &entry.vtDataType, &entry.vValue);
        if (SUCCEEDED(result)) result = space.GetPropertyName(entry.dwPropertyID, name);
        // The name lookup may fail after value and description were already stored, so both are
        // taken back. szItemID is not yet set at this point.
        if (FAILED(result)) {
            VariantClear(&entry.vValue);
            CoTaskMemFree(std::exchange(entry.szDescription, nullptr));
            entry.vtDataType = VT_EMPTY;
            entry.hrErrorID = OPC_E_INVALID_PID;
            properties->hrErrorID = S_FALSE;
            continue;
        }
        // Unlike a failing property, a failed string conversion ends the whole call and discards
        // the entries already filled.
        if (FAILED(hr = StringToCoTaskMem(itemId + separator + name, &entry.szItemID))) {
            ClearItemProperties(*properties);
            return hr;
        }
    }
    // Still S_OK from the initial clearing unless an entry failed, so the caller learns of partial
    // success from the return value alone.
    return properties->hrErrorID;
}

// What browsing does differently for branches and for leaves.
struct CBranchKind {
    using Pos = COPCBranchPos;
    // These forwarders give the branch operations the same shape as the leaf ones in CLeafKind, so
    // that BrowseChildren can be written once for both.
    static HRESULT Flags(COPCAddressSpace& space, Pos* pos, DWORD* flags) { return space.GetBranchFlags(pos, flags); }
    static HRESULT Name(COPCAddressSpace& space, Pos* pos, LPWSTR* name) { return space.GetBranchName(pos, name); }
    static HRESULT ItemID(COPCAddressSpace& space, COPCBranchPos* root, Pos* pos, LPWSTR* itemId)
    {
        return space.GetBranchItemID(root, pos, itemId);
    }
    static HRESULT Next(COPCAddressSpace& space, Pos* pos, Pos** next)
    {
        return space.GetNextSiblingBranchPos(pos, next);
    }
};

struct CLeafKind {
    using Pos = COPCLeafPos;
    // The mask 1 asks for the hidden bit, the one flag BrowseChildren tests.
    static HRESULT Flags(COPCAddressSpace& space, Pos* pos, DWORD* flags) { return space.GetLeafFlags(pos, 1, flags); }
    static HRESULT Name(COPCAddressSpace& space, Pos* pos, LPWSTR* name) { return space.GetLeafName(pos, name); }
    static HRESULT ItemID(COPCAddressSpace& space, COPCBranchPos* root, Pos* pos, LPWSTR* itemId)
    {
        return space.GetLeafItemID(root, pos, itemId);
    }
    static HRESULT Next(COPCAddressSpace& space, Pos* pos, Pos** next) { return space.GetNextLeafPos(pos, next); }
};

// Lists the children of one kind from pos on: every child that is not
// hidden (flag bit 0) and passes the filters becomes an element, which fill
// completes. Once the limit is reached, atLimit is told the child after
// the last one listed (null at the end) and limitReached is set.
template <class Kind, class Passes, class Reached, class Fill, class AtLimit>
HRESULT BrowseChildren(COPCAddressSpace& space, CPosition<typename Kind::Pos>& pos, COPCBranchPos* root,
                       CBrowseElements& elements, Passes passes, Reached reached, Fill fill, AtLimit atLimit,
                       bool& limitReached)
{
    while (pos) {
        DWORD flags = 0;
        HRESULT hr = Kind::Flags(space, pos.Get(), &flags);
        if (FAILED(hr)) return hr;
        // A hidden child is stepped over and does not count towards the limit.
        if ((flags & 1) == 0) {
            LPWSTR name = nullptr, itemId = nullptr;
            hr = Kind::Name(space, pos.Get(), &name);
            if (SUCCEEDED(hr)) hr = Kind::ItemID(space, root, pos.Get(), &itemId);
            // The conversion takes over the task-allocator strings, so it comes before the test of
            // hr: a name already fetched would otherwise leak when the item ID fails.
            const std::u16string nameText = StringFromCoTaskMem(name), itemIdText = StringFromCoTaskMem(itemId);
            if (FAILED(hr)) return hr;
            if (passes(nameText, itemIdText)) {
                // The element joins the collection before it is complete. If a step below fails,
                // the collection's destructor frees what it holds.
                OPCBROWSEELEMENT& element = elements.Add();
                if (FAILED(hr = StringToCoTaskMem(nameText, &element.szName)) ||
                    FAILED(hr = StringToCoTaskMem(itemIdText, &element.szItemID)) ||
                    FAILED(hr = fill(element, pos.Get(), itemIdText)))
                    return hr;
            }
        }
        CPosition<typename Kind::Pos> following(&space);
        hr = Kind::Next(space, pos.Get(), &following);
        // "No further element" is not an error here: following stays empty, and the loop ends once
        // it has become pos.
        if (FAILED(hr) && hr != OPC_E_NOBUFFERING) return hr;
        // This releases the current child, so it has to come after the sibling was found from it.
        pos = std::move(following);
        // The limit is tested after stepping on, so atLimit gets the child to continue with. With
        // a limit of 2 and children A, B and C, it is called with C once B is listed.
        if (!reached()) continue;
        limitReached = true;
        return atLimit(pos.Get());
    }
    return S_OK;
}

} // namespace

// Lists branches first and leaves second, stopping at the element limit with a continuation point
// that says where to resume. Further elements are announced through that point alone;
// pbMoreElements stays FALSE. The caller's continuation string is replaced only when everything
// has succeeded.
STDMETHODIMP COPCAddressSpace::Browse(LPWSTR szItemID, LPWSTR* pszContinuationPoint, DWORD dwMaxElementsReturned,
                                      OPCBROWSEFILTER dwBrowseFilter, LPWSTR szElementNameFilter, LPWSTR szVendorFilter,
                                      BOOL bReturnAllProperties, BOOL bReturnPropertyValues, DWORD dwPropertyCount,
                                      DWORD* pdwPropertyIDs, BOOL* pbMoreElements, DWORD* pdwCount,
                                      OPCBROWSEELEMENT** ppBrowseElements)
{
    if (pbMoreElements) *pbMoreElements = FALSE;
    if (pdwCount) *pdwCount = 0;
    if (ppBrowseElements) *ppBrowseElements = nullptr;
    if (pbMoreElements == nullptr || pdwCount == nullptr || pszContinuationPoint == nullptr ||
        ppBrowseElements == nullptr)
        return E_INVALIDARG;
    if (!bReturnAllProperties && dwPropertyCount != 0 && pdwPropertyIDs == nullptr) return E_INVALIDARG;
    // An empty filter string means the same as none.
    const bool nameFilter = szElementNameFilter != nullptr && *szElementNameFilter != 0;
    const bool vendorFilter = szVendorFilter != nullptr && *szVendorFilter != 0;

    DWORD listed = 0;
    COPCBranchPos** list = nullptr;
    // A null item ID browses from the root, like an empty one. Whatever the parse failure was, the
    // client sees an unknown item ID.
    if (FAILED(ParseBranchPath(szItemID ? szItemID : u"", &listed, &list))) return OPC_E_UNKNOWNITEMID;
    // Declared ahead of the position holders below, so it is destroyed after them: child positions
    // refer to parents in this list and have to go first.
    struct CPathRelease {
        COPCAddressSpace* space;
        DWORD count;
        COPCBranchPos** list;
        ~CPathRelease() { space->ReleasePositionList(count, list); }
    } pathRelease{this, listed, list};
    // Item IDs are formed relative to the first entry, while children are taken from the last.
    // When the path has a single entry both are the same.
    COPCBranchPos* const root = list[0];
    COPCBranchPos* const browsed = list[listed - 1];
    // The path must end at a branch, not at a leaf shown as one.
    COPCBranchHandle* browsedHandle = nullptr;
    if (FAILED(GetBranchHandle(browsed, &browsedHandle))) return OPC_E_UNKNOWNITEMID;

    // A filter value other than the three known ones selects neither kind, and the call returns no
    // elements.
    const bool wantBranches = dwBrowseFilter == OPC_BROWSE_FILTER_ALL || dwBrowseFilter == OPC_BROWSE_FILTER_BRANCHES;
    const bool wantItems = dwBrowseFilter == OPC_BROWSE_FILTER_ALL || dwBrowseFilter == OPC_BROWSE_FILTER_ITEMS;
    std::u16string separator;
    HRESULT hr = GetLeafSeparator(separator);
    if (FAILED(hr)) return ClientResult(hr);

    // A continuation point is the name of the next element; a leaf's name
    // follows the leaf separator.
    const std::u16string continuation = *pszContinuationPoint ? *pszContinuationPoint : u"";
    // With separator ".", the point "Tank" resumes at branch Tank and ".Level" at leaf Level. The
    // separator is thus the only thing that tells a branch from a leaf of the same name.
    const bool leafContinuation = !continuation.empty() && continuation.starts_with(separator);
    const bool branchContinuation = !continuation.empty() && !leafContinuation;
    // A point of one kind cannot continue a listing restricted to the other. The code is returned
    // without ClientResult, because here it has its OPC meaning.
    if ((leafContinuation && dwBrowseFilter == OPC_BROWSE_FILTER_BRANCHES) ||
        (branchContinuation && dwBrowseFilter == OPC_BROWSE_FILTER_ITEMS))
        return OPC_E_INVALIDCONTINUATIONPOINT;
    const std::u16string continueAt = leafContinuation ? continuation.substr(separator.size()) : continuation;

    CBrowseElements elements;
    HRESULT result = S_OK;
    std::u16string next; // the continuation point to hand back; empty at the end
    bool limitReached = false;
    // A maximum of 0 means no limit.
    auto reached = [&] { return dwMaxElementsReturned != 0 && elements.Count() >= dwMaxElementsReturned; };
    // The name has to match with exactly S_OK, whereas a nonzero answer from MatchVendorFilter
    // removes the element. Filtered elements do not count towards the limit.
    auto passes = [&](const std::u16string& name, const std::u16string& itemId) {
        if (nameFilter && MatchName(name.c_str(), szElementNameFilter) != S_OK) return false;
        return !(vendorFilter && MatchVendorFilter(name.c_str(), szVendorFilter, itemId.c_str(), FALSE));
    };

    // A leaf continuation means that an earlier call finished the branches, so they are skipped.
    if (wantBranches && !leafContinuation) {
        CPosition<COPCBranchPos> pos(this);
        hr = branchContinuation ? FindChildBranchPos(browsed, continueAt.c_str(), &pos)
                                : GetFirstChildBranchPos(browsed, &pos);
        // No children, or a continuation name that is no longer found, leaves pos empty: no branch
        // is listed and the leaves still get their turn.
        if (FAILED(hr) && hr != OPC_E_NOBUFFERING && hr != OPC_E_UNKNOWNITEMID) return ClientResult(hr);
        auto fill = [&](OPCBROWSEELEMENT& element, COPCBranchPos* branch, const std::u16string&) {
            CPosition<COPCBranchPos> childBranch(this);
            CPosition<COPCLeafPos> childLeaf(this);
            // The first child leaf is looked up only if there is no child branch. The children's
            // flags are not consulted, so a hidden child also sets the flag.
            if (SUCCEEDED(GetFirstChildBranchPos(branch, &childBranch)) ||
                SUCCEEDED(GetFirstChildLeafPos(branch, &childLeaf)))
                element.dwFlagValue = OPC_BROWSE_HASCHILDREN;
            return S_OK;
        };
        // The next branch, or else the first leaf when items are wanted too.
        auto atLimit = [&](COPCBranchPos* following) {
            LPWSTR name = nullptr;
            if (following) {
                const HRESULT read = GetBranchName(following, &name);
                next = StringFromCoTaskMem(name);
                return read;
            }
            CPosition<COPCLeafPos> firstLeaf(this);
            // Without a leaf to go on with, next stays empty and the listing is complete, even
            // though the limit was reached.
            if (!wantItems || FAILED(GetFirstChildLeafPos(browsed, &firstLeaf))) return S_OK;
            const HRESULT read = GetLeafName(firstLeaf.Get(), &name);
            // The leading separator marks the point as a leaf's, so the next call goes straight to
            // the leaves.
            next = separator + StringFromCoTaskMem(name);
            return read;
        };
        hr = BrowseChildren<CBranchKind>(*this, pos, root, elements, passes, reached, fill, atLimit, limitReached);
        if (FAILED(hr)) return ClientResult(hr);
    }

    // When the branches used up the limit, the leaves wait for the next call. With a limit of 2
    // and exactly two branches, next already names the first leaf.
    if (wantItems && !limitReached) {
        CPosition<COPCLeafPos> leaf(this);
        hr = leafContinuation ? FindChildLeafPos(browsed, continueAt.c_str(), &leaf)
                              : GetFirstChildLeafPos(browsed, &leaf);
        if (FAILED(hr) && hr != OPC_E_NOBUFFERING && hr != OPC_E_UNKNOWNITEMID) return ClientResult(hr);
        auto fill = [&](OPCBROWSEELEMENT& element, COPCLeafPos* item, const std::u16string& itemId) {
            element.dwFlagValue = OPC_BROWSE_ISITEM;
            const HRESULT filled = FillItemProperties(*this, item, itemId, bReturnAllProperties, bReturnPropertyValues,
                                                      dwPropertyCount, pdwPropertyIDs, &element.ItemProperties);
            // A property failure marks the whole call S_FALSE but does not stop it, since S_FALSE
            // is not a failure code.
            if (filled == S_FALSE) result = S_FALSE;
            return filled;
        };
        auto atLimit = [&](COPCLeafPos* following) {
            if (following == nullptr) return S_OK;
            LPWSTR name = nullptr;
            const HRESULT read = GetLeafName(following, &name);
            if (SUCCEEDED(read)) next = separator + StringFromCoTaskMem(name);
            return read;
        };
        hr = BrowseChildren<CLeafKind>(*this, leaf, root, elements, passes, reached, fill, atLimit, limitReached);
        if (FAILED(hr)) return ClientResult(hr);
    }

    // At the end the client gets an empty continuation point, never its own
    // back: continuing with that would list the same elements again.
    LPWSTR handedBack = nullptr;
    // Both allocations are made before the client's continuation string is touched, so a failure
    // leaves it intact for another try.
    if (FAILED(hr = StringToCoTaskMem(next, &handedBack))) return hr;
    if (FAILED(hr = elements.Detach(pdwCount, ppBrowseElements))) {
        CoTaskMemFree(handedBack);
        return hr;
    }
    CoTaskMemFree(*pszContinuationPoint);
    *pszContinuationPoint = handedBack;
    return result;
}

// Handles each item on its own: resolve it, form its full item ID, fill its properties, release
// its positions. An item that cannot be resolved is reported in its own entry and the rest go on;
// a later failure ends the call.
STDMETHODIMP COPCAddressSpace::GetProperties(DWORD dwItemCount, LPWSTR* pszItemIDs, BOOL bReturnPropertyValues,
                                             DWORD dwPropertyCount, DWORD* pdwPropertyIDs,
                                             OPCITEMPROPERTIES** ppItemProperties)
{
    if (ppItemProperties) *ppItemProperties = nullptr;
    if (pszItemIDs == nullptr || ppItemProperties == nullptr || (dwPropertyCount != 0 && pdwPropertyIDs == nullptr) ||
        dwItemCount == 0)
        return E_INVALIDARG;
    CCoTaskArray<OPCITEMPROPERTIES> items(dwItemCount);
    if (!items) return CountOutOfMemory(E_OUTOFMEMORY);

    HRESULT result = S_OK;
    for (DWORD i = 0; i < dwItemCount; ++i) {
        DWORD listed = 0;
        COPCBranchPos** list = nullptr;
        CPosition<COPCLeafPos> leaf(this);
        HRESULT hr = ResolveItemID(pszItemIDs[i], &listed, &list, &leaf);
        if (FAILED(hr)) {
            items[i].hrErrorID = ClientResult(hr);
            result = S_FALSE;
            continue;
        }
        LPWSTR itemId = nullptr;
        // The properties' item IDs are built on the ID formed from the position, not on the text
        // the client sent.
        hr = GetLeafItemID(list[0], leaf.Get(), &itemId);
        const std::u16string itemIdText = StringFromCoTaskMem(itemId);
        // A property count of 0 asks for all properties of the item.
        if (SUCCEEDED(hr))
            hr = FillItemProperties(*this, leaf.Get(), itemIdText, dwPropertyCount == 0, bReturnPropertyValues,
                                    dwPropertyCount, pdwPropertyIDs, &items[i]);
        leaf.Reset();
        ReleasePositionList(listed, list);
        if (FAILED(hr)) {
            // The entries up to and including the current one may own memory; the array itself is
            // freed by its holder on return.
            for (DWORD j = 0; j <= i; ++j) ClearItemProperties(items[j]);
            return ClientResult(hr);
        }
        if (hr == S_FALSE) result = S_FALSE;
    }
    *ppItemProperties = items.Detach();
    return result;
}
