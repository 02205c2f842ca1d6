// A small in-process server library for the activation tests: one class,
// registered by its registrar script, served through DllGetClassObject.
#include <atomic>

#include "platform/com/Atl.h"
#include "platform/com/tests/TestServer.h"

namespace {

// Raised in FinalConstruct and lowered in FinalRelease. GetAnswer returns it, so a client can see
// how many objects the library holds. It is atomic because objects may come and go on several
// threads.
std::atomic<LONG> g_liveObjects{0};

class CTestServerObject : public CComObjectRootEx<CComMultiThreadModel>,
                          public CComCoClass<CTestServerObject, &CLSID_TestServerObject>,
                          public ITestServerObject {
public:
    // NoRemove keeps the shared CLSID key when the server is unregistered, while ForceRemove
    // clears the object's own key before writing it anew. %MODULE% is replaced by the path of this
    // library.
    DECLARE_REGISTRY_SCRIPT(
        u"HKCR\n"
        u"{\n"
        u"    Velmora.ComTest.1 = s 'Test server object' { CLSID = s '{6A1C2B90-3D4E-4F51-8A62-708394A5B6C7}' }\n"
        u"    Velmora.ComTest = s 'Test server object'\n"
        u"    {\n"
        u"        CLSID = s '{6A1C2B90-3D4E-4F51-8A62-708394A5B6C7}'\n"
        u"        CurVer = s 'Velmora.ComTest.1'\n"
        u"    }\n"
        u"    NoRemove CLSID\n"
        u"    {\n"
        u"        ForceRemove {6A1C2B90-3D4E-4F51-8A62-708394A5B6C7} = s 'Test server object'\n"
        u"        {\n"
        u"            ProgID = s 'Velmora.ComTest.1'\n"
        u"            VersionIndependentProgID = s 'Velmora.ComTest'\n"
        u"            InprocServer32 = s '%MODULE%' { val ThreadingModel = s 'Free' }\n"
        u"        }\n"
        u"    }\n"
        u"}\n")
    DECLARE_NOT_AGGREGATABLE(CTestServerObject)

    BEGIN_CATEGORY_MAP(CTestServerObject)
    IMPLEMENTED_CATEGORY(CATID_TestServers)
    END_CATEGORY_MAP()

    BEGIN_COM_MAP(CTestServerObject)
    COM_INTERFACE_ENTRY(ITestServerObject)
    END_COM_MAP()

    HRESULT FinalConstruct()
    {
        ++g_liveObjects;
        return S_OK;
    }
    void FinalRelease() { --g_liveObjects; }

    STDMETHOD(GetAnswer)(LONG* pAnswer, LONG* pLiveObjects) override
    {
        // Both pointers are checked before either is written, so a refused call changes nothing.
        if (pAnswer == nullptr || pLiveObjects == nullptr) return E_POINTER;
        *pAnswer = 42;
        *pLiveObjects = g_liveObjects;
        return S_OK;
    }
};

// Defined before g_moduleLifetime, so it is constructed earlier and destroyed later than the
// object that calls Init and Term on it.
CComModule _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_TestServerObject, CTestServerObject)
END_OBJECT_MAP()

// Initialised when the library is loaded, terminated when it is unloaded.
struct CModuleLifetime {
    CModuleLifetime() { _Module.Init(ObjectMap, nullptr); }
    ~CModuleLifetime() { _Module.Term(); }
} g_moduleLifetime;

} // namespace

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return _Module.GetClassObject(rclsid, riid, ppv);
}
STDAPI DllCanUnloadNow()
{
    // S_FALSE keeps the library loaded while the module's lock count is above zero.
    return _Module.GetLockCount() == 0 ? S_OK : S_FALSE;
}
STDAPI DllRegisterServer()
{
    // FALSE leaves type library registration out.
    return _Module.RegisterServer(FALSE);
}
STDAPI DllUnregisterServer()
{
    return _Module.UnregisterServer(FALSE);
}
