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

// Classes built into the runtime (the component categories manager);
// CLASS_E_CLASSNOTAVAILABLE for any other.
HRESULT GetBuiltinClassObject(REFCLSID rclsid, REFIID riid, void** ppv);

} // namespace com
