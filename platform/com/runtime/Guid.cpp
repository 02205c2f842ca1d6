// GUID text, ProgIDs, random GUIDs and the COM clock.
#include <sys/random.h>

#include <cerrno>
#include <cstdio>

#include "platform/com/ObjBase.h"
#include "platform/com/runtime/RegKey.h"
#include "platform/win/WinString.h"
#include "platform/win/WinTime.h"

namespace {

// Returns 0 to 15, or -1 for anything else. The terminating zero also gives -1, so ReadHex stops
// there and does not run past the end of a short text.
int HexDigit(OLECHAR c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Reads `digits` hex digits at text[pos].
bool ReadHex(LPCOLESTR text, size_t pos, int digits, uint32_t& value)
{
    // Each digit shifts the earlier ones up by four bits: "1F" gives 0x1, then 0x1F. The value
    // holds 32 bits, so digits must be at most 8.
    value = 0;
    for (int i = 0; i < digits; ++i) {
        int d = HexDigit(text[pos + i]);
        if (d < 0) return false;
        value = (value << 4) | uint32_t(d);
    }
    return true;
}

// Exactly "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", either letter case.
bool ParseBracedGuid(LPCOLESTR text, GUID& guid)
{
    // The length check comes first because the fixed positions read below are valid only in a text
    // of 38 characters. The fields are filled as they are read, so a false return can leave guid
    // half written; callers reset it.
    if (win::StrLen(text) != 38 || text[0] != u'{' || text[37] != u'}') return false;
    if (text[9] != u'-' || text[14] != u'-' || text[19] != u'-' || text[24] != u'-') return false;
    uint32_t v = 0;
    if (!ReadHex(text, 1, 8, v)) return false;
    guid.Data1 = v;
    if (!ReadHex(text, 10, 4, v)) return false;
    guid.Data2 = WORD(v);
    if (!ReadHex(text, 15, 4, v)) return false;
    guid.Data3 = WORD(v);
    // Offsets of the eight Data4 bytes, two digits each: 20 and 22 are the fourth group, 24 is the
    // dash, 25 to 35 the last group.
    static constexpr size_t kBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(text, kBytePos[i], 2, v)) return false;
        guid.Data4[i] = BYTE(v);
    }
    return true;
}

HRESULT CopyToTaskMem(const std::u16string& text, LPOLESTR* out)
{
    // One more character for the terminator. The block belongs to the caller, who frees it with
    // CoTaskMemFree; on failure *out is left as the caller set it.
    auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (p == nullptr) return E_OUTOFMEMORY;
    std::memcpy(p, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
    *out = p;
    return S_OK;
}

} // namespace

STDAPI_(int) StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax)
{
    // 38 characters and the terminator need 39. A smaller buffer gets nothing written and the
    // answer 0, not a cut text.
    if (lpsz == nullptr || cchMax < 39) return 0;
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(rguid.Data1),
                  unsigned(rguid.Data2), unsigned(rguid.Data3), rguid.Data4[0], rguid.Data4[1], rguid.Data4[2],
                  rguid.Data4[3], rguid.Data4[4], rguid.Data4[5], rguid.Data4[6], rguid.Data4[7]);
    // The text is plain ASCII, so widening each char is enough; the 39th one copied is the
    // terminator.
    for (int i = 0; i < 39; ++i) lpsz[i] = OLECHAR(text[i]);
    return 39;
}

STDAPI StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz)
{
    // The result is nulled before the allocation, so a caller that ignores E_OUTOFMEMORY still
    // holds a null pointer.
    if (lplpsz == nullptr) return E_INVALIDARG;
    *lplpsz = nullptr;
    return CopyToTaskMem(com::GuidText(rclsid), lplpsz);
}

STDAPI StringFromIID(REFIID rclsid, LPOLESTR* lplpsz)
{
    return StringFromCLSID(rclsid, lplpsz);
}

STDAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid)
{
    // Text that begins with a brace must be a GUID; any other text is looked up as a ProgID. Null
    // text counts as the null CLSID and succeeds.
    if (pclsid == nullptr) return E_INVALIDARG;
    *pclsid = CLSID_NULL;
    if (lpsz == nullptr) return S_OK;
    if (lpsz[0] == u'{') {
        if (ParseBracedGuid(lpsz, *pclsid)) return S_OK;
        *pclsid = CLSID_NULL;
        return CO_E_CLASSSTRING;
    }
    // The reasons CLSIDFromProgID may give are folded into one error code.
    return SUCCEEDED(CLSIDFromProgID(lpsz, pclsid)) ? S_OK : CO_E_CLASSSTRING;
}

STDAPI IIDFromString(LPCOLESTR lpsz, LPIID lpiid)
{
    // Unlike CLSIDFromString this has no ProgID lookup, and malformed text gives E_INVALIDARG
    // instead of CO_E_CLASSSTRING.
    if (lpiid == nullptr) return E_INVALIDARG;
    *lpiid = IID_NULL;
    if (lpsz == nullptr) return S_OK;
    if (ParseBracedGuid(lpsz, *lpiid)) return S_OK;
    *lpiid = IID_NULL;
    return E_INVALIDARG;
}

STDAPI CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid)
{
    if (lpclsid == nullptr || lpszProgID == nullptr) return E_INVALIDARG;
    *lpclsid = CLSID_NULL;
    if (lpszProgID[0] == 0) return CO_E_CLASSSTRING;
    // Follow CurVer (a version-independent ProgID names the current one),
    // a bounded number of times so that a loop in the registry ends.
    std::u16string progId = lpszProgID;
    std::u16string clsidText;
    bool found = false;
    // The last CLSID found on the way wins. With App (CurVer App.2) and App.2 both holding a
    // CLSID, the second replaces the first; if App.2 has none, App's stays. Two names that point
    // at each other end after eight reads.
    for (int hop = 0; hop < 8; ++hop) {
        std::u16string text;
        if (com::ReadClassesRootString(progId + u"\\CLSID", text) == ERROR_SUCCESS) {
            clsidText = text;
            found = true;
        } else if (hop == 0) {
            // The starting ProgID may lack a CLSID as long as its key exists, since it can still
            // lead on through CurVer.
            CRegKey key;
            if (key.Open(HKEY_CLASSES_ROOT, progId, KEY_READ) != ERROR_SUCCESS) return CO_E_CLASSSTRING;
        }
        std::u16string curVer;
        if (com::ReadClassesRootString(progId + u"\\CurVer", curVer) != ERROR_SUCCESS || curVer.empty() ||
            win::EqualNoCase(curVer, progId))
            break;
        progId = curVer;
    }
    // A chain of existing names without a single CLSID ends here.
    if (!found) return CO_E_CLASSSTRING;
    if (!ParseBracedGuid(clsidText.c_str(), *lpclsid)) {
        *lpclsid = CLSID_NULL;
        return CO_E_CLASSSTRING;
    }
    return S_OK;
}

STDAPI ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID)
{
    if (lplpszProgID == nullptr) return E_INVALIDARG;
    *lplpszProgID = nullptr;
    std::u16string progId;
    // A missing class, a missing ProgID key and an empty ProgID all give the same answer.
    if (com::ReadClassesRootString(u"CLSID\\" + com::GuidText(clsid) + u"\\ProgID", progId) != ERROR_SUCCESS ||
        progId.empty())
        return REGDB_E_CLASSNOTREG;
    return CopyToTaskMem(progId, lplpszProgID);
}

STDAPI CoCreateGuid(GUID* pguid)
{
    if (pguid == nullptr) return E_INVALIDARG;
    BYTE bytes[16];
    size_t got = 0;
    // getrandom can be interrupted by a signal or deliver fewer bytes than asked, so the loop goes
    // on from the bytes it already has.
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return E_FAIL;
        got += size_t(n);
    }
    std::memcpy(pguid, bytes, sizeof bytes);
    // Keeps 12 random bits and sets the top digit: 0xABCD becomes 0x4BCD. The line below keeps six
    // bits in the same way, so 0xFF becomes 0xBF.
    pguid->Data3 = WORD((pguid->Data3 & 0x0FFF) | 0x4000);   // version 4: random
    pguid->Data4[0] = BYTE((pguid->Data4[0] & 0x3F) | 0x80); // variant 1
    return S_OK;
}

STDAPI CoFileTimeNow(FILETIME* lpFileTime)
{
    if (lpFileTime == nullptr) return E_INVALIDARG;
    GetSystemTimeAsFileTime(lpFileTime);
    return S_OK;
}
