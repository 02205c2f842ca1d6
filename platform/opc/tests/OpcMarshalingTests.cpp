// The OPC descriptions across processes, against the fake group of
// opc_test_server (OpcTestGroup.h): records with nested arrays and strings,
// callee-allocated arrays counted by an in or an out parameter, optional
// pointers, an in-out string and VARIANTs.
#include "platform/com/rpc/tests/RpcTestFixture.h"
#include "platform/opc/tests/OpcTestGroup.h"

namespace {

// The object layer's fixture with opc_test_server as the server.
class OpcMarshalingTest : public RpcTest {
protected:
    // Set in the constructor so that the name is in place before a test body calls StartServer,
    // which each test does first.
    OpcMarshalingTest() { m_serverProgram = "opc_test_server"; }
};

// Asks for the group in a server process, under the interface id taken from I. The check is an
// EXPECT because ASSERT_ macros return without a value and cannot be used in a function that
// returns one. After a failure the pointer may be empty, so callers test it before use.
template <class I> CComPtr<I> ActivateGroup()
{
    CComPtr<I> group;
    EXPECT_EQ(
        CoCreateInstance(CLSID_RpcOpcTest, nullptr, CLSCTX_LOCAL_SERVER, __uuidof(I), reinterpret_cast<void**>(&group)),
        S_OK);
    return group;
}

} // namespace

// Follows one set of items through the group: added, enumerated, read and written. The later steps
// rely on the server handles 1007 and 1009 given out by the first.
TEST_F(OpcMarshalingTest, OpcItemRecordsCrossWithTheirArraysAndStrings)
{
    StartServer();
    CComPtr<IOPCItemMgt> items = ActivateGroup<IOPCItemMgt>();
    ASSERT_TRUE(items);

    BYTE blob[] = {1, 2, 3};
    // The three items cover different shapes: a blob with a null access path, two empty strings
    // that make the item invalid, and an item without a blob.
    OPCITEMDEF defs[3] = {};
    defs[0] = {nullptr, const_cast<LPWSTR>(u"Dev.Temp"), TRUE, 7, 3, blob, VT_R4, 0};
    defs[1] = {const_cast<LPWSTR>(u""), const_cast<LPWSTR>(u""), TRUE, 8, 0, nullptr, VT_I2, 0};
    defs[2] = {nullptr, const_cast<LPWSTR>(u"Dev.Level"), FALSE, 9, 0, nullptr, VT_BSTR, 0};
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    // S_FALSE means that the call worked but not for each item, so the outcome has to be read from
    // errors.
    ASSERT_EQ(items->AddItems(3, defs, &results, &errors), S_FALSE);
    ASSERT_NE(results, nullptr);
    ASSERT_NE(errors, nullptr);
    EXPECT_EQ(errors[0], S_OK);
    EXPECT_EQ(errors[1], OPC_E_INVALIDITEMID);
    EXPECT_EQ(errors[2], S_OK);
    // The fake group forms the server handle as 1000 plus the client handle, so 7 gives 1007 and 9
    // gives 1009. This shows that hClient arrived in the right record.
    EXPECT_EQ(results[0].hServer, 1007u);
    EXPECT_EQ(results[0].vtCanonicalDataType, VT_R4);
    EXPECT_EQ(results[0].dwAccessRights, 3u);
    ASSERT_EQ(results[0].dwBlobSize, 3u);
    ASSERT_NE(results[0].pBlob, nullptr);
    // The blob {1, 2, 3} comes back with its ends swapped. An unchanged blob could not be told
    // from one that was merely left in place on the client side.
    EXPECT_EQ(results[0].pBlob[0], 3);
    EXPECT_EQ(results[0].pBlob[2], 1);
    EXPECT_EQ(results[2].hServer, 1009u);
    EXPECT_EQ(results[2].vtCanonicalDataType, VT_BSTR);
    EXPECT_EQ(results[2].dwAccessRights, 1u);
    EXPECT_EQ(results[2].pBlob, nullptr);
    // The blobs are separate blocks, so they go before the array that points to them.
    // CoTaskMemFree ignores null, as for the third item.
    for (int i = 0; i < 3; ++i) CoTaskMemFree(results[i].pBlob);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);

    // An enumerator asked for by IID; Next counts its array by an out parameter.
    CComPtr<IUnknown> unknown;
    ASSERT_EQ(items->CreateEnumerator(IID_IEnumOPCItemAttributes, &unknown), S_OK);
    CComPtr<IEnumOPCItemAttributes> enumerator;
    ASSERT_EQ(unknown->QueryInterface(IID_IEnumOPCItemAttributes, reinterpret_cast<void**>(&enumerator)), S_OK);
    OPCITEMATTRIBUTES* attributes = nullptr;
    // A value the call cannot produce, so the 2 below must have been written by it.
    ULONG fetched = 99;
    // Ten are asked for and two exist, hence S_FALSE. The refused item is not among them, so index
    // 1 is Dev.Level.
    ASSERT_EQ(enumerator->Next(10, &attributes, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    ASSERT_NE(attributes, nullptr);
    EXPECT_EQ(std::u16string(attributes[1].szItemID), u"Dev.Level");
    // The access path was passed as null and is reported as an empty string.
    EXPECT_EQ(std::u16string(attributes[1].szAccessPath), u"");
    EXPECT_EQ(attributes[1].hServer, 1009u);
    EXPECT_EQ(attributes[1].vtRequestedDataType, VT_BSTR);
    ASSERT_EQ(attributes[1].vEUInfo.vt, VT_ARRAY | VT_R8);
    EXPECT_EQ(static_cast<double*>(attributes[1].vEUInfo.parray->pvData)[0], 9.0);
    for (ULONG i = 0; i < fetched; ++i) {
        CoTaskMemFree(attributes[i].szAccessPath);
        CoTaskMemFree(attributes[i].szItemID);
        VariantClear(&attributes[i].vEUInfo);
    }
    CoTaskMemFree(attributes);
    // Any non-null address will do: it is not dereferenced, and the null found afterwards proves
    // that the call set the out pointer even with nothing to return.
    attributes = reinterpret_cast<OPCITEMATTRIBUTES*>(&fetched);
    EXPECT_EQ(enumerator->Next(1, &attributes, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(attributes, nullptr);

    // Synchronous I/O: records with a VARIANT back, VARIANTs in.
    CComPtr<IOPCSyncIO> io;
    ASSERT_EQ(items->QueryInterface(IID_IOPCSyncIO, reinterpret_cast<void**>(&io)), S_OK);
    OPCHANDLE handles[] = {1007, 1009};
    OPCITEMSTATE* states = nullptr;
    ASSERT_EQ(io->Read(OPC_DS_DEVICE, 2, handles, &states, &errors), S_OK);
    ASSERT_NE(states, nullptr);
    EXPECT_EQ(states[1].hClient, 9u);
    EXPECT_EQ(states[1].wQuality, 192);
    EXPECT_EQ(states[1].ftTimeStamp.dwLowDateTime, 1009u);
    EXPECT_EQ(states[1].ftTimeStamp.dwHighDateTime, 7u);
    ASSERT_EQ(states[1].vDataValue.vt, VT_R8);
    // The value is 1.5 times the server handle: 1.5 * 1009 = 1513.5, which a double holds exactly.
    EXPECT_EQ(states[1].vDataValue.dblVal, 1513.5);
    for (int i = 0; i < 2; ++i) VariantClear(&states[i].vDataValue);
    CoTaskMemFree(states);
    CoTaskMemFree(errors);
    CComVariant values[] = {CComVariant(LONG(5)), CComVariant(u"five")};
    // Cleared because it still holds the address of the block just freed, which would let the null
    // check below pass without a new array.
    errors = nullptr;
    // One value of each kind: the number is accepted and the string refused, so the overall result
    // is S_FALSE.
    ASSERT_EQ(io->Write(2, handles, values, &errors), S_FALSE);
    ASSERT_NE(errors, nullptr);
    EXPECT_EQ(errors[0], S_OK);
    EXPECT_EQ(errors[1], OPC_E_BADTYPE);
    CoTaskMemFree(errors);
}

TEST_F(OpcMarshalingTest, OpcOptionalPointersAndContinuationPointCross)
{
    StartServer();
    CComPtr<IOPCGroupStateMgt> state = ActivateGroup<IOPCGroupStateMgt>();
    ASSERT_TRUE(state);

    // Only the attributes passed reach the server; the others stay null there.
    DWORD rate = 250, revised = 0;
    FLOAT deadband = 2.5f;
    ASSERT_EQ(state->SetState(&rate, &revised, nullptr, nullptr, &deadband, nullptr, nullptr), S_OK);
    // The server answers with its own rate, 500 for the requested 250, and GetState below must
    // report the same.
    EXPECT_EQ(revised, 500u);
    DWORD updateRate = 0, lcid = 0;
    BOOL active = TRUE;
    LPWSTR name = nullptr;
    LONG timeBias = 1;
    FLOAT percent = 0;
    OPCHANDLE passed = 0, server = 0;
    ASSERT_EQ(state->GetState(&updateRate, &active, &name, &timeBias, &percent, &lcid, &passed, &server), S_OK);
    // The fake group uses the client handle to report which pointers arrived: 1 for the update
    // rate and 8 for the deadband. A null pointer turned into a value on the way would add another
    // bit.
    EXPECT_EQ(passed, 1u | 8u);
    EXPECT_EQ(updateRate, 500u);
    EXPECT_EQ(percent, 2.5f);
    // Was TRUE before the call, so FALSE shows that the parameter was written.
    EXPECT_EQ(active, FALSE);
    EXPECT_EQ(server, 42u);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::u16string(name), u"group");
    CoTaskMemFree(name);
    EXPECT_EQ(state->SetState(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), E_POINTER);

    // The continuation point goes in and comes back replaced; the elements
    // carry their properties, counted per element.
    CComPtr<IOPCBrowse> browse;
    ASSERT_EQ(state->QueryInterface(IID_IOPCBrowse, reinterpret_cast<void**>(&browse)), S_OK);
    DWORD ids[] = {1, 2};
    LPWSTR continuation = nullptr;
    // The first round passes null and gets "next" with two elements; the second passes "next" and
    // gets null with one.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        BOOL more = TRUE;
        DWORD count = 0;
        OPCBROWSEELEMENT* elements = nullptr;
        ASSERT_EQ(browse->Browse(const_cast<LPWSTR>(u"Dev"), &continuation, 0, OPC_BROWSE_FILTER_ALL, nullptr, nullptr,
                                 FALSE, TRUE, 2, ids, &more, &count, &elements),
                  S_OK);
        EXPECT_EQ(more, FALSE);
        ASSERT_EQ(count, round == 0 ? 2u : 1u);
        ASSERT_NE(elements, nullptr);
        const OPCBROWSEELEMENT& last = elements[count - 1];
        EXPECT_EQ(std::u16string(last.szItemID), round == 0 ? u"Dev.B" : u"Dev.C");
        ASSERT_EQ(last.ItemProperties.dwNumProperties, 2u);
        ASSERT_NE(last.ItemProperties.pItemProperties, nullptr);
        EXPECT_EQ(last.ItemProperties.pItemProperties[1].dwPropertyID, 2u);
        EXPECT_EQ(last.ItemProperties.pItemProperties[1].vValue.vt, VT_I4);
        // Ten times the property id plus the element index: 21 for the second element in round 0
        // and 20 for the only one in round 1.
        EXPECT_EQ(last.ItemProperties.pItemProperties[1].vValue.lVal, LONG(20 + count - 1));
        EXPECT_EQ(std::u16string(last.ItemProperties.pItemProperties[1].szDescription), u"property");
        if (round == 0) {
            ASSERT_NE(continuation, nullptr);
            EXPECT_EQ(std::u16string(continuation), u"next");
        } else {
            // Nothing is left to free here: the string passed in was replaced during the call, and
            // its replacement is null.
            EXPECT_EQ(continuation, nullptr);
        }
        // Released from the inside out, because each block holds the pointers to the next level:
        // strings and values, then the property array, then the elements.
        for (DWORD i = 0; i < count; ++i) {
            CoTaskMemFree(elements[i].szName);
            CoTaskMemFree(elements[i].szItemID);
            for (DWORD p = 0; p < elements[i].ItemProperties.dwNumProperties; ++p) {
                OPCITEMPROPERTY& prop = elements[i].ItemProperties.pItemProperties[p];
                CoTaskMemFree(prop.szItemID);
                CoTaskMemFree(prop.szDescription);
                VariantClear(&prop.vValue);
            }
            CoTaskMemFree(elements[i].ItemProperties.pItemProperties);
        }
        CoTaskMemFree(elements);
    }
}
