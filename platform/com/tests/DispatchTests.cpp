// IDispatch served from a dispatch map: names, argument mapping and
// coercion, properties, by-reference arguments and exceptions; and the
// thread's error object.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/com/ole/AtlCom.h"
#include "platform/com/oleaut/ComVariant.h"

// {6E0B9A51-3C2D-4F7E-9A1B-2C3D4E5F6A71}
DEFINE_GUID(IID_ICalculator, 0x6E0B9A51, 0x3C2D, 0x4F7E, 0x9A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x6A, 0x71);

// Dispatch interface under test. Results come back through a trailing pointer and the HRESULT
// reports success or failure. The pointers of Swap and Describe are different: the methods read
// them and write new values in place.
struct ICalculator : IDispatch {
    STDMETHOD(Subtract)(LONG a, LONG b, LONG* result) PURE;
    STDMETHOD(get_Count)(LONG* pVal) PURE;
    STDMETHOD(put_Count)(LONG newVal) PURE;
    STDMETHOD(get_Item)(LONG index, BSTR* pVal) PURE;
    STDMETHOD(put_Item)(LONG index, BSTR newVal) PURE;
    STDMETHOD(Swap)(LONG* x, LONG* y) PURE;
    STDMETHOD(Describe)(BSTR* text) PURE;
    STDMETHOD(Fail)(BSTR text) PURE;
    STDMETHOD(get_Stamp)(DATE* pVal) PURE;
    STDMETHOD(Echo)(const VARIANT& value, VARIANT* result) PURE;
};
DECLARE_INTERFACE_IID(ICalculator, IID_ICalculator);

namespace {

// Invoke reaches these methods through the dispatch map, which pairs a name and an id with a
// member function. The tests call by literal id, so 1 to 8 must stay matched to the same members.
// Count and Item each have two entries under one id, one to read and one to write, and the call's
// flags choose between them. The _RETVAL entries hand the method's last pointer out as the call's
// result, while Swap and Describe take theirs as arguments.
class CCalculator : public CComObjectRootEx<CComMultiThreadModel>,
                    public IDispatchImpl<CCalculator, ICalculator>,
                    public ISupportErrorInfoImpl<&IID_ICalculator> {
public:
    BEGIN_COM_MAP(CCalculator)
    COM_INTERFACE_ENTRY(ICalculator)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    END_COM_MAP()

    BEGIN_DISP_MAP(CCalculator)
    DISP_METHOD_RETVAL(u"Subtract", 1, &CCalculator::Subtract, u"a", u"b")
    DISP_PROPGET(u"Count", 2, &CCalculator::get_Count)
    DISP_PROPPUT(u"Count", 2, &CCalculator::put_Count)
    DISP_PROPGET(u"Item", 3, &CCalculator::get_Item, u"Index")
    DISP_PROPPUT(u"Item", 3, &CCalculator::put_Item, u"Index")
    DISP_METHOD(u"Swap", 4, &CCalculator::Swap)
    DISP_METHOD(u"Describe", 5, &CCalculator::Describe)
    DISP_METHOD(u"Fail", 6, &CCalculator::Fail)
    DISP_PROPGET_VT(u"Stamp", 7, &CCalculator::get_Stamp, VT_DATE)
    DISP_METHOD_RETVAL(u"Echo", 8, &CCalculator::Echo)
    END_DISP_MAP()

    STDMETHOD(Subtract)(LONG a, LONG b, LONG* result) override
    {
        *result = a - b;
        return S_OK;
    }
    STDMETHOD(get_Count)(LONG* pVal) override
    {
        *pVal = m_count;
        return S_OK;
    }
    STDMETHOD(put_Count)(LONG newVal) override
    {
        m_count = newVal;
        return S_OK;
    }
    STDMETHOD(get_Item)(LONG index, BSTR* pVal) override
    {
        // m_items has three slots, so 0 to 2 pass, while -1 and 3 fail before the array is touched
        // and leave *pVal unwritten.
        if (index < 0 || index >= LONG(std::size(m_items))) return E_INVALIDARG;
        *pVal = m_items[index].Copy();
        return S_OK;
    }
    STDMETHOD(put_Item)(LONG index, BSTR newVal) override
    {
        if (index < 0 || index >= LONG(std::size(m_items))) return E_INVALIDARG;
        m_items[index] = newVal;
        return S_OK;
    }
    STDMETHOD(Swap)(LONG* x, LONG* y) override
    {
        // Works on plain LONGs. When the caller's variable has another type, Invoke converts it
        // before this runs and converts the swapped value back afterwards.
        std::swap(*x, *y);
        return S_OK;
    }
    // [in, out]: replaces the text it was given.
    STDMETHOD(Describe)(BSTR* text) override
    {
        // The new text is built before the old one is freed, because Append still reads *text.
        // Detach then gives up ownership, so the destructor of described does not free the string
        // the caller receives.
        CComBSTR described(u"seen: ");
        described.Append(*text);
        SysFreeString(*text);
        *text = described.Detach();
        return S_OK;
    }
    STDMETHOD(Fail)(BSTR text) override
    {
        if (text == nullptr) return E_FAIL; // no error object
        // Puts text into the thread's error object as its description and returns the E_INVALIDARG
        // passed in. Invoke later picks up both to fill an EXCEPINFO.
        return AtlReportError(CLSID_NULL, text, IID_ICalculator, E_INVALIDARG);
    }
    // DATE is a typedef of double, so the pointer type alone cannot tell a date from a number;
    // that is why the map entry names VT_DATE. The value counts days from 1899-12-30, and the .5
    // is noon.
    STDMETHOD(get_Stamp)(DATE* pVal) override
    {
        *pVal = 36526.5; // 2000-01-01 12:00
        return S_OK;
    }
    // VariantCopy clears its destination first, so result must point to an initialised VARIANT.
    // The copy keeps the type of value, whatever it is.
    STDMETHOD(Echo)(const VARIANT& value, VARIANT* result) override { return VariantCopy(result, &value); }

private:
    LONG m_count = 0;
    CComBSTR m_items[3];
};

// The fixture passes the storage of a vector of CComVariant as the VARIANT array of DISPPARAMS. An
// extra data member in CComVariant would change the element size, and arguments after the first
// would be read from the wrong place.
static_assert(sizeof(CComVariant) == sizeof(VARIANT));

// One call: arguments in the caller's order (reversed into rgvarg here),
// named ones after the positional ones.
struct CCall {
    // Both lists default to empty, so {} stands for a call without arguments and {{}, {...}} for
    // one with named arguments only.
    CCall(std::vector<CComVariant> positional = {}, std::vector<std::pair<DISPID, CComVariant>> named = {})
        : positional(std::move(positional)), named(std::move(named))
    {
    }
    std::vector<CComVariant> positional;
    std::vector<std::pair<DISPID, CComVariant>> named;
};

class DispatchTest : public ::testing::Test {
protected:
    // CreateInstance returns the object with a reference count of zero. Assigning it to m_dispatch
    // takes the first reference, and releasing that one at the end of the test destroys the
    // object.
    void SetUp() override
    {
        CComObject<CCalculator>* object = nullptr;
        ASSERT_EQ(CComObject<CCalculator>::CreateInstance(&object), S_OK);
        m_dispatch = object;
    }

    // Lays the arguments out as IDispatch expects them: named ones first, then the positional ones
    // from last to first. Subtract(10, 3) becomes {3, 10}; 10 with a named 4 for parameter 1
    // becomes {4, 10} with names {1}. An argErr is an index into this array, so for two positional
    // arguments 1 means the first and 0 the second.
    HRESULT Invoke(DISPID id, WORD flags, const CCall& call, VARIANT* result = nullptr, EXCEPINFO* excep = nullptr,
                   UINT* argErr = nullptr)
    {
        std::vector<CComVariant> args;
        std::vector<DISPID> names;
        // names[i] belongs to args[i], so the named arguments must fill the front of the array, in
        // the same order as their ids.
        for (const auto& [dispid, value] : call.named) {
            args.push_back(value);
            names.push_back(dispid);
        }
        for (auto it = call.positional.rbegin(); it != call.positional.rend(); ++it) args.push_back(*it);
        // The argument count covers named and positional ones together. The pointers are taken
        // after the last push_back, since growing a vector can move its storage.
        DISPPARAMS params{args.data(), names.data(), UINT(args.size()), UINT(names.size())};
        HRESULT hr = m_dispatch->Invoke(id, IID_NULL, 0, flags, &params, result, excep, argErr);
        // By-reference arguments point into the caller's variables: keep
        // what came back there.
        m_lastArgs = std::move(args);
        return hr;
    }

    // A failed lookup is recorded without ending the test, and the caller then gets whatever id
    // GetIDsOfNames left, DISPID_UNKNOWN at the start.
    DISPID IdOf(LPCOLESTR name)
    {
        DISPID id = DISPID_UNKNOWN;
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        EXPECT_EQ(m_dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
        return id;
    }

    CComPtr<IDispatch> m_dispatch;
    std::vector<CComVariant> m_lastArgs;
};

TEST_F(DispatchTest, GetIDsOfNamesIgnoresCaseAndNamesParameters)
{
    EXPECT_EQ(IdOf(u"Subtract"), 1);
    EXPECT_EQ(IdOf(u"sUBTRACT"), 1);
    EXPECT_EQ(IdOf(u"item"), 3);

    // The first name is the member and the rest are its parameters, in any order. A parameter's id
    // is its position in the map entry, so b gives 1 and a gives 0.
    LPOLESTR withParams[] = {const_cast<LPOLESTR>(u"SUBTRACT"), const_cast<LPOLESTR>(u"B"), const_cast<LPOLESTR>(u"a")};
    DISPID ids[3];
    ASSERT_EQ(m_dispatch->GetIDsOfNames(IID_NULL, withParams, 3, 0, ids), S_OK);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], 1);
    EXPECT_EQ(ids[2], 0);

    // One unknown parameter fails the whole call, yet the ids found are still filled in: the
    // member keeps its 1 and only c becomes DISPID_UNKNOWN.
    LPOLESTR unknownParam[] = {const_cast<LPOLESTR>(u"Subtract"), const_cast<LPOLESTR>(u"c")};
    EXPECT_EQ(m_dispatch->GetIDsOfNames(IID_NULL, unknownParam, 2, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);

    LPOLESTR unknown[] = {const_cast<LPOLESTR>(u"Multiply")};
    EXPECT_EQ(m_dispatch->GetIDsOfNames(IID_NULL, unknown, 1, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], DISPID_UNKNOWN);
    EXPECT_EQ(m_dispatch->GetIDsOfNames(IID_ICalculator, unknown, 1, 0, ids), DISP_E_UNKNOWNINTERFACE);

    // Starts at 7 so that the zero must come from the call. Zero means that no type information is
    // offered.
    UINT count = 7;
    EXPECT_EQ(m_dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
}

TEST_F(DispatchTest, InvokeMapsAndCoercesArguments)
{
    // Expected values follow from a - b. The double 2.5 rounds to the even 2, so "10" and 2.5 give
    // 8. In the named case 3 goes to b and 10 to a, which gives 7. In "named twice" the positional
    // 10 already fills parameter 0, so the named 4 for it is refused at index 0. "ten" is the
    // first argument and therefore sits at index 1 of the reversed array.
    const struct {
        const char* what;
        CCall call;
        HRESULT hr;
        LONG result;
        UINT argErr; // index into rgvarg
    } cases[] = {
        {"positional in order", {{CComVariant(10), CComVariant(3)}}, S_OK, 7, 0},
        {"string and double coerced", {{CComVariant(u"10"), CComVariant(2.5)}}, S_OK, 8, 0},
        {"named in any order", {{}, {{1, CComVariant(3)}, {0, CComVariant(10)}}}, S_OK, 7, 0},
        {"positional then named", {{CComVariant(10)}, {{1, CComVariant(4)}}}, S_OK, 6, 0},
        {"first not a number", {{CComVariant(u"ten"), CComVariant(3)}}, DISP_E_TYPEMISMATCH, 0, 1},
        {"second not a number", {{CComVariant(10), CComVariant(u"x")}}, DISP_E_TYPEMISMATCH, 0, 0},
        {"overflow", {{CComVariant(1e20), CComVariant(3)}}, DISP_E_OVERFLOW, 0, 1},
        {"too few", {{CComVariant(10)}}, DISP_E_BADPARAMCOUNT, 0, 0},
        {"too many", {{CComVariant(1), CComVariant(2), CComVariant(3)}}, DISP_E_BADPARAMCOUNT, 0, 0},
        {"named beyond the parameters", {{CComVariant(10)}, {{5, CComVariant(4)}}}, DISP_E_PARAMNOTFOUND, 0, 0},
        {"named twice", {{CComVariant(10)}, {{0, CComVariant(4)}}}, DISP_E_PARAMNOTFOUND, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CComVariant result;
        // 99 is not a valid index in these calls, so a failure that leaves argErr unset shows up.
        UINT argErr = 99;
        EXPECT_EQ(Invoke(1, DISPATCH_METHOD, c.call, &result, nullptr, &argErr), c.hr);
        // A wrong argument count concerns no single argument, so argErr is compared only for the
        // other failures.
        if (SUCCEEDED(c.hr)) {
            EXPECT_EQ(result.vt, VT_I4);
            EXPECT_EQ(result.lVal, c.result);
        } else if (c.hr != DISP_E_BADPARAMCOUNT) {
            EXPECT_EQ(argErr, c.argErr);
        }
    }
}

TEST_F(DispatchTest, MembersAndKindsThatDoNotExist)
{
    CComVariant result;
    EXPECT_EQ(Invoke(42, DISPATCH_METHOD, {}, &result), DISP_E_MEMBERNOTFOUND);
    // The id alone is not enough: Subtract has no put entry and Count, below, has no method entry,
    // so both fail although 1 and 2 exist.
    EXPECT_EQ(Invoke(1, DISPATCH_PROPERTYPUT, {{}, {{DISPID_PROPERTYPUT, CComVariant(1)}}}), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Invoke(2, DISPATCH_METHOD, {}, &result), DISP_E_MEMBERNOTFOUND);
    DISPPARAMS none{};
    EXPECT_EQ(m_dispatch->Invoke(1, IID_ICalculator, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
}

TEST_F(DispatchTest, PropertyGetAndPut)
{
    CComVariant result;
    // The new value of a property travels as a named argument with the id DISPID_PROPERTYPUT. The
    // string "5" is coerced to the LONG that put_Count takes.
    ASSERT_EQ(Invoke(IdOf(u"count"), DISPATCH_PROPERTYPUT, {{}, {{DISPID_PROPERTYPUT, CComVariant(u"5")}}}), S_OK);
    ASSERT_EQ(Invoke(2, DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 5);

    // Visual Basic reads a property asking for a method or a get.
    result.Clear();
    ASSERT_EQ(Invoke(2, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(result.lVal, 5);

    UINT argErr = 99;
    EXPECT_EQ(
        Invoke(2, DISPATCH_PROPERTYPUT, {{}, {{DISPID_PROPERTYPUT, CComVariant(u"five")}}}, nullptr, nullptr, &argErr),
        DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 0u);

    // An indexed property: the index is positional, the value named.
    ASSERT_EQ(Invoke(3, DISPATCH_PROPERTYPUT, {{CComVariant(2)}, {{DISPID_PROPERTYPUT, CComVariant(u"two")}}}), S_OK);
    result.Clear();
    // The index arrives as a 16-bit integer and is widened to the LONG of get_Item, so it finds
    // the slot written above with a 32-bit 2.
    ASSERT_EQ(Invoke(3, DISPATCH_PROPERTYGET, {{CComVariant(short(2))}}, &result), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(result.bstrVal), u"two");

    // A result type named by the map.
    result.Clear();
    ASSERT_EQ(Invoke(7, DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_DATE);
    EXPECT_EQ(result.date, 36526.5);
}

TEST_F(DispatchTest, ByReferenceArgumentsComeBackConverted)
{
    LONG x = 1;
    double y = 2.0;
    CComVariant refX, refY;
    refX.vt = VT_BYREF | VT_I4;
    refX.plVal = &x;
    refY.vt = VT_BYREF | VT_R8;
    refY.pdblVal = &y;
    // Swap needs two LONG pointers but refY points to a double. Its 2.0 goes in as the LONG 2,
    // comes back as 1 and is stored as 1.0, still a double; x needs no conversion.
    ASSERT_EQ(Invoke(4, DISPATCH_METHOD, {{refX, refY}}), S_OK);
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y, 1.0);

    // An [in, out] string: the old one is the method's to free.
    BSTR text = SysAllocString(u"abc");
    CComVariant refText;
    refText.vt = VT_BYREF | VT_BSTR;
    refText.pbstrVal = &text;
    // Describe frees "abc" and stores a new string through the pointer, so text must be read again
    // afterwards, and this test frees the replacement.
    ASSERT_EQ(Invoke(5, DISPATCH_METHOD, {{refText}}), S_OK);
    EXPECT_EQ(std::u16string(text), u"seen: abc");
    SysFreeString(text);

    // A VARIANT variable receives the member's own type.
    CComVariant holder(u"old");
    CComVariant refHolder;
    refHolder.vt = VT_BYREF | VT_VARIANT;
    refHolder.pvarVal = &holder;
    ASSERT_EQ(Invoke(5, DISPATCH_METHOD, {{refHolder}}), S_OK);
    ASSERT_EQ(holder.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(holder.bstrVal), u"seen: old");

    // A VARIANT parameter passes any value through, an omitted one too.
    CComVariant missing;
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    CComVariant result;
    // VT_ERROR with DISP_E_PARAMNOTFOUND is the usual mark of an omitted optional argument. It
    // must reach Echo as a value and not make the call fail.
    ASSERT_EQ(Invoke(8, DISPATCH_METHOD, {{missing}}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_ERROR);
    EXPECT_EQ(result.scode, DISP_E_PARAMNOTFOUND);
}

TEST_F(DispatchTest, FailureBecomesException)
{
    EXCEPINFO excep;
    // Invoke reports DISP_E_EXCEPTION and moves the member's own code into scode. The strings in
    // excep belong to the caller, which is why all three are freed below.
    ASSERT_EQ(Invoke(6, DISPATCH_METHOD, {{CComVariant(u"broken")}}, nullptr, &excep), DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, E_INVALIDARG);
    ASSERT_NE(excep.bstrDescription, nullptr);
    EXPECT_EQ(std::u16string(excep.bstrDescription), u"broken");
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrHelpFile);
    IErrorInfo* left = nullptr;
    EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE); // taken by Invoke

    // Without an error object the exception carries the code alone.
    CComVariant nullText;
    nullText.vt = VT_BSTR;
    nullText.bstrVal = nullptr;
    // excep still holds the pointers freed above, so the null description checked below shows that
    // Invoke overwrites the structure even without an error object.
    ASSERT_EQ(Invoke(6, DISPATCH_METHOD, {{nullText}}, nullptr, &excep), DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, E_FAIL);
    EXPECT_EQ(excep.bstrDescription, nullptr);

    // Without room for an exception the member's code comes back.
    EXPECT_EQ(Invoke(6, DISPATCH_METHOD, {{CComVariant(u"again")}}), E_INVALIDARG);
    // Empties the slot of this thread so that nothing left by the last failure can reach a later
    // test.
    SetErrorInfo(0, nullptr);
}

TEST(ErrorInfo, SlotIsPerThreadAndTakenOnce)
{
    CComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(CreateErrorInfo(&create), S_OK);
    create->SetDescription(const_cast<LPOLESTR>(u"disk full"));
    create->SetSource(const_cast<LPOLESTR>(u"Velmora.Test"));
    create->SetGUID(IID_ICalculator);
    create->SetHelpContext(17);
    // The creating interface has only setters; the same object is asked for IErrorInfo, which is
    // what the thread's slot holds.
    CComQIPtr<IErrorInfo> info(create.p);
    ASSERT_TRUE(info);
    ASSERT_EQ(SetErrorInfo(0, info), S_OK);

    std::thread([] {
        // The pointer starts as a non-null dummy, so the null check proves that GetErrorInfo
        // writes it even when the slot is empty. The slot of the main thread is full at this
        // moment.
        IErrorInfo* other = reinterpret_cast<IErrorInfo*>(1);
        EXPECT_EQ(GetErrorInfo(0, &other), S_FALSE);
        EXPECT_EQ(other, nullptr);
    }).join();

    CComPtr<IErrorInfo> got;
    // Taking the object empties the slot, so the second GetErrorInfo below returns S_FALSE. The
    // caller gets the very object that was set, not a copy.
    ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
    EXPECT_EQ(got.p, info.p);
    CComBSTR description, source;
    GUID guid;
    DWORD context = 0;
    got->GetDescription(&description);
    got->GetSource(&source);
    got->GetGUID(&guid);
    got->GetHelpContext(&context);
    EXPECT_EQ(std::u16string(description.m_str), u"disk full");
    EXPECT_EQ(std::u16string(source.m_str), u"Velmora.Test");
    EXPECT_EQ(guid, IID_ICalculator);
    EXPECT_EQ(context, 17u);

    CComPtr<IErrorInfo> again;
    EXPECT_EQ(GetErrorInfo(0, &again), S_FALSE);
    EXPECT_FALSE(again);
}

} // namespace
