/*
 * Tests activation from registration to unloading, against a registry and a test library that the
 * cases set up themselves. The fixture enters the multithreaded apartment and afterwards takes out
 * the process layer, frees idle libraries and leaves the apartment. Objects from the library
 * answer 42 and those of this program answer 7, so a test can tell who served it. The later cases
 * put a counting fake in place of the layer between processes, and check when class objects are
 * published, suspended or used up.
 */
#include <dlfcn.h>

#include <future>
#include <gtest/gtest.h>

#include "platform/com/Atl.h"
#include "platform/com/ComCat.h"
#include "platform/com/ComProcessHooks.h"
#include "platform/com/Registrar.h"
#include "platform/com/tests/TestServer.h"
#include "platform/com/tests/ComTestObjects.h"
#include "platform/registry/Registry.h"
#include "platform/testsupport/CTestStateDir.h"
#include "platform/win/WinString.h"

// These identifiers differ only in the last byte of their first field. The script in
// FailuresAnswerAsWindowsDoes spells three of them out as text, so the two places must be changed
// together.
DEFINE_GUID(CLSID_NotServed, 0x6A1C2B9F, 0x3D4E, 0x4F51, 0x8A, 0x62, 0x70, 0x83, 0x94, 0xA5, 0xB6, 0xC7);
DEFINE_GUID(CLSID_Unregistered, 0x6A1C2B9E, 0x3D4E, 0x4F51, 0x8A, 0x62, 0x70, 0x83, 0x94, 0xA5, 0xB6, 0xC7);
DEFINE_GUID(CLSID_LocalOnly, 0x6A1C2B9D, 0x3D4E, 0x4F51, 0x8A, 0x62, 0x70, 0x83, 0x94, 0xA5, 0xB6, 0xC7);
DEFINE_GUID(CLSID_MissingLibrary, 0x6A1C2B9C, 0x3D4E, 0x4F51, 0x8A, 0x62, 0x70, 0x83, 0x94, 0xA5, 0xB6, 0xC7);
DEFINE_GUID(CLSID_ThisProcess, 0x6A1C2B9B, 0x3D4E, 0x4F51, 0x8A, 0x62, 0x70, 0x83, 0x94, 0xA5, 0xB6, 0xC7);

namespace {

constexpr char kLibraryPath[] = COM_TEST_SERVER_PATH;

bool LibraryLoaded()
{
    // RTLD_NOLOAD gives a handle only if the library is already loaded, so asking does not load
    // it. A handle obtained this way adds a reference, which dlclose gives back; without that the
    // question itself would keep the library loaded.
    void* handle = dlopen(kLibraryPath, RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

// Runs one of the library's registration exports the way a registration
// tool does, then lets the library go again.
HRESULT CallLibraryExport(const char* name)
{
    // This load takes its own reference, apart from those of the runtime. When nobody else holds
    // the library, the dlclose below unloads it, and tests can then check that a later activation
    // loads it again.
    void* handle = dlopen(kLibraryPath, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return E_FAIL;
    auto function = reinterpret_cast<HRESULT (*)()>(dlsym(handle, name));
    // A missing export gives E_FAIL and still reaches dlclose.
    HRESULT hr = function ? function() : E_FAIL;
    dlclose(handle);
    return hr;
}

// A class of the test program itself, answering 7.
class CLocalObject : public CComObjectRootEx<CComMultiThreadModel>,
                     public CComCoClass<CLocalObject, &CLSID_ThisProcess>,
                     public ITestServerObject {
public:
    DECLARE_NO_REGISTRY()
    DECLARE_NOT_AGGREGATABLE(CLocalObject)
    BEGIN_COM_MAP(CLocalObject)
    COM_INTERFACE_ENTRY(ITestServerObject)
    END_COM_MAP()
    STDMETHOD(GetAnswer)(LONG* pAnswer, LONG* pLiveObjects) override
    {
        *pAnswer = 7;
        *pLiveObjects = 0;
        return S_OK;
    }
};

CComPtr<IUnknown> LocalFactory()
{
    // The class factory is handed CLocalObject's creator function as a plain pointer, so it makes
    // CLocalObject whatever CLSID it is registered under. CComObjectNoLock keeps the factory
    // itself from counting as a lock on the module.
    CComPtr<IUnknown> factory;
    CComCreator<CComObjectNoLock<CComClassFactory>>::CreateInstance(
        reinterpret_cast<void*>(&CLocalObject::_CreatorClass::CreateInstance), IID_IUnknown,
        reinterpret_cast<void**>(&factory));
    return factory;
}

// Checks the call and returns the number that tells the library's object (42) from the local one
// (7).
LONG Answer(ITestServerObject* object)
{
    LONG answer = 0, live = 0;
    EXPECT_EQ(object->GetAnswer(&answer, &live), S_OK);
    return answer;
}

class ActivationTest : public ::testing::Test {
protected:
    // S_OK, and not S_FALSE, means that the thread was not yet in an apartment, so this also
    // checks that the test before it left COM properly.
    void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }
    void TearDown() override
    {
        // The layer goes first: tests install one that is local to their body and already
        // destroyed at this point, so the calls below must not reach it. The libraries are freed
        // while the thread is still in its apartment, so the next test starts without the test
        // library loaded.
        com::SetProcessActivation(nullptr);
        CoFreeUnusedLibraries();
        CoUninitialize();
    }

    // As a member it is built before SetUp and destroyed after TearDown, so it spans all COM and
    // registry work of a test.
    test::CTestStateDir m_stateDir;
};

// Follows one library through its whole life: it registers itself, is found by ProgID, is loaded
// by the activation, and takes its entries back.
TEST_F(ActivationTest, LibraryRegistersItselfAndIsCreatedByProgId)
{
    ASSERT_EQ(CallLibraryExport("DllRegisterServer"), S_OK);
    // The export has run and the library is gone again, so the LibraryLoaded check further down
    // can only be met by the activation.
    ASSERT_FALSE(LibraryLoaded());

    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(kTestServerProgId, &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestServerObject);
    CComPtr<ITestServerObject> object;
    ASSERT_EQ(object.CoCreateInstance(kTestServerProgId, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    EXPECT_EQ(Answer(object), 42);
    EXPECT_TRUE(LibraryLoaded());

    // The module path went into InprocServer32.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{6A1C2B90-3D4E-4F51-8A62-708394A5B6C7}\\InprocServer32", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    WCHAR path[1024] = {};
    // In bytes, not characters, as the registry call expects.
    DWORD size = sizeof path;
    EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<LPBYTE>(path), &size), ERROR_SUCCESS);
    RegCloseKey(key);
    char resolved[PATH_MAX];
    // The registered path is compared in resolved form, because the path the test was given may
    // contain links or relative parts.
    ASSERT_NE(realpath(kLibraryPath, resolved), nullptr);
    EXPECT_EQ(win::Utf16ToUtf8(path), resolved);
    // The category is recorded by the mere existence of this key, so opening it is the whole
    // check.
    const std::u16string category = u"CLSID\\{6A1C2B90-3D4E-4F51-8A62-708394A5B6C7}\\Implemented Categories\\"
                                    u"{6A1C2B92-3D4E-4F51-8A62-708394A5B6C7}";
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, category.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);

    object.Release();
    ASSERT_EQ(CallLibraryExport("DllUnregisterServer"), S_OK);
    // Looking up the ProgID must fail now, while the shared CLSID key opened below has to survive
    // for the other classes.
    EXPECT_EQ(CLSIDFromProgID(kTestServerProgId, &clsid), CO_E_CLASSSTRING);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &key), ERROR_SUCCESS); // NoRemove
    RegCloseKey(key);
}

// Registers classes that cannot be created, each for a different reason, and checks the error code
// of each.
TEST_F(ActivationTest, FailuresAnswerAsWindowsDoes)
{
    CRegObject registrar;
    // The script refers to the path as %Library% inside quotes, so the replacement supplies the
    // data of the InprocServer32 value.
    registrar.AddReplacement(u"Library", win::Utf8ToUtf16(kLibraryPath).c_str());
    ASSERT_EQ(
        registrar.StringRegister(u"HKCR { NoRemove CLSID {\n"
                                 u" {6A1C2B9F-3D4E-4F51-8A62-708394A5B6C7} { InprocServer32 = s '%Library%' }\n"
                                 u" {6A1C2B9C-3D4E-4F51-8A62-708394A5B6C7} { InprocServer32 = s '/nonexistent/x.so' }\n"
                                 u" {6A1C2B9D-3D4E-4F51-8A62-708394A5B6C7} { LocalServer32 = s '/opt/x/Server' }\n"
                                 u"} }"),
        S_OK);
    const struct {
        const CLSID* clsid;
        DWORD context;
        HRESULT hr;
    } cases[] = {
        {&CLSID_NotServed, CLSCTX_INPROC_SERVER, CLASS_E_CLASSNOTAVAILABLE}, // the library does not serve it
        {&CLSID_Unregistered, CLSCTX_ALL, REGDB_E_CLASSNOTREG},
        {&CLSID_MissingLibrary, CLSCTX_INPROC_SERVER, CO_E_DLLNOTFOUND},
        {&CLSID_LocalOnly, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
        {&CLSID_LocalOnly, CLSCTX_LOCAL_SERVER, CO_E_SERVER_EXEC_FAILURE}, // no layer to start it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clsid->Data4[7]);
        // Starts as a non-null pointer, its own address, so the check after the call proves that a
        // failed activation sets it to null.
        void* out = &out;
        EXPECT_EQ(CoCreateInstance(*c.clsid, nullptr, c.context, IID_IUnknown, &out), c.hr);
        EXPECT_EQ(out, nullptr);
    }
    // Without a place for the result the call fails before any question of who serves the class.
    EXPECT_EQ(CoCreateInstance(CLSID_NotServed, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_POINTER);
}

// Holds the library first by an object, then by its class object, then by nothing, and asks for
// unloading each time; only the last request may unload it.
TEST_F(ActivationTest, FreeUnusedLibrariesUnloadsOnlyIdleLibraries)
{
    ASSERT_EQ(CallLibraryExport("DllRegisterServer"), S_OK);
    CComPtr<ITestServerObject> object;
    ASSERT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_INPROC_SERVER, IID_ITestServerObject,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    CoFreeUnusedLibraries();
    EXPECT_TRUE(LibraryLoaded()); // an object is alive
    EXPECT_EQ(Answer(object), 42);
    object.Release();

    CComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_TestServerObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    CoFreeUnusedLibraries();
    EXPECT_TRUE(LibraryLoaded()); // a client holds the class object
    // With the object and the class object both released, nothing is left that keeps the library
    // in use.
    factory.Release();

    CoFreeUnusedLibraries();
    EXPECT_FALSE(LibraryLoaded());

    // Loaded again on the next activation.
    ASSERT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_INPROC_SERVER, IID_ITestServerObject,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    LONG answer = 0, live = 0;
    object->GetAnswer(&answer, &live);
    // The freshly loaded library counts this one object. It is released when the test body ends,
    // before TearDown frees the libraries.
    EXPECT_EQ(live, 1);
}

// Registers the same class twice, by the library's registry entries and by a class object in this
// process, so that both could serve it.
TEST_F(ActivationTest, ClassObjectOfThisProcessWinsOverLibrary)
{
    ASSERT_EQ(CallLibraryExport("DllRegisterServer"), S_OK);
    DWORD cookie = 0;
    // The temporary factory pointer is released at the end of this statement, so from here on the
    // class table's reference keeps the factory alive.
    ASSERT_EQ(CoRegisterClassObject(CLSID_TestServerObject, LocalFactory(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie),
              S_OK);
    CComPtr<ITestServerObject> object;
    ASSERT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_INPROC_SERVER, IID_ITestServerObject,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    // The answer 7 and the library that was not loaded both show that the registry was not used.
    EXPECT_EQ(Answer(object), 7);
    EXPECT_FALSE(LibraryLoaded());
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    // A cookie is good for one revocation.
    EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
}

// Asks for three interfaces, of which the object lacks the middle one. Partial success has its own
// code, and each entry carries its own result.
TEST_F(ActivationTest, CreateInstanceExFillsEachInterface)
{
    DWORD cookie = 0;
    ASSERT_EQ(
        CoRegisterClassObject(CLSID_ThisProcess, LocalFactory(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
        S_OK);
    MULTI_QI results[] = {
        {&IID_ITestServerObject, nullptr, S_OK}, {&IID_IClassFactory, nullptr, S_OK}, {&IID_IUnknown, nullptr, S_OK}};
    EXPECT_EQ(CoCreateInstanceEx(CLSID_ThisProcess, nullptr, CLSCTX_INPROC_SERVER, nullptr, 3, results),
              CO_S_NOTALLINTERFACES);
    EXPECT_EQ(results[0].hr, S_OK);
    EXPECT_EQ(results[1].hr, E_NOINTERFACE);
    EXPECT_EQ(results[1].pItf, nullptr);
    EXPECT_EQ(results[2].hr, S_OK);
    // Each interface obtained has its own reference to give back; the failed entry is null and has
    // none.
    results[0].pItf->Release();
    results[2].pItf->Release();
    CoRevokeClassObject(cookie);
}

TEST_F(ActivationTest, ComponentCategoriesManagerIsBuiltIn)
{
    // Nothing is registered in this test, so the class can only come from the runtime itself.
    CComPtr<ICatRegister> catRegister;
    EXPECT_EQ(catRegister.CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    EXPECT_TRUE(catRegister);
}

// ---- The seam for other processes -----------------------------------------------------------

class CFakeLayer : public com::IProcessActivation {
public:
    // Counts the calls that reach it and refuses activations with E_ACCESSDENIED. The tests look
    // for that code to see that the layer's answer is passed back unchanged.
    HRESULT GetClassObject(REFCLSID, DWORD, COSERVERINFO*, REFIID, void**) override
    {
        ++m_activations;
        return E_ACCESSDENIED;
    }
    HRESULT CreateInstance(REFCLSID, DWORD, COSERVERINFO*, REFIID, void**) override
    {
        ++m_creations;
        return E_ACCESSDENIED;
    }
    HRESULT DisconnectObject(IUnknown*) override
    {
        ++m_disconnects;
        return S_OK;
    }
    void ClassTableChanged() override { ++m_changes; }
    int m_activations = 0, m_creations = 0, m_disconnects = 0, m_changes = 0;
};

TEST_F(ActivationTest, LocalActivationAndDisconnectGoThroughTheLayer)
{
    // Stands in for an object: it has no table of methods, so the test works only if the pointer
    // is handed on without being called through.
    DWORD marker = 0;
    EXPECT_EQ(CoDisconnectObject(reinterpret_cast<IUnknown*>(&marker), 0), S_OK); // nothing to cut
    CFakeLayer layer;
    com::SetProcessActivation(&layer);
    void* out = nullptr;
    EXPECT_EQ(CoGetClassObject(CLSID_LocalOnly, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, &out), E_ACCESSDENIED);
    // Asking for a class object uses the layer's GetClassObject, while creating an object uses its
    // CreateInstance. The counts after the next call, one creation and still one activation, show
    // that creation does not first fetch a class object.
    EXPECT_EQ(layer.m_activations, 1);
    // A new object of another process is made there in one step.
    EXPECT_EQ(CoCreateInstance(CLSID_LocalOnly, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &out), E_ACCESSDENIED);
    EXPECT_EQ(layer.m_creations, 1);
    EXPECT_EQ(layer.m_activations, 1);
    EXPECT_EQ(CoDisconnectObject(reinterpret_cast<IUnknown*>(&marker), 0), S_OK);
    EXPECT_EQ(layer.m_disconnects, 1);
}

// Takes two suspended classes, one multiple-use and one single-use, through resuming, use from
// outside and the end of the server process.
TEST_F(ActivationTest, SuspendedClassesAreNotPublishedUntilResumed)
{
    CFakeLayer layer;
    com::SetProcessActivation(&layer);
    DWORD multi = 0, single = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_ThisProcess, LocalFactory(), CLSCTX_LOCAL_SERVER,
                                    REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &multi),
              S_OK);
    ASSERT_EQ(CoRegisterClassObject(CLSID_LocalOnly, LocalFactory(), CLSCTX_LOCAL_SERVER,
                                    REGCLS_SINGLEUSE | REGCLS_SUSPENDED, &single),
              S_OK);
    // Registering suspended classes neither publishes them nor notifies the layer.
    EXPECT_TRUE(com::PublishedClasses().empty());
    EXPECT_EQ(layer.m_changes, 0);
    void* out = &out;
    // A class that is present but suspended gives a different error from one that was not
    // registered at all, as the next call shows.
    EXPECT_EQ(com::GetClassObjectForRemote(CLSID_ThisProcess, IID_IClassFactory, &out), CO_E_SERVER_STOPPING);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(com::GetClassObjectForRemote(CLSID_Unregistered, IID_IClassFactory, &out), REGDB_E_CLASSNOTREG);

    // A multiple-use local class serves this process even while suspended.
    CComPtr<ITestServerObject> object;
    EXPECT_EQ(CoCreateInstance(CLSID_ThisProcess, nullptr, CLSCTX_INPROC_SERVER, IID_ITestServerObject,
                               reinterpret_cast<void**>(&object)),
              S_OK);

    ASSERT_EQ(CoResumeClassObjects(), S_OK);
    // Two classes became available by one resume, and the layer is told once, not once per class.
    EXPECT_EQ(layer.m_changes, 1);
    EXPECT_EQ(com::PublishedClasses().size(), 2u);

    // The single-use class serves one activation from outside.
    CComPtr<IClassFactory> factory;
    EXPECT_EQ(com::GetClassObjectForRemote(CLSID_LocalOnly, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    // The first request used up the single-use class. A second one is told that the server is
    // stopping, and the class has left the published list.
    EXPECT_EQ(com::GetClassObjectForRemote(CLSID_LocalOnly, IID_IClassFactory, &out), CO_E_SERVER_STOPPING);
    ASSERT_EQ(com::PublishedClasses().size(), 1u);
    EXPECT_EQ(com::PublishedClasses()[0], CLSID_ThisProcess);

    // The server process's last reference suspends the class objects.
    EXPECT_EQ(CoAddRefServerProcess(), 1u);
    EXPECT_EQ(CoReleaseServerProcess(), 0u);
    EXPECT_TRUE(com::PublishedClasses().empty());

    // Suspended and used-up classes still hold their cookies, so both are revoked to leave the
    // class table empty for the next test.
    CoRevokeClassObject(multi);
    CoRevokeClassObject(single);
}

// A class object whose CreateInstance waits until the test lets it go on.
class CGateFactory : public CComObjectRootEx<CComMultiThreadModel>, public IClassFactory {
public:
    BEGIN_COM_MAP(CGateFactory)
    COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()
    STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppv) override
    {
        // Tells the test that the activation has arrived, then blocks until m_go is ready. A
        // promise can be set once, so one gate serves one CreateInstance call.
        m_entered.set_value();
        m_go.wait();
        return CLocalObject::_CreatorClass::CreateInstance(pUnkOuter, riid, ppv);
    }
    STDMETHOD(LockServer)(BOOL) override { return S_OK; }
    std::promise<void> m_entered;
    // The test must assign this before the factory is used, because waiting on an empty future is
    // not allowed.
    std::shared_future<void> m_go;
};

// Stops an activation halfway and asks meanwhile whether the server may suspend its classes.
TEST_F(ActivationTest, ServerIsNotIdleWhileAnActivationFromOutsideRuns)
{
    CFakeLayer layer;
    com::SetProcessActivation(&layer);
    // CComObject's CreateInstance returns the object without a reference; holder takes the first
    // one and keeps the gate alive for the whole test.
    CComObject<CGateFactory>* gate = nullptr;
    ASSERT_EQ(CComObject<CGateFactory>::CreateInstance(&gate), S_OK);
    CComPtr<IUnknown> holder(gate->GetUnknown());
    std::promise<void> go;
    gate->m_go = go.get_future().share();
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_ThisProcess, holder, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);

    // The activation blocks in the gate, so it needs a thread of its own, which launch::async
    // guarantees. That thread enters and leaves the apartment itself.
    auto creation = std::async(std::launch::async, [] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        CComPtr<IUnknown> object;
        HRESULT hr = com::CreateInstanceForRemote(CLSID_ThisProcess, IID_IUnknown, reinterpret_cast<void**>(&object));
        // Released by hand because the pointer's destructor would run after CoUninitialize.
        object.Release();
        CoUninitialize();
        return hr;
    });
    // Returns once CreateInstance has been entered, so the check below falls inside the running
    // activation and does not depend on timing.
    gate->m_entered.get_future().wait();
    // Between the class object and its new object the server is busy.
    EXPECT_FALSE(com::SuspendClassObjectsIfIdle([] { return true; }));
    // The callback said idle, but the activation under way overrules it, and the class stays
    // published.
    EXPECT_EQ(com::PublishedClasses().size(), 1u);
    go.set_value();
    // Waits for the activation to finish, so the checks that follow see a server without calls
    // from outside.
    EXPECT_EQ(creation.get(), S_OK);

    // No activation runs now, but the callback says busy, and that also keeps the classes.
    // Suspension needs both conditions.
    EXPECT_FALSE(com::SuspendClassObjectsIfIdle([] { return false; }));
    EXPECT_EQ(com::PublishedClasses().size(), 1u);
    EXPECT_TRUE(com::SuspendClassObjectsIfIdle([] { return true; }));
    EXPECT_TRUE(com::PublishedClasses().empty());
    // A late activation is told to go elsewhere.
    void* out = &out;
    // The refusal comes before the factory is called; reaching the gate again would set its
    // promise a second time.
    EXPECT_EQ(com::CreateInstanceForRemote(CLSID_ThisProcess, IID_IUnknown, &out), CO_E_SERVER_STOPPING);
    EXPECT_EQ(out, nullptr);
    CoRevokeClassObject(cookie);
}

// ---- A module's class objects ---------------------------------------------------------------

BEGIN_OBJECT_MAP(LocalObjectMap)
OBJECT_ENTRY(CLSID_ThisProcess, CLocalObject)
END_OBJECT_MAP()

TEST_F(ActivationTest, ModuleRegistersClassObjectsWithoutReportingZero)
{
    // Local to the test, so its counts start fresh and do not mix with those of other cases.
    CCountingModule module;
    module.Init(LocalObjectMap, nullptr);
    ASSERT_EQ(module.RegisterClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED), S_OK);
    ASSERT_EQ(CoResumeClassObjects(), S_OK);
    // Setting up the class objects must not look like the last object leaving, because a local
    // server would end before it had served anyone.
    EXPECT_EQ(module.m_zeroes, 0);
    // The registered class objects themselves do not count as locks.
    EXPECT_EQ(module.GetLockCount(), 0);

    CComPtr<ITestServerObject> object;
    // There is no process layer here, so the local-server request is served by the class object
    // registered above.
    ASSERT_EQ(object.CoCreateInstance(CLSID_ThisProcess, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    EXPECT_EQ(module.GetLockCount(), 1);
    object.Release();
    EXPECT_EQ(module.m_zeroes, 1); // the last object gone: a local server would end now

    // The class objects are withdrawn before the module ends, so the class table keeps none that
    // belong to it.
    EXPECT_EQ(module.RevokeClassObjects(), S_OK);
    EXPECT_TRUE(com::PublishedClasses().empty());
    module.Term();
}

} // namespace
