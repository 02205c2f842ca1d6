// The COM runtime's functions: apartments, activation, class-object
// registration, GUID text and ProgIDs, as the system's code calls them.
// Implemented by platform_com; activation in another process goes through
// the seam of ComProcessHooks.h.
#pragma once

#include "platform/win/ComErrors.h"
#include "platform/com/oleaut/TaskMem.h"
#include "platform/com/oleaut/Unknwn.h"

// ---- Apartments ----------------------------------------------------------------

enum COINIT : DWORD {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8,
};

// Per thread and counted: the first call enters the apartment (S_OK), each
// further call with the same model answers S_FALSE and needs its own
// CoUninitialize; a different model answers RPC_E_CHANGED_MODE.
STDAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
// The single-threaded apartment.
STDAPI CoInitialize(LPVOID pvReserved);
STDAPI_(void) CoUninitialize();

// ---- Activation ------------------------------------------------------------------

enum CLSCTX : DWORD {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
    CLSCTX_NO_CODE_DOWNLOAD = 0x400,
    CLSCTX_NO_FAILURE_LOG = 0x4000,
    CLSCTX_DISABLE_AAA = 0x8000,
    CLSCTX_ENABLE_AAA = 0x10000,
    CLSCTX_FROM_DEFAULT_CONTEXT = 0x20000,
};
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

enum REGCLS : DWORD {
    REGCLS_SINGLEUSE = 0,
    REGCLS_MULTIPLEUSE = 1,
    REGCLS_MULTI_SEPARATE = 2,
    REGCLS_SUSPENDED = 4,
    REGCLS_SURROGATE = 8,
};

struct COAUTHIDENTITY {
    USHORT* User;
    ULONG UserLength;
    USHORT* Domain;
    ULONG DomainLength;
    USHORT* Password;
    ULONG PasswordLength;
    ULONG Flags;
};

struct COAUTHINFO {
    DWORD dwAuthnSvc;
    DWORD dwAuthzSvc;
    LPWSTR pwszServerPrincName;
    DWORD dwAuthnLevel;
    DWORD dwImpersonationLevel;
    COAUTHIDENTITY* pAuthIdentityData;
    DWORD dwCapabilities;
};

// The machine to activate on; a null pointer or a null or empty name means
// this machine.
struct COSERVERINFO {
    DWORD dwReserved1;
    LPWSTR pwszName;
    COAUTHINFO* pAuthInfo;
    DWORD dwReserved2;
};

struct MULTI_QI {
    const IID* pIID;
    IUnknown* pItf;
    HRESULT hr;
};

// The class object of rclsid. Order: a class object registered in this
// process (for the contexts asked), then with CLSCTX_INPROC_SERVER the
// class's InprocServer32 library, then with CLSCTX_LOCAL_SERVER another
// process. REGDB_E_CLASSNOTREG when no context can serve the class.
STDAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo, REFIID riid, LPVOID* ppv);
STDAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
// Fills every MULTI_QI; S_OK when all interfaces were had,
// CO_S_NOTALLINTERFACES when some, E_NOINTERFACE when none.
STDAPI CoCreateInstanceEx(REFCLSID rclsid, IUnknown* punkOuter, DWORD dwClsCtx, COSERVERINFO* pServerInfo,
                          DWORD dwCount, MULTI_QI* pResults);
#define CO_S_NOTALLINTERFACES _HR(0x00080012)

// Class objects of this process. A class registered with CLSCTX_LOCAL_SERVER
// also serves activations from this process. REGCLS_SINGLEUSE serves one
// activation from outside, REGCLS_SUSPENDED waits for CoResumeClassObjects.
STDAPI CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags, LPDWORD lpdwRegister);
STDAPI CoRevokeClassObject(DWORD dwRegister);
STDAPI CoResumeClassObjects();
STDAPI CoSuspendClassObjects();
// The server process's reference count: CoReleaseServerProcess suspends
// every class object when it reaches zero.
STDAPI_(ULONG) CoAddRefServerProcess();
STDAPI_(ULONG) CoReleaseServerProcess();

// Asks every library loaded for activation whether it can be unloaded
// (DllCanUnloadNow) and unloads those that answer S_OK.
STDAPI_(void) CoFreeUnusedLibraries();
STDAPI_(void) CoFreeUnusedLibrariesEx(DWORD dwUnloadDelay, DWORD dwReserved);

// Cuts every connection from other processes to the object; within the
// process there is nothing to cut.
STDAPI CoDisconnectObject(LPUNKNOWN pUnk, DWORD dwReserved);

// The current time as UTC FILETIME.
STDAPI CoFileTimeNow(FILETIME* lpFileTime);

// The exports of an in-process server library. They are declared visible
// here so that the library itself can be built with hidden visibility (as it
// should: its COM objects then use its own template instances and module,
// and it can be unloaded).
#define COM_EXPORT __attribute__((visibility("default")))
extern "C" COM_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
extern "C" COM_EXPORT HRESULT DllCanUnloadNow();
extern "C" COM_EXPORT HRESULT DllRegisterServer();
extern "C" COM_EXPORT HRESULT DllUnregisterServer();
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using LPFNCANUNLOADNOW = HRESULT (*)();

// ---- GUID text and ProgIDs ----------------------------------------------------------

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case; returns the
// characters written with the terminator (39), or 0 when cchMax is too small.
STDAPI_(int) StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// The same text in task memory.
STDAPI StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
STDAPI StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
// Braced GUID text in either letter case; CLSIDFromString also takes a
// registered ProgID. CO_E_CLASSSTRING for text that is neither, with
// CLSID_NULL stored.
STDAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
// E_INVALIDARG for text that is not a braced GUID.
STDAPI IIDFromString(LPCOLESTR lpsz, LPIID lpiid);
// HKCR\<ProgID>\CLSID, following CurVer to the current version's ProgID.
STDAPI CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
// HKCR\CLSID\{clsid}\ProgID in task memory.
STDAPI ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);
// A random (version 4) GUID.
STDAPI CoCreateGuid(GUID* pguid);
