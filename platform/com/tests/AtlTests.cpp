/*
 * Exercises the COM object templates of Atl.h through small test classes whose interfaces return
 * fixed numbers. Objects are created by a creator template or a class factory, queried through
 * their interface maps, then released one reference at a time. Global counters, raised in
 * FinalConstruct and lowered in FinalRelease, show when each counted object really dies, so the
 * order of the Release calls is part of what is tested. The later tests put a module around the
 * classes and follow its lock count as objects and factories come and go.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/com/Atl.h"
#include "platform/com/tests/ComTestObjects.h"

DEFINE_GUID(IID_IAlpha, 0x1D0A0001, 0x5E6F, 0x4A7B, 0x8C, 0x9D, 0xAE, 0xBF, 0xC0, 0xD1, 0xE2, 0xF3);
DEFINE_GUID(IID_IAlphaA, 0x1D0A0002, 0x5E6F, 0x4A7B, 0x8C, 0x9D, 0xAE, 0xBF, 0xC0, 0xD1, 0xE2, 0xF3);
DEFINE_GUID(IID_IAlphaB, 0x1D0A0003, 0x5E6F, 0x4A7B, 0x8C, 0x9D, 0xAE, 0xBF, 0xC0, 0xD1, 0xE2, 0xF3);
DEFINE_GUID(IID_IBeta, 0x1D0A0004, 0x5E6F, 0x4A7B, 0x8C, 0x9D, 0xAE, 0xBF, 0xC0, 0xD1, 0xE2, 0xF3);
DEFINE_GUID(IID_ITearOff, 0x1D0A0005, 0x5E6F, 0x4A7B, 0x8C, 0x9D, 0xAE, 0xBF, 0xC0, 0xD1, 0xE2, 0xF3);
// No interface is declared with this id. CCachedTearOff answers it with an ITearOff pointer, so
// callers must pass the id explicitly instead of relying on the pointer type.
DEFINE_GUID(IID_ICachedTearOff, 0x1D0A0006, 0x5E6F, 0x4A7B, 0x8C, 0x9D, 0xAE, 0xBF, 0xC0, 0xD1, 0xE2, 0xF3);
DEFINE_GUID(IID_IGamma, 0x1D0A0007, 0x5E6F, 0x4A7B, 0x8C, 0x9D, 0xAE, 0xBF, 0xC0, 0xD1, 0xE2, 0xF3);
DEFINE_GUID(CLSID_Singleton, 0x1D0A0101, 0x5E6F, 0x4A7B, 0x8C, 0x9D, 0xAE, 0xBF, 0xC0, 0xD1, 0xE2, 0xF3);
DEFINE_GUID(CLSID_Plain, 0x1D0A0102, 0x5E6F, 0x4A7B, 0x8C, 0x9D, 0xAE, 0xBF, 0xC0, 0xD1, 0xE2, 0xF3);

// Each interface answers its own number, so a test sees which vtable it got.
struct IAlpha : IUnknown {
    STDMETHOD_(LONG, Number)() PURE;
};
// Ties the id to the type, so CComQIPtr<IAlpha> and the map entries can find it from the interface
// name alone.
DECLARE_INTERFACE_IID(IAlpha, IID_IAlpha);
struct IAlphaA : IAlpha {};
DECLARE_INTERFACE_IID(IAlphaA, IID_IAlphaA);
struct IAlphaB : IAlpha {};
DECLARE_INTERFACE_IID(IAlphaB, IID_IAlphaB);
struct IBeta : IUnknown {
    STDMETHOD_(LONG, Value)() PURE;
};
DECLARE_INTERFACE_IID(IBeta, IID_IBeta);
struct ITearOff : IUnknown {
    STDMETHOD_(LONG, Value)() PURE;
};
DECLARE_INTERFACE_IID(ITearOff, IID_ITearOff);
struct IGamma : IUnknown {
    STDMETHOD_(LONG, Value)() PURE;
};
DECLARE_INTERFACE_IID(IGamma, IID_IGamma);

namespace {

// Live instances, not totals: both counters return to zero once the objects are gone. Some tests
// assert zero on entry, so an object leaked by an earlier test shows up there.
std::atomic<int> g_objects{0};
std::atomic<int> g_tearOffs{0};

// Needed because the tear-offs name their owner as a template argument, while the owner's map
// below names the tear-offs.
class CSample;

class CTearOff : public CComTearOffObjectBase<CSample>, public ITearOff {
public:
    BEGIN_COM_MAP(CTearOff)
    COM_INTERFACE_ENTRY(ITearOff)
    END_COM_MAP()
    HRESULT FinalConstruct()
    {
        ++g_tearOffs;
        return S_OK;
    }
    void FinalRelease() { --g_tearOffs; }
    STDMETHOD_(LONG, Value)() override { return 5; }
};

// The same interface as a cached tear-off, under its own id.
class CCachedTearOff : public CComTearOffObjectBase<CSample>, public ITearOff {
public:
    // The entry gives the id separately because ITearOff is already tied to IID_ITearOff, which
    // CSample maps to the uncached class.
    BEGIN_COM_MAP(CCachedTearOff)
    COM_INTERFACE_ENTRY_IID(IID_ICachedTearOff, ITearOff)
    END_COM_MAP()
    HRESULT FinalConstruct()
    {
        ++g_tearOffs;
        return S_OK;
    }
    void FinalRelease() { --g_tearOffs; }
    STDMETHOD_(LONG, Value)() override { return 6; }
};

// Two interfaces that both derive IAlpha: IAlpha itself is reached through
// IAlphaA (COM_INTERFACE_ENTRY2).
class CSample : public CComObjectRootEx<CComMultiThreadModel>, public IAlphaA, public IAlphaB, public IBeta {
public:
    // The two tear-off entries lead to separate objects, while the other entries are base classes
    // of CSample itself. IAlpha needs a named path because a direct cast from CSample would be
    // ambiguous between its two bases.
    BEGIN_COM_MAP(CSample)
    COM_INTERFACE_ENTRY(IAlphaA)
    COM_INTERFACE_ENTRY(IAlphaB)
    COM_INTERFACE_ENTRY2(IAlpha, IAlphaA)
    COM_INTERFACE_ENTRY(IBeta)
    COM_INTERFACE_ENTRY_TEAR_OFF(IID_ITearOff, CTearOff)
    COM_INTERFACE_ENTRY_CACHED_TEAR_OFF(IID_ICachedTearOff, CCachedTearOff, m_spCachedTearOff)
    END_COM_MAP()

    HRESULT FinalConstruct()
    {
        ++g_objects;
        return S_OK;
    }
    void FinalRelease() { --g_objects; }
    // This one override serves both IAlphaA and IAlphaB, so the number cannot tell the two apart;
    // the identity test compares addresses for that.
    STDMETHOD_(LONG, Number)() override { return 1; }
    STDMETHOD_(LONG, Value)() override { return 2; }

    // Filled on the first request for IID_ICachedTearOff and reused afterwards. FinalRelease
    // leaves it alone, so the cached object goes when this member is destroyed with its owner.
    CComPtr<IUnknown> m_spCachedTearOff;
};

// Value overrides the method of both IBeta and IGamma, so either interface of a CDerived answers
// 3. Ids not listed in its own map are passed on to the map of CSample.
class CDerived : public CSample, public IGamma {
public:
    BEGIN_COM_MAP(CDerived)
    COM_INTERFACE_ENTRY(IGamma)
    COM_INTERFACE_ENTRY_CHAIN(CSample)
    END_COM_MAP()
    STDMETHOD_(LONG, Value)() override { return 3; }
};

template <class T> CComPtr<IUnknown> Create()
{
    CComPtr<IUnknown> unknown;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. After a failure the caller gets a null pointer and has to check it.
    EXPECT_EQ((CComCreator<CComObject<T>>::CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unknown))),
              S_OK);
    return unknown;
}

TEST(InterfaceMap, EveryInterfaceAnswersOneIdentity)
{
    CComPtr<IUnknown> object = Create<CSample>();
    ASSERT_TRUE(object);
    CComQIPtr<IAlpha> alpha(object);
    CComQIPtr<IAlphaA> alphaA(object);
    CComQIPtr<IAlphaB> alphaB(object);
    CComQIPtr<IBeta> beta(object);
    ASSERT_TRUE(alpha && alphaA && alphaB && beta);
    // IAlpha is mapped through IAlphaA, so these addresses match, while IAlphaB contains a second
    // IAlpha at another address.
    EXPECT_EQ(static_cast<IAlpha*>(alphaA.p), alpha.p);
    EXPECT_NE(static_cast<IAlpha*>(alphaB.p), alpha.p);
    EXPECT_EQ(beta->Value(), 2);
    EXPECT_EQ(alphaB->Number(), 1);
    // The three pointers reach different IUnknown bases, yet COM requires a query for IUnknown to
    // give the same address from each. Clients compare objects by that address.
    for (IUnknown* itf :
         {static_cast<IUnknown*>(alpha.p), static_cast<IUnknown*>(alphaB.p), static_cast<IUnknown*>(beta.p)}) {
        CComPtr<IUnknown> identity;
        ASSERT_EQ(itf->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
        EXPECT_EQ(identity.p, object.p);
    }
}

TEST(InterfaceMap, UnknownInterfaceAndNullOut)
{
    CComPtr<IUnknown> object = Create<CSample>();
    // Starts as a non-null address so that the null seen afterwards proves the failed query
    // cleared it.
    void* out = &out;
    EXPECT_EQ(object->QueryInterface(IID_IGamma, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(object->QueryInterface(IID_IBeta, nullptr), E_POINTER);
}

TEST(InterfaceMap, ObjectLivesAsLongAsAnyInterface)
{
    ASSERT_EQ(g_objects, 0);
    CComPtr<IBeta> beta;
    // The temporary holds the object until the end of this statement. By then beta has its own
    // reference, which is the last one left.
    Create<CSample>()->QueryInterface(&beta);
    EXPECT_EQ(g_objects, 1);
    beta.Release();
    EXPECT_EQ(g_objects, 0);
}

TEST(InterfaceMap, TearOffIsNewPerRequestAndKeepsOwner)
{
    ASSERT_EQ(g_objects, 0);
    CComPtr<IUnknown> object = Create<CSample>();
    CComPtr<ITearOff> first, second;
    ASSERT_EQ(object->QueryInterface(IID_ITearOff, reinterpret_cast<void**>(&first)), S_OK);
    ASSERT_EQ(object->QueryInterface(IID_ITearOff, reinterpret_cast<void**>(&second)), S_OK);
    EXPECT_NE(first.p, second.p);
    EXPECT_EQ(g_tearOffs, 2);
    EXPECT_EQ(first->Value(), 5);
    CComPtr<IUnknown> identity;
    // A tear-off is a separate object but must answer IUnknown with its owner's pointer, or it
    // would look like a different COM object.
    first->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    EXPECT_EQ(identity.p, object.p);
    // This pointer is a reference on the owner; kept any longer, it would hide whether the
    // tear-off alone keeps the owner alive.
    identity.Release();

    second.Release();
    EXPECT_EQ(g_tearOffs, 1);
    object.Release();
    EXPECT_EQ(g_objects, 1); // the tear-off holds its owner
    first.Release();
    EXPECT_EQ(g_objects, 0);
    EXPECT_EQ(g_tearOffs, 0);
}

TEST(InterfaceMap, CachedTearOffIsMadeOnceAndCountsOnOwner)
{
    CComPtr<IUnknown> object = Create<CSample>();
    CComPtr<ITearOff> first, second;
    ASSERT_EQ(object->QueryInterface(IID_ICachedTearOff, reinterpret_cast<void**>(&first)), S_OK);
    ASSERT_EQ(object->QueryInterface(IID_ICachedTearOff, reinterpret_cast<void**>(&second)), S_OK);
    // The second query returns the stored object, so the tear-off count stays at 1 where the
    // uncached kind reached 2.
    EXPECT_EQ(first.p, second.p);
    EXPECT_EQ(g_tearOffs, 1);
    EXPECT_EQ(first->Value(), 6);
    CComPtr<IUnknown> identity;
    first->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    EXPECT_EQ(identity.p, object.p);
    identity.Release();
    second.Release();
    object.Release();
    EXPECT_EQ(g_objects, 1); // the reference on the tear-off is the owner's
    first.Release();
    EXPECT_EQ(g_objects, 0);
    EXPECT_EQ(g_tearOffs, 0);
}

TEST(InterfaceMap, ChainAsksTheBaseMap)
{
    CComPtr<IUnknown> object = Create<CDerived>();
    CComQIPtr<IGamma> gamma(object);
    CComQIPtr<IAlphaB> alphaB(object);
    ASSERT_TRUE(gamma && alphaB);
    EXPECT_EQ(gamma->Value(), 3);
    CComPtr<IUnknown> identity;
    // The query starts from a base class interface but still ends in the map of CDerived, so the
    // identity matches the one Create returned.
    alphaB->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    EXPECT_EQ(identity.p, object.p);
}

// ---- Aggregation ------------------------------------------------------------------

class CInner : public CComObjectRootEx<CComMultiThreadModel>, public IBeta {
public:
    // Supplies the _CreatorClass that COuter uses to build this object with an outer unknown.
    DECLARE_AGGREGATABLE(CInner)
    BEGIN_COM_MAP(CInner)
    COM_INTERFACE_ENTRY(IBeta)
    END_COM_MAP()
    STDMETHOD_(LONG, Value)() override { return 7; }
};

class COuter : public CComObjectRootEx<CComMultiThreadModel>, public IGamma {
public:
    // FinalConstruct hands out this object's own unknown while no client holds a reference yet.
    // The protection keeps a paired AddRef and Release during that time from destroying the
    // half-built object.
    DECLARE_PROTECT_FINAL_CONSTRUCT()
    BEGIN_COM_MAP(COuter)
    COM_INTERFACE_ENTRY(IGamma)
    COM_INTERFACE_ENTRY_AGGREGATE(IID_IBeta, m_spInner)
    END_COM_MAP()
    HRESULT FinalConstruct()
    {
        ++g_objects;
        // COM requires an aggregating object to ask for IUnknown here. The pointer received is the
        // inner object's own unknown, so holding it adds no reference to the outer object and
        // makes no cycle. A failure is returned and fails the outer construction as well.
        return CInner::_CreatorClass::CreateInstance(GetControllingUnknown(), IID_IUnknown,
                                                     reinterpret_cast<void**>(&m_spInner));
    }
    void FinalRelease()
    {
        m_spInner.Release();
        --g_objects;
    }
    STDMETHOD_(LONG, Value)() override { return 8; }
    CComPtr<IUnknown> m_spInner;
};

TEST(Aggregation, InnerInterfacesBelongToTheOuterObject)
{
    CComPtr<IUnknown> outer = Create<COuter>();
    ASSERT_TRUE(outer);
    CComQIPtr<IBeta> beta(outer);
    ASSERT_TRUE(beta);
    EXPECT_EQ(beta->Value(), 7);
    CComPtr<IGamma> gamma;
    // The inner object passes queries made on its IBeta to the outer one, which is how an
    // interface CInner does not implement is found.
    ASSERT_EQ(beta->QueryInterface(&gamma), S_OK); // through the outer object
    EXPECT_EQ(gamma->Value(), 8);
    CComPtr<IUnknown> identity;
    beta->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    EXPECT_EQ(identity.p, outer.p);
    identity.Release();
    gamma.Release();
    outer.Release();
    EXPECT_EQ(g_objects, 1); // kept by the inner interface's reference
    beta.Release();
    EXPECT_EQ(g_objects, 0);
}

TEST(Aggregation, RefusedByNonAggregatableClass)
{
    CComPtr<IUnknown> outer = Create<CSample>();
    void* inner = &inner;
    using Creator = CComCreator2<CComCreator<CComObject<CSample>>, CComFailCreator<CLASS_E_NOAGGREGATION>>;
    // CComCreator2 chooses its first creator when there is no outer object and its second when
    // there is one. Passing outer therefore reaches the creator that only fails.
    EXPECT_EQ(Creator::CreateInstance(outer, IID_IUnknown, &inner), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(inner, nullptr);
}

// ---- Construction ----------------------------------------------------------------------

std::atomic<int> g_finalReleases{0};

class CFailing : public CComObjectRootEx<CComMultiThreadModel>, public IBeta {
public:
    BEGIN_COM_MAP(CFailing)
    COM_INTERFACE_ENTRY(IBeta)
    END_COM_MAP()
    HRESULT FinalConstruct() { return E_ACCESSDENIED; }
    // Counted although FinalConstruct fails: the test expects one FinalRelease for the failed
    // creation.
    void FinalRelease() { ++g_finalReleases; }
    STDMETHOD_(LONG, Value)() override { return 0; }
};

// Hands itself out and back during FinalConstruct, as objects that register
// with others do.
class CSelfReferencing : public CComObjectRootEx<CComMultiThreadModel>, public IBeta {
public:
    DECLARE_PROTECT_FINAL_CONSTRUCT()
    BEGIN_COM_MAP(CSelfReferencing)
    COM_INTERFACE_ENTRY(IBeta)
    END_COM_MAP()
    HRESULT FinalConstruct()
    {
        // Without the protection the count would go from 0 to 1 and back to 0 here, deleting the
        // object inside its own FinalConstruct.
        CComPtr<IBeta> self(this);
        return S_OK;
    }
    STDMETHOD_(LONG, Value)() override { return 9; }
};

TEST(Construction, FinalConstructFailureDestroysObject)
{
    CCountingModule module;
    void* out = &out;
    EXPECT_EQ((CComCreator<CComObject<CFailing>>::CreateInstance(nullptr, IID_IBeta, &out)), E_ACCESSDENIED);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(g_finalReleases, 1);
    // The failed object must not leave a lock behind, or the module would appear to be in use
    // forever.
    EXPECT_EQ(module.GetLockCount(), 0);

    // A placeholder that is never dereferenced; it only has to be non-null so that the reset to
    // null can be seen.
    CComObject<CFailing>* object = reinterpret_cast<CComObject<CFailing>*>(&out);
    EXPECT_EQ(CComObject<CFailing>::CreateInstance(&object), E_ACCESSDENIED);
    EXPECT_EQ(object, nullptr);
}

TEST(Construction, ProtectedFinalConstructSurvivesSelfReference)
{
    CComPtr<IBeta> beta;
    ASSERT_EQ((CComCreator<CComObject<CSelfReferencing>>::CreateInstance(nullptr, IID_IBeta,
                                                                         reinterpret_cast<void**>(&beta))),
              S_OK);
    EXPECT_EQ(beta->Value(), 9);
}

// ---- Module and class factories ----------------------------------------------------------

class CPlain : public CComObjectRootEx<CComMultiThreadModel>, public CComCoClass<CPlain, &CLSID_Plain>, public IBeta {
public:
    DECLARE_NO_REGISTRY()
    BEGIN_COM_MAP(CPlain)
    COM_INTERFACE_ENTRY(IBeta)
    END_COM_MAP()
    STDMETHOD_(LONG, Value)() override { return 10; }
};

std::atomic<int> g_singletons{0};

class CSingleton : public CComObjectRootEx<CComMultiThreadModel>,
                   public CComCoClass<CSingleton, &CLSID_Singleton>,
                   public IBeta {
public:
    DECLARE_NO_REGISTRY()
    DECLARE_CLASSFACTORY_SINGLETON(CSingleton)
    BEGIN_COM_MAP(CSingleton)
    COM_INTERFACE_ENTRY(IBeta)
    END_COM_MAP()
    HRESULT FinalConstruct()
    {
        ++g_singletons;
        return S_OK;
    }
    void FinalRelease() { --g_singletons; }
    STDMETHOD_(LONG, Value)() override { return 11; }
};

// The table in which the module looks up a class id to find its factory; an id absent from it
// gives CLASS_E_CLASSNOTAVAILABLE.
BEGIN_OBJECT_MAP(TestObjectMap)
OBJECT_ENTRY(CLSID_Plain, CPlain)
OBJECT_ENTRY(CLSID_Singleton, CSingleton)
END_OBJECT_MAP()

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override { m_module.Init(TestObjectMap, nullptr); }
    // The singleton test calls Term itself, so Term has to tolerate a second call here.
    void TearDown() override { m_module.Term(); }

    CComPtr<IClassFactory> Factory(REFCLSID clsid)
    {
        CComPtr<IClassFactory> factory;
        EXPECT_EQ(m_module.GetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        return factory;
    }

    CCountingModule m_module;
};

TEST_F(ModuleTest, ObjectsLockTheModuleAndTheLastUnlockIsReported)
{
    CComPtr<IBeta> a, b;
    ASSERT_EQ(CPlain::CreateInstance(&a), S_OK);
    ASSERT_EQ(CPlain::CreateInstance(&b), S_OK);
    EXPECT_EQ(m_module.GetLockCount(), 2);
    a.Release();
    // Going from 2 locks to 1 reports nothing; only the step from 1 to 0 raises m_zeroes.
    EXPECT_EQ(m_module.m_zeroes, 0);
    b.Release();
    EXPECT_EQ(m_module.GetLockCount(), 0);
    EXPECT_EQ(m_module.m_zeroes, 1);
}

TEST_F(ModuleTest, ClassObjectIsCachedAndLocksOnlyWhileClientsHoldIt)
{
    EXPECT_EQ(m_module.GetLockCount(), 0);
    CComPtr<IClassFactory> first = Factory(CLSID_Plain);
    CComPtr<IClassFactory> second = Factory(CLSID_Plain);
    EXPECT_EQ(first.p, second.p);
    // Two client references to the cached factory make one lock, not two, and the module's own
    // cached reference makes none.
    EXPECT_EQ(m_module.GetLockCount(), 1);
    first.Release();
    second.Release();
    EXPECT_EQ(m_module.GetLockCount(), 0);

    CComPtr<IClassFactory> factory = Factory(CLSID_Plain);
    // This lock is separate from the one held through the client's reference, so it remains at 1
    // after the factory pointer is released.
    factory->LockServer(TRUE);
    factory.Release();
    EXPECT_EQ(m_module.GetLockCount(), 1);
    // The temporary factory brings the count to 2, LockServer(FALSE) takes it to 1, and the end of
    // the statement releases the temporary and leaves 0.
    Factory(CLSID_Plain)->LockServer(FALSE);
    EXPECT_EQ(m_module.GetLockCount(), 0);

    void* out = &out;
    // An interface id serves as a class id that is not in the map; both are plain GUIDs, so the
    // call compiles.
    EXPECT_EQ(m_module.GetClassObject(IID_IBeta, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
}

TEST_F(ModuleTest, SingletonFactoryHandsOutOneObject)
{
    CComPtr<IClassFactory> factory = Factory(CLSID_Singleton);
    CComPtr<IBeta> a, b;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBeta, reinterpret_cast<void**>(&a)), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBeta, reinterpret_cast<void**>(&b)), S_OK);
    EXPECT_EQ(a.p, b.p);
    EXPECT_EQ(g_singletons, 1);
    void* out = &out;
    // The existing object is passed as the outer unknown, since a shared instance cannot belong to
    // one particular outer object.
    EXPECT_EQ(factory->CreateInstance(a, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);

    factory.Release();
    a.Release();
    b.Release();
    EXPECT_EQ(g_singletons, 1); // lives with its factory, without locking the module
    EXPECT_EQ(m_module.GetLockCount(), 0);
    // Term drops the cached factory, and with it the last reference to the singleton.
    m_module.Term();
    EXPECT_EQ(g_singletons, 0);
}

TEST_F(ModuleTest, KnowsItsFileName)
{
    const std::u16string path = m_module.GetModuleFileName();
    EXPECT_NE(path.find(u"com_tests"), std::u16string::npos);
}

} // namespace
