// Builds one record of each kind as a server hands it out (strings, blobs and
// arrays in task memory, values in VARIANTs) and releases it as a client
// does: VariantClear on each value, CoTaskMemFree on each block.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "platform/opc/Opc.h"

namespace {

// Exercises the ownership rules of the OPC records within one process. Small helpers build
// strings, blobs, zeroed arrays and VARIANT values in the memory a COM client is expected to free,
// the tests fill records with them and check some fields, and the Release helpers undo it. The
// contents of a record must be released before the array that holds it, since the pointers live
// inside that array. TaskString returns null when the allocation fails; otherwise its caller owns
// the copy.
LPWSTR TaskString(const WCHAR* text)
{
    // The length does not count the terminating zero, so one is added: u"HI" takes (2 + 1) * 2 = 6
    // bytes.
    const size_t bytes = (std::char_traits<WCHAR>::length(text) + 1) * sizeof(WCHAR);
    auto* p = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (p) std::memcpy(p, text, bytes);
    return p;
}

// Fills byte i with the value i, so a test can tell from one byte that the blob is complete:
// TaskBlob(4)[3] is 3. The loop condition skips the filling when the allocation failed.
BYTE* TaskBlob(DWORD size)
{
    auto* p = static_cast<BYTE*>(CoTaskMemAlloc(size));
    for (DWORD i = 0; p && i < size; ++i) p[i] = static_cast<BYTE>(i);
    return p;
}

// The zeroing is part of the contract. It makes pointers null, counts 0, HRESULTs S_OK and
// VARIANTs VT_EMPTY, so a test sets only the fields it needs and the release code can still go
// over whole records. No constructors run. Returns null when the allocation fails.
template <class T> T* TaskArray(size_t count)
{
    auto* p = static_cast<T*>(CoTaskMemAlloc(count * sizeof(T)));
    if (p) std::memset(static_cast<void*>(p), 0, count * sizeof(T));
    return p;
}

// The caller owns the string inside. Assigning the result into a record copies only the pointer,
// so the string must be cleared once, through the record.
VARIANT BstrValue(const WCHAR* text)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    return v;
}

// Holds the number in the VARIANT itself, so there is nothing to free, yet the release code clears
// it like any other value.
VARIANT R8Value(double d)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = d;
    return v;
}

// A VT_ARRAY | VT_BSTR value, the form of enumerated EU info and of area lists.
VARIANT BstrVectorValue(std::initializer_list<const WCHAR*> items)
{
    VARIANT v;
    VariantInit(&v);
    SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(items.size()));
    // Leaves the value VT_EMPTY, which VariantClear accepts.
    if (!psa) return v;
    LONG i = 0;
    for (const WCHAR* item : items) {
        BSTR b = SysAllocString(item);
        SafeArrayPutElement(psa, &i, b); // copies the string
        // The array now has its own copy, so the temporary would leak without this.
        SysFreeString(b);
        ++i;
    }
    // From here on the VARIANT owns the array, and VariantClear frees the array together with its
    // strings.
    v.vt = VT_ARRAY | VT_BSTR;
    v.parray = psa;
    return v;
}

// A std::u16string must not be built from null, so null becomes an empty string. A comparison
// through this helper therefore does not tell the two apart.
std::u16string Text(LPCWSTR s)
{
    return s ? std::u16string(s) : std::u16string();
}

// Client-side release of each record, as the ownership rules ask for.
void ReleaseItemDef(OPCITEMDEF& d)
{
    // Frees what the record points to but not the record, which is an element of a larger array.
    // An access path or blob that was not given is null and is ignored.
    CoTaskMemFree(d.szAccessPath);
    CoTaskMemFree(d.szItemID);
    CoTaskMemFree(d.pBlob);
}

// Also takes a record without a property array: the loop is skipped and the final free does
// nothing. The array is freed, while the record itself stays with the caller, as it may be
// embedded in a browse element.
void ReleaseItemProperties(OPCITEMPROPERTIES& props)
{
    for (DWORD i = 0; props.pItemProperties && i < props.dwNumProperties; ++i) {
        OPCITEMPROPERTY& p = props.pItemProperties[i];
        CoTaskMemFree(p.szItemID);
        CoTaskMemFree(p.szDescription);
        // Checked because VariantClear reports a type it does not know, which would point to a
        // value that was not filled in properly.
        EXPECT_EQ(VariantClear(&p.vValue), S_OK);
    }
    CoTaskMemFree(props.pItemProperties);
}

// Two levels of ownership: each string is its own block, and so is the array of pointers. A null
// array is allowed.
void ReleaseStrings(DWORD count, LPWSTR* strings)
{
    for (DWORD i = 0; strings && i < count; ++i) CoTaskMemFree(strings[i]);
    CoTaskMemFree(strings);
}

// The same pattern for VARIANTs, except that the elements lie inside the array and are cleared in
// place instead of being freed.
void ReleaseValues(DWORD count, VARIANT* values)
{
    for (DWORD i = 0; values && i < count; ++i) EXPECT_EQ(VariantClear(&values[i]), S_OK);
    CoTaskMemFree(values);
}

} // namespace

TEST(OpcRecords, ItemDefinitionsAndResults)
{
    OPCITEMDEF* defs = TaskArray<OPCITEMDEF>(2);
    ASSERT_NE(defs, nullptr);
    defs[0] = {nullptr, TaskString(u"Device1.Folder.Temp"), TRUE, 11, 0, nullptr, VT_R4, 0};
    // The blob size and the length passed to TaskBlob must agree, as the record itself carries no
    // other length.
    defs[1] = {TaskString(u"path"), TaskString(u"Device1.Coil"), FALSE, 12, 4, TaskBlob(4), VT_BOOL, 0};

    OPCITEMRESULT* results = TaskArray<OPCITEMRESULT>(2);
    ASSERT_NE(results, nullptr);
    results[0] = {101, VT_R8, 0, OPC_READABLE | OPC_WRITEABLE, 0, nullptr};
    // Three bytes holding 0, 1 and 2, so the check of index 2 below reads the last one.
    results[1] = {102, VT_BOOL, 0, OPC_READABLE, 3, TaskBlob(3)};

    EXPECT_EQ(Text(defs[0].szItemID), u"Device1.Folder.Temp");
    EXPECT_EQ(defs[1].pBlob[3], 3);
    EXPECT_EQ(results[0].dwAccessRights, 3u);
    EXPECT_EQ(results[1].pBlob[2], 2);

    // The input definitions and the results are released side by side. A result owns nothing but
    // its blob.
    for (DWORD i = 0; i < 2; ++i) {
        ReleaseItemDef(defs[i]);
        CoTaskMemFree(results[i].pBlob);
    }
    CoTaskMemFree(defs);
    CoTaskMemFree(results);
}

// Covers a value that owns memory beside one that does not, with a parallel array of errors, and
// then a status record that owns a single string.
TEST(OpcRecords, ItemStatesAndServerStatus)
{
    OPCITEMSTATE* states = TaskArray<OPCITEMSTATE>(2);
    ASSERT_NE(states, nullptr);
    states[0].hClient = 1;
    states[0].ftTimeStamp = {0x12345678, 0x01D00000};
    states[0].wQuality = OPC_QUALITY_GOOD;
    states[0].vDataValue = BstrValue(u"running");
    states[1].hClient = 2;
    states[1].wQuality = OPC_QUALITY_BAD | OPC_QUALITY_COMM_FAILURE;
    states[1].vDataValue = R8Value(21.5);
    HRESULT* errors = TaskArray<HRESULT>(2);
    ASSERT_NE(errors, nullptr);
    // errors[0] keeps the zero from TaskArray, which is S_OK.
    errors[1] = OPC_E_BADRIGHTS;

    EXPECT_EQ(states[0].vDataValue.vt, VT_BSTR);
    // The length of a BSTR counts characters without the terminator: "running" has 7.
    EXPECT_EQ(SysStringLen(states[0].vDataValue.bstrVal), 7u);
    // The two masks overlap: the status mask covers the main state as well as the substatus. Since
    // bad has no bits set, the second check gives exactly the communication failure code.
    EXPECT_EQ(states[1].wQuality & OPC_QUALITY_MASK, OPC_QUALITY_BAD);
    EXPECT_EQ(states[1].wQuality & OPC_STATUS_MASK, OPC_QUALITY_COMM_FAILURE);

    for (DWORD i = 0; i < 2; ++i) {
        EXPECT_EQ(VariantClear(&states[i].vDataValue), S_OK);
        // VariantClear also resets the type, so clearing the same value again would do no harm.
        EXPECT_EQ(states[i].vDataValue.vt, VT_EMPTY);
    }
    CoTaskMemFree(states);
    CoTaskMemFree(errors);

    auto* status = TaskArray<OPCSERVERSTATUS>(1);
    ASSERT_NE(status, nullptr);
    status->dwServerState = OPC_STATUS_RUNNING;
    status->dwGroupCount = 3;
    status->wMajorVersion = 2;
    status->szVendorInfo = TaskString(u"Modbus/TCP OPC server");
    EXPECT_EQ(Text(status->szVendorInfo), u"Modbus/TCP OPC server");
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
}

// The type of the EU info decides what the VARIANT holds: for an enumerated item an array of state
// names indexed by value, for an analog item two doubles, the low and the high limit.
TEST(OpcRecords, ItemAttributesWithEnumeratedAndAnalogEuInfo)
{
    OPCITEMATTRIBUTES* attrs = TaskArray<OPCITEMATTRIBUTES>(2);
    ASSERT_NE(attrs, nullptr);
    attrs[0] = {nullptr,
                TaskString(u"Device1.Mode"),
                TRUE,
                1,
                201,
                OPC_READABLE,
                2,
                TaskBlob(2),
                VT_EMPTY,
                VT_I2,
                OPC_ENUMERATED,
                BstrVectorValue({u"Off", u"On", u"Auto"})};
    attrs[1] = {TaskString(u""),
                TaskString(u"Device1.Level"),
                TRUE,
                2,
                202,
                OPC_READABLE,
                0,
                nullptr,
                VT_R8,
                VT_R8,
                OPC_ANALOG,
                {}};
    // Puts the value into its defined empty state before the type and the array are set by hand.
    VariantInit(&attrs[1].vEUInfo);
    SAFEARRAY* range = SafeArrayCreateVector(VT_R8, 0, 2);
    ASSERT_NE(range, nullptr);
    double limits[2] = {0.0, 100.0};
    // For a number the address of the element is passed; for a BSTR, as in BstrVectorValue, it is
    // the string pointer itself.
    for (LONG i = 0; i < 2; ++i) ASSERT_EQ(SafeArrayPutElement(range, &i, &limits[i]), S_OK);
    attrs[1].vEUInfo.vt = VT_ARRAY | VT_R8;
    attrs[1].vEUInfo.parray = range;

    ASSERT_EQ(attrs[0].vEUInfo.vt, VT_ARRAY | VT_BSTR);
    LONG upper = -1;
    // Dimensions count from 1. Three strings with a lower bound of 0 give an upper bound of 2.
    EXPECT_EQ(SafeArrayGetUBound(attrs[0].vEUInfo.parray, 1, &upper), S_OK);
    EXPECT_EQ(upper, 2);
    LONG index = 1;
    BSTR second = nullptr;
    // Returns a copy of the string, which is why it is freed separately below while the array
    // keeps its own.
    ASSERT_EQ(SafeArrayGetElement(attrs[0].vEUInfo.parray, &index, &second), S_OK);
    EXPECT_EQ(Text(second), u"On");
    SysFreeString(second);

    for (DWORD i = 0; i < 2; ++i) {
        CoTaskMemFree(attrs[i].szAccessPath);
        CoTaskMemFree(attrs[i].szItemID);
        CoTaskMemFree(attrs[i].pBlob);
        // Frees both kinds of array, and the strings in the first one.
        EXPECT_EQ(VariantClear(&attrs[i].vEUInfo), S_OK);
    }
    CoTaskMemFree(attrs);
}

// Goes from a single value to nested records, where an element owns a property array whose entries
// own strings and values in turn.
TEST(OpcRecords, DataAccess3Records)
{
    // A write with a value, a quality and no time stamp.
    OPCITEMVQT* vqt = TaskArray<OPCITEMVQT>(1);
    ASSERT_NE(vqt, nullptr);
    vqt->vDataValue = BstrValue(u"42");
    vqt->bQualitySpecified = TRUE;
    vqt->wQuality = OPC_QUALITY_GOOD | OPC_LIMIT_HIGH;
    // Tells the receiver to disregard ftTimeStamp, which stays zero here.
    vqt->bTimeStampSpecified = FALSE;
    EXPECT_EQ(VariantClear(&vqt->vDataValue), S_OK);
    CoTaskMemFree(vqt);

    // Browse result: one element whose properties carry ids, texts and values.
    OPCBROWSEELEMENT* elements = TaskArray<OPCBROWSEELEMENT>(1);
    ASSERT_NE(elements, nullptr);
    OPCBROWSEELEMENT& e = elements[0];
    e.szName = TaskString(u"Temp");
    e.szItemID = TaskString(u"Device1.Temp");
    e.dwFlagValue = OPC_BROWSE_ISITEM;
    // S_FALSE for the item as a whole goes with the single property below that carries an error.
    e.ItemProperties.hrErrorID = S_FALSE;
    // ReleaseItemProperties runs to this count, so it must match the length of the array allocated
    // next.
    e.ItemProperties.dwNumProperties = 3;
    e.ItemProperties.pItemProperties = TaskArray<OPCITEMPROPERTY>(3);
    ASSERT_NE(e.ItemProperties.pItemProperties, nullptr);
    OPCITEMPROPERTY* p = e.ItemProperties.pItemProperties;
    p[0] = {VT_BSTR,
            0,
            OPC_PROPERTY_EU_UNITS,
            TaskString(u"Device1.Temp.EUUnits"),
            TaskString(OPC_PROPERTY_DESC_EU_UNITS),
            BstrValue(u"degC"),
            S_OK,
            0};
    p[1] = {VT_R8, 0, OPC_PROPERTY_HIGH_EU, TaskString(u""), TaskString(OPC_PROPERTY_DESC_HIGH_EU), R8Value(150.0),
            S_OK,  0};
    p[2] = {VT_ARRAY | VT_BSTR,
            0,
            OPC_PROPERTY_ALARM_AREA_LIST,
            TaskString(u""),
            TaskString(OPC_PROPERTY_DESC_ALARM_AREA_LIST),
            BstrVectorValue({u"Plant", u"Plant.Hall"}),
            S_OK,
            0};
    // Replaces the S_OK from the initializer. The strings and the value of a failed property are
    // still released like the others.
    e.ItemProperties.pItemProperties[2].hrErrorID = OPC_E_INVALID_PID;

    EXPECT_EQ(Text(p[0].szDescription), u"EU Units");
    EXPECT_EQ(p[2].vValue.vt, VT_ARRAY | VT_BSTR);

    CoTaskMemFree(e.szName);
    CoTaskMemFree(e.szItemID);
    // e is a reference into elements, so this must come before the array is freed.
    ReleaseItemProperties(e.ItemProperties);
    CoTaskMemFree(elements);

    // IOPCBrowse::GetProperties hands out one OPCITEMPROPERTIES per item.
    OPCITEMPROPERTIES* perItem = TaskArray<OPCITEMPROPERTIES>(2);
    ASSERT_NE(perItem, nullptr);
    perItem[0].dwNumProperties = 1;
    perItem[0].pItemProperties = TaskArray<OPCITEMPROPERTY>(1);
    ASSERT_NE(perItem[0].pItemProperties, nullptr);
    perItem[0].pItemProperties[0] = {
        VT_I2, 0, OPC_PROPERTY_DATATYPE, nullptr, TaskString(OPC_PROPERTY_DESC_DATATYPE), {}, S_OK, 0};
    VariantInit(&perItem[0].pItemProperties[0].vValue);
    // This item failed and keeps a count of 0 and a null array, the case in which the release
    // helper has nothing to do.
    perItem[1].hrErrorID = OPC_E_UNKNOWNITEMID;
    for (DWORD i = 0; i < 2; ++i) ReleaseItemProperties(perItem[i]);
    CoTaskMemFree(perItem);
}

// The event lives on the stack, so only what it points to is released. The condition state is
// itself in task memory and is freed last.
TEST(OpcRecords, EventsAndConditionState)
{
    ONEVENTSTRUCT ev{};
    ev.wChangeMask = OPC_CHANGE_ACTIVE_STATE | OPC_CHANGE_SEVERITY;
    ev.wNewState = OPC_CONDITION_ENABLED | OPC_CONDITION_ACTIVE;
    ev.szSource = TaskString(u"Device1.Level");
    ev.szMessage = TaskString(u"Level high");
    ev.dwEventType = OPC_CONDITION_EVENT;
    ev.dwEventCategory = 0xEC000001;
    ev.dwSeverity = 700;
    ev.szConditionName = TaskString(u"LevelAlarm");
    ev.szSubconditionName = TaskString(u"HI");
    ev.wQuality = OPC_QUALITY_GOOD;
    ev.bAckRequired = TRUE;
    ev.dwCookie = 9;
    // Must equal the length of pEventAttributes, because ReleaseValues is given this count.
    ev.dwNumEventAttrs = 2;
    ev.pEventAttributes = TaskArray<VARIANT>(2);
    ASSERT_NE(ev.pEventAttributes, nullptr);
    ev.pEventAttributes[0] = R8Value(97.5);
    ev.pEventAttributes[1] = BstrValue(u"operator note");
    ev.szActorID = TaskString(u"");

    EXPECT_TRUE(ev.wNewState & OPC_CONDITION_ACTIVE);
    EXPECT_FALSE(ev.wNewState & OPC_CONDITION_ACKED);
    EXPECT_TRUE(ev.dwEventType & OPC_ALL_EVENTS);

    // The braces copy the pointers, so ev still holds the old addresses afterwards and must not be
    // released a second time.
    for (LPWSTR s : {ev.szSource, ev.szMessage, ev.szConditionName, ev.szSubconditionName, ev.szActorID})
        CoTaskMemFree(s);
    ReleaseValues(ev.dwNumEventAttrs, ev.pEventAttributes);

    auto* status = TaskArray<OPCEVENTSERVERSTATUS>(1);
    ASSERT_NE(status, nullptr);
    status->dwServerState = OPCAE_STATUS_RUNNING;
    status->szVendorInfo = TaskString(u"alarm server");
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);

    // A condition with two sub-conditions and one attribute that failed.
    auto* cs = TaskArray<OPCCONDITIONSTATE>(1);
    ASSERT_NE(cs, nullptr);
    cs->wState = OPC_CONDITION_ENABLED | OPC_CONDITION_ACTIVE | OPC_CONDITION_ACKED;
    cs->szActiveSubCondition = TaskString(u"HI");
    cs->szASCDefinition = TaskString(u"Level > 90");
    cs->dwASCSeverity = 700;
    cs->szASCDescription = TaskString(u"Level high");
    cs->szAcknowledgerID = TaskString(u"operator");
    cs->szComment = TaskString(u"seen");
    // One count governs four parallel arrays; entry i of each describes the same sub-condition.
    cs->dwNumSCs = 2;
    cs->pszSCNames = TaskArray<LPWSTR>(2);
    cs->pszSCDefinitions = TaskArray<LPWSTR>(2);
    cs->pdwSCSeverities = TaskArray<DWORD>(2);
    cs->pszSCDescriptions = TaskArray<LPWSTR>(2);
    // Checked in one go before the loop writes through all four pointers.
    ASSERT_TRUE(cs->pszSCNames && cs->pszSCDefinitions && cs->pdwSCSeverities && cs->pszSCDescriptions);
    const WCHAR* names[2] = {u"HI", u"HIHI"};
    for (DWORD i = 0; i < 2; ++i) {
        cs->pszSCNames[i] = TaskString(names[i]);
        cs->pszSCDefinitions[i] = TaskString(u"definition");
        // Gives 700 for HI and 800 for HIHI.
        cs->pdwSCSeverities[i] = 700 + 100 * i;
        cs->pszSCDescriptions[i] = TaskString(u"description");
    }
    cs->dwNumEventAttrs = 2;
    cs->pEventAttributes = TaskArray<VARIANT>(2);
    cs->pErrors = TaskArray<HRESULT>(2);
    ASSERT_TRUE(cs->pEventAttributes && cs->pErrors);
    cs->pEventAttributes[0] = BstrValue(u"value");
    // The failed attribute still has an entry, left empty, so that values and pErrors keep the
    // same index.
    VariantInit(&cs->pEventAttributes[1]);
    cs->pErrors[1] = OPC_E_INVALID_PID;

    EXPECT_EQ(Text(cs->pszSCNames[1]), u"HIHI");

    for (LPWSTR s :
         {cs->szActiveSubCondition, cs->szASCDefinition, cs->szASCDescription, cs->szAcknowledgerID, cs->szComment})
        CoTaskMemFree(s);
    ReleaseStrings(cs->dwNumSCs, cs->pszSCNames);
    ReleaseStrings(cs->dwNumSCs, cs->pszSCDefinitions);
    ReleaseStrings(cs->dwNumSCs, cs->pszSCDescriptions);
    // The severities are plain numbers, so one call frees them, unlike the three string arrays.
    CoTaskMemFree(cs->pdwSCSeverities);
    ReleaseValues(cs->dwNumEventAttrs, cs->pEventAttributes);
    CoTaskMemFree(cs->pErrors);
    CoTaskMemFree(cs);
}

TEST(OpcRecords, DataAccess1StreamHeaders)
{
    // The stream headers hold no pointers: they are filled in place.
    const OPCGROUPHEADER group{64, 2, 7, 0, S_FALSE};
    const OPCITEMHEADER1 withTime{1, 44, OPC_QUALITY_GOOD, 0, {1, 2}};
    const OPCITEMHEADER2 plain{2, 56, OPC_QUALITY_UNCERTAIN | OPC_QUALITY_LAST_USABLE, 0};
    const OPCGROUPHEADERWRITE writeGroup{1, 7, 3, S_OK};
    const OPCITEMHEADERWRITE writeItem{1, OPC_E_BADTYPE};
    EXPECT_EQ(group.hrStatus, S_FALSE);
    EXPECT_EQ(withTime.ftTimeStampItem.dwHighDateTime, 2u);
    // Uncertain is 0x40 and the last usable code is 0x44, which already includes that bit, so
    // OR-ing the two leaves 0x44.
    EXPECT_EQ(plain.wQuality, 0x44);
    EXPECT_EQ(writeGroup.dwTransactionID, 3u);
    EXPECT_EQ(writeItem.dwError, OPC_E_BADTYPE);
}
