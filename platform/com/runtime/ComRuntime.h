// What the parts of the COM runtime share inside platform_com.
#pragma once

#include "platform/com/ComProcessHooks.h"

namespace com {

// The calling thread is in an apartment, or some thread is in the
// multithreaded apartment (which the others then join implicitly).
bool IsComInitialized();

// The layer between processes, or null before it is installed.
IProcessActivation* ProcessActivation();

// A class object registered in this process that serves an activation with
// context dwClsContext, with a reference; REGDB_E_CLASSNOTREG when none.
HRESULT FindRegisteredClassObject(REFCLSID rclsid, DWORD dwClsContext, IUnknown** ppUnk);

// Calls from other processes reach the program's objects only while one of
// its threads is in an apartment; the object exporter's own threads, which
// call MarkServingThread before they initialise, do not count. Once the
// last of them has left, no call begins; when the main thread leaves last
// (CoUninitialize, or its end without one), it first waits for the calls
// that began to end: a program that uninitialises and returns from main is
// not called into while its statics are destroyed.
void MarkServingThread();
// Before an incoming call or release runs the program's code: false when no
// thread of the program is in an apartment (the call is then refused).
bool BeginIncomingCall();
// After each call that BeginIncomingCall let in.
void EndIncomingCall();

// Classes built into the runtime (the component categories manager);
// CLASS_E_CLASSNOTAVAILABLE for any other.
HRESULT GetBuiltinClassObject(REFCLSID rclsid, REFIID riid, void** ppv);

} // namespace com
