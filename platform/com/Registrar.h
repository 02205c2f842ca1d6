// Registrar scripts and type-library registration.
//
// A registrar script describes registry keys in the text form of the ATL
// registrar:
//
//   HKCR
//   {
//       Veltrix.Sample.1 = s 'Sample' { CLSID = s '{...}' }
//       NoRemove CLSID
//       {
//           ForceRemove {...} = s 'Sample'
//           {
//               InprocServer32 = s '%MODULE%' { val ThreadingModel = s 'Free' }
//           }
//       }
//   }
//
// Roots: HKCR, HKCU, HKLM (or their full names). A key is a bare or quoted
// name, optionally "= type 'data'" for its default value and a { body } of
// subkeys and "val Name = type 'data'" values. Types: s (REG_SZ), e
// (REG_EXPAND_SZ), d (REG_DWORD, decimal or 0x hex), b (REG_BINARY, hex
// digit pairs). In quoted text '' is a quote. %NAME% is replaced by the
// replaceable value NAME (names ignore case) and %% by %.
//
// Registering creates the keys and values; ForceRemove deletes the key's old
// tree first and Delete deletes the key instead of creating it.
// Unregistering deletes the script's named values, ForceRemove keys with
// everything below them, and other keys unless something not in the script
// remains below them; NoRemove keys are never deleted, only descended into.
// A script is read whole before the registry is touched: a syntax error
// changes nothing. A failed registration removes what it wrote.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/win/ComErrors.h"
#include "platform/com/oleaut/Unknwn.h"

// Applies registrar scripts with a set of replaceable values. Not shared
// between threads.
class CRegObject {
public:
    // Adds or replaces the value of %key%.
    HRESULT AddReplacement(LPCOLESTR key, LPCOLESTR item);
    HRESULT ClearReplacements();
    // DISP_E_EXCEPTION for a script that does not parse or names an unknown
    // replaceable value; a registry failure as HRESULT_FROM_WIN32.
    HRESULT StringRegister(LPCOLESTR script);
    HRESULT StringUnregister(LPCOLESTR script);

private:
    HRESULT Apply(LPCOLESTR script, bool bRegister);
    std::vector<std::pair<std::u16string, std::u16string>> m_replacements;
};

// Doubles every single quote, so that text can stand inside a quoted
// script string (a module path as the value of %MODULE%).
std::u16string EscapeSingleQuotes(std::u16string_view text);

// ---- Type libraries ---------------------------------------------------------------

// There are no type library files: the code that owns a type library
// describes what the registry must say about it.
struct TYPELIB_INTERFACE_DESCRIPTION {
    const IID* piid; // null ends the list
    LPCOLESTR szName;
    bool bDispatchOnly; // a dispinterface (proxy PSDispatch), else dual or oleautomation (PSOAInterface)
};

struct TYPELIB_DESCRIPTION {
    const GUID* plibid;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    LCID lcid;
    LPCOLESTR szHelpString; // the library's documentation string, the version key's default value
    const TYPELIB_INTERFACE_DESCRIPTION* pInterfaces;
};

// Writes what registering the library's type library writes:
// HKCR\TypeLib\{libid}\<major>.<minor> (default: help string) with FLAGS,
// HELPDIR and <lcid>\win32 = szPath, and for each interface
// HKCR\Interface\{iid} with its name, ProxyStubClsid, ProxyStubClsid32 and
// TypeLib (with Version).
HRESULT RegisterTypeLibDescription(const TYPELIB_DESCRIPTION& desc, LPCOLESTR szPath, LPCOLESTR szHelpDir);
// Removes those keys: the interfaces whose TypeLib names this library, the
// version key, and the library key once no version is left.
HRESULT UnRegisterTypeLibDescription(const TYPELIB_DESCRIPTION& desc);
