// Calling the automation objects as a script would: every member by name
// through GetIDsOfNames and IDispatch::Invoke. A document fixture on a copy
// of the template database with an automation document object.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "configurator/document/tests/DocumentTestSupport.h"
#include "configurator/io/automation/CAutoDocument.h"
#include "platform/win/WinString.h"

namespace autotest {

constexpr LONG kDevice = 201;
constexpr LONG kDataItem = 203;
constexpr LONG kFolder = 40502;

struct CCallResult {
    HRESULT hr = S_OK;  // what Invoke answered
    SCODE scode = S_OK; // the member's failure behind DISP_E_EXCEPTION
    CComVariant value;
};

// A [in, out] argument that refers to v.
inline VARIANT ByRef(VARIANT& v)
{
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_BYREF | VT_VARIANT;
    r.pvarVal = &v;
    return r;
}

// Calls member name with the arguments in parameter order.
inline CCallResult Call(IDispatch* object, const char16_t* name, std::vector<VARIANT> args = {},
                        WORD flags = DISPATCH_METHOD)
{
    CCallResult r;
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    r.hr = r.scode = object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    if (FAILED(r.hr)) return r;
    std::reverse(args.begin(), args.end());
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{args.data(), nullptr, UINT(args.size()), 0};
    if (flags == DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &put;
        params.cNamedArgs = 1;
    }
    EXCEPINFO excep{};
    UINT argErr = 0;
    r.hr = object->Invoke(id, IID_NULL, 0, flags, &params, flags == DISPATCH_PROPERTYPUT ? nullptr : &r.value, &excep,
                          &argErr);
    r.scode = r.hr == DISP_E_EXCEPTION ? excep.scode : r.hr;
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    return r;
}

inline DISPID IdOf(IDispatch* object, const char16_t* name)
{
    DISPID id = -1;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    return SUCCEEDED(object->GetIDsOfNames(IID_NULL, names, 1, 0, &id)) ? id : -1;
}

// The VT_BSTR or VT_VARIANT vector's elements as UTF-8 (numbers as text).
inline std::vector<std::string> Texts(const VARIANT& v)
{
    std::vector<std::string> texts;
    configio::ReadTextArray(v, configio::EBadText::Empty, texts);
    return texts;
}

// A VT_VARIANT vector of the texts, as a script builds one.
inline CComVariant TextArray(const std::vector<std::string>& texts)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, ULONG(texts.size()));
    for (LONG i = 0; i < LONG(texts.size()); ++i) {
        CComVariant text(texts[size_t(i)].c_str());
        SafeArrayPutElement(array, &i, &text);
    }
    CComVariant v;
    v.vt = VT_ARRAY | VT_VARIANT;
    v.parray = array;
    return v;
}

// A columns x rows VT_VARIANT array; cells[row][column].
inline CComVariant DataArray(const std::vector<std::vector<CComVariant>>& cells, size_t columns)
{
    SAFEARRAYBOUND bounds[2] = {{ULONG(columns), 0}, {ULONG(cells.size()), 0}};
    SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
    for (LONG r = 0; r < LONG(cells.size()); ++r)
        for (LONG c = 0; c < LONG(columns); ++c) {
            LONG index[2] = {c, r};
            CComVariant cell = cells[size_t(r)][size_t(c)];
            SafeArrayPutElement(array, index, &cell);
        }
    CComVariant v;
    v.vt = VT_ARRAY | VT_VARIANT;
    v.parray = array;
    return v;
}

// Element (i, j) of a two-dimensional VARIANT array.
inline CComVariant Cell(const VARIANT& array, LONG i, LONG j)
{
    CComVariant cell;
    LONG index[2] = {i, j};
    SafeArrayGetElement(array.parray, index, &cell);
    return cell;
}

inline CComVariant Dispatch(IDispatch* object)
{
    return CComVariant(object);
}

// The template database opened in a document, with an automation document.
class AutomationTest : public configdoctest::DocumentTest {
protected:
    void SetUp() override
    {
        DocumentTest::SetUp();
        OpenDocument();
        ASSERT_EQ(configio::CAutoDocument::Create(m_doc, m_auto, [this] { return m_ticks; }), S_OK);
    }
    void TearDown() override { m_auto.Release(); }

    // A new position object of the automation document.
    CComPtr<IDispatch> NewPosition()
    {
        CCallResult r = Call(m_auto, u"CreatePosition");
        EXPECT_EQ(r.hr, S_OK);
        return CComPtr<IDispatch>(r.value.pdispVal);
    }
    CComPtr<IDispatch> NewDescriptor(LONG typeId)
    {
        CCallResult r = Call(m_auto, u"CreateDescriptor", {CComVariant(typeId)});
        EXPECT_EQ(r.hr, S_OK);
        return CComPtr<IDispatch>(r.value.pdispVal);
    }
    // A descriptor of the named columns.
    CComPtr<IDispatch> Columns(const std::vector<std::string>& names)
    {
        CComPtr<IDispatch> descriptor = NewDescriptor(-1);
        EXPECT_EQ(Call(descriptor, u"ColumnNames", {TextArray(names)}, DISPATCH_PROPERTYPUT).hr, S_OK);
        return descriptor;
    }
    bool MoveDown(IDispatch* position, const char* name, LONG typeId)
    {
        CCallResult r = Call(position, u"MoveDown", {CComVariant(name), CComVariant(typeId)});
        return r.hr == S_OK && r.value.vt == VT_BOOL && r.value.boolVal == VARIANT_TRUE;
    }
    // The address-space root: a level below the document's root.
    configdb::CTagLevel* Space() { return RootLevel("AddressSpaceRoot"); }
    // A new position standing at the address-space root.
    CComPtr<IDispatch> SpacePosition()
    {
        CComPtr<IDispatch> position = NewPosition();
        configdb::CTagLevel* space = Space();
        EXPECT_TRUE(space && MoveDown(position, space->GetName().c_str(), LONG(space->GetTypeID())));
        return position;
    }

    DWORD m_ticks = 1000;
    CComPtr<IDispatch> m_auto;
};

} // namespace autotest
