/*
 * Runs the calls that a data access server and an event server share through IOPCCommon: locale,
 * error texts and client name. The fixture creates one server of each kind, so a test can put the
 * same question to both and compare the answers. The last test also reads the component's
 * counters, where calls and live servers are counted under separate ids for each kind of server.
 */
#include "ServerToolkit/RuntimeLIB/AE/public/COPCEventServer.h"
#include "ServerToolkit/RuntimeLIB/DA/public/COPCInternalServer.h"
#include "ServerToolkit/RuntimeLIB/tests/support/RuntimeTestSupport.h"
#include "platform/opc/Opc.h"

namespace {

class COPCCommonTest : public rt::RuntimeTest {
protected:
    COPCCommonTest()
    {
        // The checks here are EXPECT, as the ASSERT macros return from the function and do not
        // compile in a constructor.
        EXPECT_EQ(COPCServer::CreateInstance(&m_da), S_OK);
        EXPECT_EQ(COPCEventServer::CreateInstance(&m_ae), S_OK);
    }
    std::u16string Text(IOPCCommon* server, HRESULT code)
    {
        // The server allocates the text and the caller frees it, so it is copied first. A null
        // text becomes an empty string, which fails the comparison instead of crashing.
        LPWSTR text = nullptr;
        EXPECT_EQ(server->GetErrorString(code, &text), S_OK);
        std::u16string result = text ? text : u"";
        CoTaskMemFree(text);
        return result;
    }

    CComPtr<IOPCCommon> m_da;
    CComPtr<IOPCCommon> m_ae;
};

TEST_F(COPCCommonTest, Locales)
{
    LCID locale = 0;
    EXPECT_EQ(m_da->GetLocaleID(&locale), S_OK);
    EXPECT_EQ(locale, 2048u);
    // A refused locale leaves the previous one in force, as the next read shows.
    EXPECT_EQ(m_da->SetLocaleID(1033), E_INVALIDARG);
    EXPECT_EQ(m_da->GetLocaleID(&locale), S_OK);
    EXPECT_EQ(locale, 2048u);
    EXPECT_EQ(m_da->SetLocaleID(0), S_OK);
    EXPECT_EQ(m_da->GetLocaleID(&locale), S_OK);
    EXPECT_EQ(locale, 0u);
    EXPECT_EQ(m_da->GetLocaleID(nullptr), E_INVALIDARG);

    DWORD count = 7;
    LCID* locales = nullptr;
    ASSERT_EQ(m_ae->QueryAvailableLocaleIDs(&count, &locales), S_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(locales[0], 0u);
    EXPECT_EQ(locales[1], 2048u);
    CoTaskMemFree(locales);
    EXPECT_EQ(m_ae->QueryAvailableLocaleIDs(&count, nullptr), E_INVALIDARG);
    // The count is cleared even though the call fails, so the 2 from before does not remain.
    EXPECT_EQ(count, 0u);
}

TEST_F(COPCCommonTest, ErrorTexts)
{
    EXPECT_EQ(Text(m_da, OPC_E_INVALIDHANDLE), u"The value of the handle is invalid.");
    EXPECT_EQ(Text(m_ae, OPC_S_ALREADYACKED), u"The condition has already been acknowleged.");
    EXPECT_EQ(Text(m_da, OPC_S_INVALIDMAXSIZE), u"The max size parameter was invalid.");
    // The same code has a different meaning in each specification, so the text depends on the kind
    // of server asked.
    EXPECT_EQ(Text(m_da, _HR(0xC0040203)), u"The server does not recognize the passed property ID.");
    EXPECT_EQ(Text(m_ae, _HR(0xC0040203)), u"The string was not recognized as an area name.");
    // The codes of the DA 3.0 interfaces have their own texts too.
    EXPECT_EQ(Text(m_da, OPC_E_INVALIDCONTINUATIONPOINT), u"The continuation point is not valid.");
    // The system's text for other codes; none for a code the system does not know.
    EXPECT_EQ(Text(m_da, E_OUTOFMEMORY), u"There is not enough memory to complete this operation.");
    LPWSTR text = nullptr;
    // On failure the output is null, so there is nothing to free.
    EXPECT_EQ(m_da->GetErrorString(_HR(0xC0040FFF), &text), E_FAIL);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(m_da->GetErrorString(E_FAIL, nullptr), E_INVALIDARG);
}

TEST_F(COPCCommonTest, ClientNameAndCountedCalls)
{
    // static_cast checks nothing at run time, so m_da must really point to a COPCInternalServer.
    auto* da = static_cast<COPCInternalServer*>(m_da.p);
    EXPECT_EQ(da->GetClientName(), u"$NotAssigned");
    // This refused call changes no name but is counted, which is why the counter below expects
    // two.
    EXPECT_EQ(m_da->SetClientName(nullptr), E_INVALIDARG);
    EXPECT_EQ(m_da->SetClientName(u"probe"), S_OK);
    EXPECT_EQ(da->GetClientName(), u"probe");

    // Each IOPCCommon method counts under its server's ids; the DA
    // server's error texts also count IOPCServer::GetErrorString (45).
    CComPtr<IOPCComponentInternal> component;
    ASSERT_EQ(m_application.GetComponent(0, &component), S_OK);
    LCID locale;
    m_ae->GetLocaleID(&locale);
    // One request for a text raises two counters, 53 for the shared method and 45 for the server's
    // own.
    std::u16string ignored = Text(m_da, OPC_E_RANGE);
    EXPECT_EQ(Counter(component, 54), 2); // two SetClientName calls
    EXPECT_EQ(Counter(component, 53), 1);
    EXPECT_EQ(Counter(component, 45), 1);
    EXPECT_EQ(Counter(component, 23), 1);
    EXPECT_EQ(Counter(component, 191), 2); // live DA servers: this one and the AE side's own
    EXPECT_EQ(Counter(component, 210), 1); // live AE servers
}

} // namespace
