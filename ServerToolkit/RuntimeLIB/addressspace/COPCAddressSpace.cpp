/*
 * Supplies the base behaviour of an OPC address space: it walks a branch path or item ID from the
 * root, one name at a time, and builds tags for the leaves it finds. Each step splits a name off
 * the text, looks it up below the current position and adds the position reached to a list that
 * the caller then owns. The handle and syntax methods give plain defaults for a concrete address
 * space to replace. Tag creation uses the same walk, hands the leaf's position to the new tag and
 * releases the list.
 */
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCAddressSpace.h"

#include <cstdint>
#include <cstring>
#include <iterator>

#include "ServerToolkit/RuntimeLIB/addressspace/COPCBranchPos.h"
#include "ServerToolkit/RuntimeLIB/addressspace/COPCLeafPos.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentInternal.h"
#include "ServerToolkit/RuntimeLIB/scanner/public/COPCTag.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/addressspace/WildcardMatch.h"
#include "platform/com/oleaut/TaskMem.h"
#include "platform/opc/OpcError.h"

namespace {

constexpr char16_t kValidCharacters[] = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ _-()0123456789";

// Membership in a list of valid characters. A split asks it for every
// character of every name against the same long list, so the ASCII members
// of the last two lists seen on this thread are kept as bit tables, found
// again by the list's content; other characters are looked up in the list.
class CCharacterSet {
public:
    // The list is only viewed, so the caller's string must outlive this object. The bit table is
    // copied out of the cache entry, so a later list that takes over the entry does not disturb
    // objects made earlier.
    explicit CCharacterSet(std::u16string_view set) : m_set(set)
    {
        struct CEntry {
            std::u16string set;
            uint64_t ascii[2] = {0, 0};
            // Keeps an entry that was never filled from matching an empty list.
            bool used = false;
        };
        thread_local CEntry cache[2];
        thread_local unsigned replace = 0;
        CEntry* entry = nullptr;
        for (CEntry& cached : cache)
            if (cached.used && cached.set.size() == set.size() &&
                std::memcmp(cached.set.data(), set.data(), set.size() * sizeof(char16_t)) == 0)
                entry = &cached;
        if (entry == nullptr) {
            entry = &cache[replace];
            // Misses fill the two entries in turn, so a split that alternates between one list for
            // first characters and another for following ones finds both again.
            replace ^= 1;
            entry->set = set;
            entry->ascii[0] = entry->ascii[1] = 0;
            // The code's bits above the low six pick the word and the low six pick the bit: 'A' is
            // 65, so word 1, bit 1, and '-' is 45, so word 0, bit 45.
            for (char16_t c : set)
                if (c < 128) entry->ascii[c >> 6] |= uint64_t(1) << (c & 63);
            entry->used = true;
        }
        m_ascii[0] = entry->ascii[0];
        m_ascii[1] = entry->ascii[1];
    }
    bool Contains(char16_t c) const
    {
        if (c < 128) return (m_ascii[c >> 6] >> (c & 63)) & 1;
        return m_set.find(c) != std::u16string_view::npos;
    }

private:
    std::u16string_view m_set;
    uint64_t m_ascii[2];
};

} // namespace

COPCAddressSpace::COPCAddressSpace() = default;

COPCAddressSpace::~COPCAddressSpace()
{
    m_propertiesByName.clear();
    m_propertiesById.clear();
}

// ---- Name filters ----------------------------------------------------------------

STDMETHODIMP COPCAddressSpace::MatchFilter(LPCWSTR name, LPCWSTR filter)
{
    return MatchName(name, filter);
}

// A mismatch is S_FALSE, which is also a success code, so callers must compare with S_OK;
// SUCCEEDED would take every name as a match.
HRESULT COPCAddressSpace::MatchName(LPCWSTR name, LPCWSTR filter)
{
    return WildcardMatch(name, filter, m_caseSensitive) ? S_OK : S_FALSE;
}

BOOL COPCAddressSpace::MatchVendorFilter(LPCWSTR, LPCWSTR, LPCWSTR, BOOL)
{
    return 0;
}

// ---- Configuration and settings ----------------------------------------------------

STDMETHODIMP COPCAddressSpace::GetConfiguration(IOPCTKConfiguration** configuration)
{
    if (configuration == nullptr) return E_POINTER;
    return m_configuration.CopyTo(configuration);
}

// The detach hook runs while the old configuration is still held, the attach hook once the new one
// is stored. If the attach hook fails, its error is returned but the new configuration stays in
// place.
STDMETHODIMP COPCAddressSpace::SetConfiguration(IOPCTKConfiguration* configuration)
{
    if (configuration == nullptr) OnConfigurationDetached();
    m_configuration = configuration;
    return configuration ? OnConfigurationAttached() : S_OK;
}

STDMETHODIMP COPCAddressSpace::RefreshSettings()
{
    if (m_configuration == nullptr) return S_OK;
    CComPtr<IOPCComponentInternal> component;
    if (SUCCEEDED(m_configuration->GetComponent(&component)) && component) {
        // Read into a local that starts with the current value, so a failed call leaves the member
        // as it was. InitializeTag passes the member to each tag it sets up; tags that already
        // exist are not updated here.
        DWORD strictness = m_conversionStrictness;
        if (SUCCEEDED(component->GetConversionStrictness(&strictness))) m_conversionStrictness = strictness;
    }
    return S_OK;
}

STDMETHODIMP COPCAddressSpace::SetPropertyNodesVisible(BOOL visible)
{
    m_propertyNodesVisible = visible;
    return S_OK;
}

STDMETHODIMP COPCAddressSpace::QueryOrganization(DWORD* organization)
{
    return GetOrganization(organization);
}

HRESULT COPCAddressSpace::GetOrganization(DWORD* organization)
{
    if (organization == nullptr) return E_POINTER;
    *organization = OPC_NS_HIERARCHIAL;
    return S_OK;
}

// The constructor does not fill the property table; a failure to fill it is reported from here.
HRESULT COPCAddressSpace::Initialize()
{
    return FillPropertyTable();
}

// ---- Handle operations of a concrete address space -----------------------------------

HRESULT COPCAddressSpace::FindChildBranch(COPCBranchHandle*, LPCWSTR, COPCBranchHandle** child)
{
    ClearOut(child);
    return OPC_E_UNKNOWNITEMID;
}

HRESULT COPCAddressSpace::FindChildLeaf(COPCBranchHandle*, LPCWSTR, COPCLeafHandle** child)
{
    ClearOut(child);
    return OPC_E_UNKNOWNITEMID;
}

// The default answer is success with a null handle. Methods that take a branch handle must
// therefore accept null and not read it as a failure.
HRESULT COPCAddressSpace::GetRootBranchHandle(COPCBranchHandle** handle)
{
    return ClearOut(handle);
}

HRESULT COPCAddressSpace::GetNullPositionHandle(COPCBranchHandle** handle)
{
    return ClearOut(handle);
}

HRESULT COPCAddressSpace::GetBranchHandleName(COPCBranchHandle*, LPWSTR* name)
{
    if (name == nullptr) return E_POINTER;
    return StringToCoTaskMem(u"", name);
}

// By default the item ID is just the branch's own name; the first handle, the one the ID would be
// relative to, is not used.
HRESULT COPCAddressSpace::GetBranchHandleItemID(COPCBranchHandle*, COPCBranchHandle* branch, LPWSTR* itemId)
{
    return GetBranchHandleName(branch, itemId);
}

HRESULT COPCAddressSpace::GetBranchHandleFlags(COPCBranchHandle*, DWORD* flags)
{
    return ClearOut(flags);
}

HRESULT COPCAddressSpace::GetFirstChildBranch(COPCBranchHandle*, COPCBranchHandle** child)
{
    ClearOut(child);
    return OPC_E_NOBUFFERING;
}

HRESULT COPCAddressSpace::GetNextSiblingBranch(COPCBranchHandle*, COPCBranchHandle** next)
{
    ClearOut(next);
    return OPC_E_NOBUFFERING;
}

HRESULT COPCAddressSpace::ReleaseBranchHandle(COPCBranchHandle*)
{
    return S_OK;
}

// The copy is the same pointer with nothing counted, which works only because ReleaseBranchHandle
// does nothing. An address space that allocates or counts its handles has to replace both
// together; the same holds for the leaf handle pair.
HRESULT COPCAddressSpace::CopyBranchHandle(COPCBranchHandle* branch, COPCBranchHandle** copy)
{
    if (copy == nullptr) return E_POINTER;
    *copy = branch;
    return S_OK;
}

HRESULT COPCAddressSpace::GetDefaultLeafName(COPCBranchHandle*, LPWSTR* name)
{
    ClearOut(name);
    return E_NOTIMPL;
}

HRESULT COPCAddressSpace::GetLeafHandleName(COPCLeafHandle*, LPWSTR* name)
{
    if (name == nullptr) return E_POINTER;
    return StringToCoTaskMem(u"", name);
}

HRESULT COPCAddressSpace::GetLeafHandleItemID(COPCBranchHandle*, COPCLeafHandle* leaf, LPWSTR* itemId)
{
    return GetLeafHandleName(leaf, itemId);
}

HRESULT COPCAddressSpace::GetLeafHandleAccessRights(COPCLeafHandle*, DWORD* accessRights)
{
    if (accessRights == nullptr) return E_POINTER;
    *accessRights = OPC_READABLE | OPC_WRITEABLE;
    return S_OK;
}

HRESULT COPCAddressSpace::GetLeafHandleDataType(COPCLeafHandle*, DWORD, VARTYPE* type)
{
    if (type == nullptr) return E_POINTER;
    *type = VT_BSTR;
    return S_OK;
}

HRESULT COPCAddressSpace::GetLeafHandleFlagsHook(COPCLeafHandle*, DWORD* flags)
{
    ClearOut(flags);
    return E_NOTIMPL;
}

// The hook is asked first. Only E_NOTIMPL means that it has no answer and lets the default of 2
// through; any other result, failures included, goes back to the caller unchanged.
HRESULT COPCAddressSpace::GetLeafHandleFlags(COPCLeafHandle* leaf, DWORD, DWORD* flags)
{
    if (flags == nullptr) return E_POINTER;
    const HRESULT hr = GetLeafHandleFlagsHook(leaf, flags);
    if (hr != E_NOTIMPL) return hr;
    *flags = 2;
    return S_OK;
}

HRESULT COPCAddressSpace::GetLeafHandleScanRate(COPCLeafHandle*, FLOAT* rate)
{
    if (rate == nullptr) return E_POINTER;
    *rate = kMinimumUpdateRate;
    return S_OK;
}

HRESULT COPCAddressSpace::GetFirstChildLeaf(COPCBranchHandle*, COPCLeafHandle** child)
{
    ClearOut(child);
    return OPC_E_NOBUFFERING;
}

HRESULT COPCAddressSpace::GetNextSiblingLeaf(COPCLeafHandle*, COPCLeafHandle** next)
{
    ClearOut(next);
    return OPC_E_NOBUFFERING;
}

HRESULT COPCAddressSpace::ReleaseLeafHandle(COPCLeafHandle*)
{
    return S_OK;
}

HRESULT COPCAddressSpace::CopyLeafHandle(COPCLeafHandle* leaf, COPCLeafHandle** copy)
{
    if (copy == nullptr) return E_POINTER;
    *copy = leaf;
    return S_OK;
}

// CreateTagByItemID calls this once a tag has taken over the leaf. Nothing needs doing here; it
// matters to an address space whose leaf handles refer to their parent handles.
void COPCAddressSpace::ForgetLeafHandlePath(COPCLeafHandle*) {}

// Takes all the remaining text as one name, so with this default "Tank1.Level" is looked up as a
// single branch. It does not fail, so ParseBranchName goes on to SplitBranchName only where an
// address space replaces this with a split that can.
HRESULT COPCAddressSpace::SplitBranchNameByNode(COPCBranchHandle*, std::u16string_view text, std::u16string& name,
                                                std::u16string_view& rest)
{
    name = text;
    rest = {};
    return S_OK;
}

HRESULT COPCAddressSpace::SplitLeafNameByNode(COPCBranchHandle*, std::u16string_view text, std::u16string& name,
                                              std::u16string_view& rest)
{
    name = text;
    rest = {};
    return S_OK;
}

// A missing position or a true branch is asked through its branch handle. A position that is not a
// branch, a leaf that has children of its own, goes to GetLeafBranchDefaultLeafName. The name is
// cleared first, so it is null if no default exists.
HRESULT COPCAddressSpace::GetPosDefaultLeafName(COPCBranchPos* position, LPWSTR* name)
{
    if (ClearOut(name) != S_OK) return E_POINTER;
    if (position == nullptr || position->m_isBranch)
        return GetDefaultLeafName(position ? position->m_branchHandle : nullptr, name);
    return GetLeafBranchDefaultLeafName(position, name);
}

HRESULT COPCAddressSpace::GetLeafBranchDefaultLeafName(COPCBranchPos*, LPWSTR* name)
{
    ClearOut(name);
    return E_NOTIMPL;
}

// ---- Item-ID syntax ----------------------------------------------------------------

HRESULT COPCAddressSpace::GetBranchNamePrefix(std::u16string& text)
{
    text.clear();
    return S_OK;
}
HRESULT COPCAddressSpace::GetBranchNameSuffix(std::u16string& text)
{
    text.clear();
    return S_OK;
}
HRESULT COPCAddressSpace::GetLeafNamePrefix(std::u16string& text)
{
    text.clear();
    return S_OK;
}
HRESULT COPCAddressSpace::GetLeafNameSuffix(std::u16string& text)
{
    text.clear();
    return S_OK;
}
HRESULT COPCAddressSpace::GetBranchSeparator(std::u16string& text)
{
    return GetDefaultSeparator(text);
}
HRESULT COPCAddressSpace::GetLeafSeparator(std::u16string& text)
{
    return GetDefaultSeparator(text);
}

HRESULT COPCAddressSpace::GetDefaultSeparator(std::u16string& text)
{
    text = u".";
    return S_OK;
}

HRESULT COPCAddressSpace::GetValidBranchCharacters(std::u16string& text)
{
    // The array's size counts the terminating null, which must not become a valid character, hence
    // the minus one.
    text.assign(kValidCharacters, std::size(kValidCharacters) - 1);
    return S_OK;
}

HRESULT COPCAddressSpace::GetValidLeafCharacters(std::u16string& text)
{
    text.assign(kValidCharacters, std::size(kValidCharacters) - 1);
    return S_OK;
}

// In these four methods first characters come from the branch list and following characters from
// the leaf list, for branch and leaf names alike. Replacing GetValidBranchCharacters therefore
// also changes how a leaf name may start.
HRESULT COPCAddressSpace::GetValidBranchFirstCharacters(std::u16string& text)
{
    return GetValidBranchCharacters(text);
}
HRESULT COPCAddressSpace::GetValidBranchFollowingCharacters(std::u16string& text)
{
    return GetValidLeafCharacters(text);
}
HRESULT COPCAddressSpace::GetValidLeafFirstCharacters(std::u16string& text)
{
    return GetValidBranchCharacters(text);
}
HRESULT COPCAddressSpace::GetValidLeafFollowingCharacters(std::u16string& text)
{
    return GetValidLeafCharacters(text);
}

BOOL COPCAddressSpace::IsInvalidName(std::u16string_view name, std::u16string_view first, std::u16string_view following,
                                     DWORD)
{
    // The empty test must come first, since front() needs at least one character.
    if (name.empty() || first.find(name.front()) == std::u16string_view::npos) return 1;
    for (char16_t c : name.substr(1))
        if (following.find(c) == std::u16string_view::npos) return 1;
    return 0;
}

// Cuts one name off the front of the text. The name is a copy, but the rest is a view into the
// caller's text, which must stay alive while it is used. With prefix ".", no suffix and the
// default characters, ".Tank1.Level" gives the name "Tank1" and the rest ".Level". The name and
// rest are filled even when the name turns out to be invalid, so only the result tells whether
// they can be used.
HRESULT COPCAddressSpace::SplitName(std::u16string_view text, std::u16string_view prefix, std::u16string_view first,
                                    std::u16string_view following, std::u16string_view suffix, BOOL,
                                    std::u16string& name, std::u16string_view& rest)
{
    name.clear();
    rest = {};
    // Text shorter than the prefix also ends here, so the substr below cannot go past the end.
    if (text.substr(0, prefix.size()) != prefix) return E_FAIL;
    const std::u16string_view afterPrefix = text.substr(prefix.size());
    if (!suffix.empty()) {
        // With a suffix the name ends at the suffix's first occurrence, and only then are its
        // characters checked. With prefix ".[" and suffix "]", ".[Tank 1].Level" gives "Tank 1"
        // and ".Level". A name can therefore not contain its own suffix.
        const size_t end = afterPrefix.find(suffix);
        if (end == std::u16string_view::npos) return OPC_E_INVALIDITEMID;
        name = afterPrefix.substr(0, end);
        rest = afterPrefix.substr(end + suffix.size());
        return IsInvalidName(name, first, following, 0) ? OPC_E_INVALIDITEMID : S_OK;
    }
    // The longest run of valid characters; every one added keeps the name
    // valid, so only the new character needs checking.
    size_t length = 0;
    // The first character has its own list, so a name may be barred from starting with a character
    // that is allowed later on. If it fails, the length stays 0 and the split is refused.
    if (!afterPrefix.empty() && CCharacterSet(first).Contains(afterPrefix[0])) {
        const CCharacterSet allowed(following);
        for (length = 1; length < afterPrefix.size() && allowed.Contains(afterPrefix[length]);) ++length;
    }
    name = afterPrefix.substr(0, length);
    rest = afterPrefix.substr(length);
    return length != 0 ? S_OK : OPC_E_INVALIDITEMID;
}

size_t COPCAddressSpace::DefaultNameLength(std::u16string_view text)
{
    // Built once and then shared by all threads. That works because the object holds its own bits
    // and views a constant array, not the cache of the thread that built it.
    static const CCharacterSet valid(kValidCharacters);
    size_t length = 0;
    while (length < text.size() && valid.Contains(text[length])) ++length;
    return length;
}

// Collects the syntax piece by piece and stops at the first failure, before any text is split.
HRESULT COPCAddressSpace::SplitBranchName(COPCBranchPos*, std::u16string_view text, std::u16string& name,
                                          std::u16string_view& rest)
{
    std::u16string separator, prefix, first, following, suffix;
    HRESULT hr = GetBranchSeparator(separator);
    if (SUCCEEDED(hr)) hr = GetBranchNamePrefix(prefix);
    if (SUCCEEDED(hr)) hr = GetValidBranchFirstCharacters(first);
    if (SUCCEEDED(hr)) hr = GetValidBranchFollowingCharacters(following);
    if (SUCCEEDED(hr)) hr = GetBranchNameSuffix(suffix);
    if (FAILED(hr)) return hr;
    // The separator counts as part of the prefix, so the text must begin with it: by default
    // ".Tank1" is accepted and "Tank1" gives E_FAIL. The joined string is a temporary that lasts
    // until the call returns, which is enough because the name is copied and the rest views the
    // text.
    return SplitName(text, separator + prefix, first, following, suffix, TRUE, name, rest);
}

HRESULT COPCAddressSpace::SplitLeafName(COPCBranchPos*, std::u16string_view text, std::u16string& name,
                                        std::u16string_view& rest)
{
    std::u16string separator, prefix, first, following, suffix;
    HRESULT hr = GetLeafSeparator(separator);
    if (SUCCEEDED(hr)) hr = GetLeafNamePrefix(prefix);
    if (SUCCEEDED(hr)) hr = GetValidLeafFirstCharacters(first);
    if (SUCCEEDED(hr)) hr = GetValidLeafFollowingCharacters(following);
    if (SUCCEEDED(hr)) hr = GetLeafNameSuffix(suffix);
    if (FAILED(hr)) return hr;
    return SplitName(text, separator + prefix, first, following, suffix, FALSE, name, rest);
}

// The node's own split goes first, and the general syntax is tried only if that fails. A position
// without a branch handle cannot have child branches, so it is refused at once.
HRESULT COPCAddressSpace::ParseBranchName(COPCBranchPos* position, std::u16string_view text, std::u16string& name,
                                          std::u16string_view& rest)
{
    COPCBranchHandle* handle = nullptr;
    if (FAILED(GetBranchHandle(position, &handle))) return OPC_E_INVALIDITEMID;
    const HRESULT hr = SplitBranchNameByNode(handle, text, name, rest);
    if (SUCCEEDED(hr)) return hr;
    return SplitBranchName(position, text, name, rest);
}

// Unlike for branches, the node's answer is final here, even when it is a failure. The general
// syntax serves only positions that have no branch handle.
HRESULT COPCAddressSpace::ParseLeafName(COPCBranchPos* position, std::u16string_view text, std::u16string& name,
                                        std::u16string_view& rest)
{
    COPCBranchHandle* handle = nullptr;
    if (SUCCEEDED(GetBranchHandle(position, &handle))) return SplitLeafNameByNode(handle, text, name, rest);
    return SplitLeafName(position, text, name, rest);
}

// ---- Resolving paths and item IDs ------------------------------------------------------

STDMETHODIMP COPCAddressSpace::ResolveBranchPath(LPCWSTR path, DWORD* count, COPCBranchPos*** positions)
{
    return ParseBranchPath(path, count, positions);
}

STDMETHODIMP COPCAddressSpace::ResolveItemID(LPCWSTR itemId, DWORD* count, COPCBranchPos*** positions,
                                             COPCLeafPos** leaf)
{
    return ParseItemID(itemId, count, positions, leaf);
}

// Returns the positions from the root down to the named branch, so a path of two names lists three
// positions, and a null or empty path lists the root alone. On success the caller owns the list
// and frees it with ReleasePositionList; on failure the count is 0 and the list null.
HRESULT COPCAddressSpace::ParseBranchPath(LPCWSTR path, DWORD* count, COPCBranchPos*** list)
{
    if (count == nullptr || list == nullptr) return E_POINTER;
    *count = 0;
    *list = nullptr;
    COPCBranchPos* position = nullptr;
    HRESULT hr = GetRootBranchPos(&position);
    if (FAILED(hr)) return hr;
    DWORD listed = 0;
    COPCBranchPos** positions = nullptr;
    std::u16string_view rest = path ? path : u"";
    for (;;) {
        hr = AppendPosition(&listed, &positions, position);
        // A position belongs to the list only once it has been appended. If that fails it is still
        // held here and has to be released on its own, apart from the list.
        if (FAILED(hr)) {
            ReleaseBranchPos(position);
            break;
        }
        if (rest.empty()) {
            *count = listed;
            *list = positions;
            return S_OK;
        }
        std::u16string name;
        std::u16string_view after;
        hr = ParseBranchName(position, rest, name, after);
        // The old position can be overwritten because the list already holds it and will release
        // it. The new one is appended at the top of the loop, before its children are looked up.
        if (SUCCEEDED(hr)) hr = FindBranchPos(position, name.c_str(), &position);
        if (FAILED(hr)) break;
        rest = after;
    }
    ReleasePositionList(listed, positions);
    return hr;
}

// Walks like ParseBranchPath, but at every position first tries to end the walk with a leaf. On
// success the caller owns both the list, whose last entry is the position the leaf was found
// under, and the leaf. An empty item ID is refused, whereas an empty branch path means the root.
HRESULT COPCAddressSpace::ParseItemID(LPCWSTR itemId, DWORD* count, COPCBranchPos*** list, COPCLeafPos** leaf)
{
    if (count == nullptr || list == nullptr || leaf == nullptr) return E_POINTER;
    *count = 0;
    *list = nullptr;
    *leaf = nullptr;
    if (itemId == nullptr || *itemId == 0) return OPC_E_INVALIDITEMID;
    COPCBranchPos* position = nullptr;
    HRESULT hr = GetRootBranchPos(&position);
    if (FAILED(hr)) return hr;
    DWORD listed = 0;
    COPCBranchPos** positions = nullptr;
    std::u16string_view rest = itemId;
    for (;;) {
        hr = AppendPosition(&listed, &positions, position);
        if (FAILED(hr)) {
            ReleaseBranchPos(position);
            break;
        }
        std::u16string name;
        std::u16string_view after;
        // The text may end on a branch; the ID then stands for that branch's default leaf, if it
        // has one.
        if (rest.empty()) {
            LPWSTR defaultName = nullptr;
            if (SUCCEEDED(GetPosDefaultLeafName(position, &defaultName)) &&
                SUCCEEDED(FindLeafPos(position, StringFromCoTaskMem(defaultName).c_str(), leaf)))
                break;
        }
        // A leaf counts only if its name uses up all the text. While text is left over, the next
        // name must be a branch, so for a branch followed by a leaf the first round takes the
        // branch and the second the leaf. The try writes to name and after but not to rest, so the
        // branch parse below starts from the same text.
        if (SUCCEEDED(ParseLeafName(position, rest, name, after)) && after.empty() &&
            SUCCEEDED(FindLeafPos(position, name.c_str(), leaf)))
            break;
        hr = ParseBranchName(position, rest, name, after);
        if (SUCCEEDED(hr)) hr = FindBranchPos(position, name.c_str(), &position);
        if (FAILED(hr)) {
            // Whatever stopped the branch step, the caller sees an invalid item ID. Only failures
            // to get the root or to append a position keep their own codes.
            hr = OPC_E_INVALIDITEMID;
            break;
        }
        rest = after;
    }
    // Without a leaf the walk is undone here, so a caller that gets a failure has nothing to
    // release.
    if (*leaf == nullptr) {
        ReleasePositionList(listed, positions);
        return hr;
    }
    *count = listed;
    *list = positions;
    return S_OK;
}

// Turns an item ID into the ID of a real leaf and a property number. A leaf's own ID gives
// property 0; the ID of a property node gives the leaf above it and that property's number.
STDMETHODIMP COPCAddressSpace::NormalizeItemID(LPCWSTR itemId, LPWSTR* leafItemId, DWORD* propertyId)
{
    if (leafItemId == nullptr || propertyId == nullptr) return E_POINTER;
    *leafItemId = nullptr;
    *propertyId = 0;
    DWORD count = 0;
    COPCBranchPos** list = nullptr;
    COPCLeafPos* leaf = nullptr;
    HRESULT hr = ParseItemID(itemId, &count, &list, &leaf);
    if (FAILED(hr)) return hr;
    // The handle is borrowed from the leaf or from its parent position, so both the leaf and the
    // list must be kept until the item ID has been built.
    COPCLeafHandle* leafHandle = leaf->m_isLeaf ? leaf->m_leafHandle : leaf->m_parent->m_leafHandle;
    const DWORD id = leaf->m_isLeaf ? 0 : leaf->m_propertyId;
    COPCBranchHandle* root = nullptr;
    hr = GetRootBranchHandle(&root);
    if (SUCCEEDED(hr)) {
        hr = GetLeafHandleItemID(root, leafHandle, leafItemId);
        ReleaseBranchHandle(root);
    }
    ReleaseLeafPos(leaf);
    ReleasePositionList(count, list);
    if (SUCCEEDED(hr)) *propertyId = id;
    return hr;
}

// ---- Tag creation ------------------------------------------------------------------

STDMETHODIMP COPCAddressSpace::CreateTagForItemID(IOPCTKScanner* scanner, LPCWSTR accessPath, LPCWSTR itemId,
                                                  IOPCTKTag** tag)
{
    // Null strings become empty ones, so the tag's setters get real strings. An empty item ID is
    // then turned down by ParseItemID.
    return CreateTagByItemID(scanner, accessPath ? accessPath : u"", itemId ? itemId : u"", tag);
}

HRESULT COPCAddressSpace::CreateTagByItemID(IOPCTKScanner* scanner, LPCWSTR accessPath, LPCWSTR itemId, IOPCTKTag** tag)
{
    if (tag == nullptr) return E_POINTER;
    *tag = nullptr;
    DWORD count = 0;
    COPCBranchPos** list = nullptr;
    COPCLeafPos* leaf = nullptr;
    HRESULT hr = ParseItemID(itemId, &count, &list, &leaf);
    if (FAILED(hr)) return hr;
    // Kept apart from the result because setting up the tag can still fail after the tag has taken
    // the leaf. Releasing the leaf on every failure would then release it twice.
    bool handedOver = false;
    hr = CreateTagAtPositions(scanner, accessPath, itemId, count, list, leaf, tag, &handedOver);
    // The tag keeps the leaf's position alone: once it is made, the leaf
    // names no parent and its handle no parent handle, and the path's
    // positions go with their handles, so a device's path is kept once, not
    // once per tag. The tag answers its item ID itself.
    if (handedOver && SUCCEEDED(hr)) {
        // This must wait until the tag's Initialize has run, as that call still gets the full list
        // and a leaf that knows its parent.
        leaf->m_parent = nullptr;
        ForgetLeafHandlePath(leaf->m_leafHandle);
    }
    if (!handedOver) ReleaseLeafPos(leaf);
    // The list is released on success and failure alike; only the leaf can change owner.
    ReleasePositionList(count, list);
    return hr;
}

// Makes the tag first and initializes it second. If Initialize fails, the tag is released and
// cleared, but positionsHandedOver stays true, so the caller does not release a leaf that was
// given to the tag.
HRESULT COPCAddressSpace::CreateTagAtPositions(IOPCTKScanner* scanner, LPCWSTR accessPath, LPCWSTR itemId, DWORD count,
                                               COPCBranchPos** list, COPCLeafPos* leaf, IOPCTKTag** tag,
                                               bool* positionsHandedOver)
{
    HRESULT hr = CreateTagForLeafPos(scanner, accessPath, itemId, count, list, leaf, tag, positionsHandedOver);
    if (FAILED(hr)) return hr;
    hr = (*tag)->Initialize(this, count, list, leaf);
    if (FAILED(hr)) {
        (*tag)->Release();
        *tag = nullptr;
    }
    return hr;
}

HRESULT COPCAddressSpace::CreateTagForLeafPos(IOPCTKScanner* scanner, LPCWSTR accessPath, LPCWSTR itemId, DWORD count,
                                              COPCBranchPos** list, COPCLeafPos* leaf, IOPCTKTag** tag,
                                              bool* positionsHandedOver)
{
    if (tag == nullptr || positionsHandedOver == nullptr) return E_POINTER;
    *tag = nullptr;
    *positionsHandedOver = false;
    DWORD flags = 0;
    HRESULT hr = GetLeafFlags(leaf, 2, &flags);
    if (FAILED(hr)) return hr;
    // Tags are made for real leaves only. The ID of a property node resolves in ParseItemID but
    // ends here with E_FAIL; NormalizeItemID is what splits such an ID into leaf and property.
    if ((flags & 2) == 0 || !leaf->m_isLeaf) return E_FAIL;
    // Holds the new tag until every step has succeeded, so each early return releases it and the
    // caller's pointer stays null.
    CComPtr<IOPCTKTag> made;
    hr = CreateLeafTag(count, list, leaf, &made);
    if (FAILED(hr)) return hr;
    hr = InitializeTag(made, scanner, accessPath, itemId, count, list, leaf, positionsHandedOver);
    if (FAILED(hr)) return hr;
    *tag = made.Detach();
    return hr;
}

// Ownership of the leaf changes at SetPositions. A failure up to and including that call leaves
// the leaf with the caller; the flag is set straight after it, before the last setter, so a
// failure there is reported with the leaf already handed over.
HRESULT COPCAddressSpace::InitializeTag(IOPCTKTag* tag, IOPCTKScanner* scanner, LPCWSTR accessPath, LPCWSTR itemId,
                                        DWORD count, COPCBranchPos** list, COPCLeafPos* leaf, bool* positionsHandedOver)
{
    HRESULT hr = tag->SetScanner(scanner);
    if (SUCCEEDED(hr)) hr = tag->SetItemID(itemId);
    if (SUCCEEDED(hr)) hr = tag->SetAccessPath(accessPath);
    if (FAILED(hr)) return hr;
    hr = tag->SetPositions(this, count, list, leaf);
    if (FAILED(hr)) return hr;
    *positionsHandedOver = true;
    return tag->SetConversionStrictness(m_conversionStrictness);
}

HRESULT COPCAddressSpace::CreateTag(IOPCTKTag** tag)
{
    if (HRESULT hr = ClearOut(tag); FAILED(hr)) return hr;
    CComObject<COPCTag>* object = nullptr;
    HRESULT hr = CountOutOfMemory(CComObject<COPCTag>::CreateInstance(&object));
    if (FAILED(hr)) return hr;
    // CreateInstance returns an object with a reference count of zero. This pointer takes the
    // first reference and QueryInterface adds the caller's, so one is left on return; if
    // QueryInterface fails, the object is deleted when the pointer goes.
    CComPtr<IUnknown> made(object->GetUnknown());
    return made->QueryInterface(IID_IOPCTKTag, reinterpret_cast<void**>(tag));
}

// Gets the path and the leaf so that an address space can choose the kind of tag by them; the
// default ignores both and makes a plain COPCTag.
HRESULT COPCAddressSpace::CreateLeafTag(DWORD, COPCBranchPos**, COPCLeafPos*, IOPCTKTag** tag)
{
    return CreateTag(tag);
}
