// Conditions: update brackets and the events they send, state transitions,
// the acknowledgement checks and the condition state a client reads.
#include "ServerToolkit/RuntimeLIB/AE/AECondition.h"
#include "ServerToolkit/RuntimeLIB/AE/EventCategory.h"
#include "ServerToolkit/RuntimeLIB/tests/support/AETestSupport.h"
#include "platform/opc/OpcError.h"

#include <functional>
#include <limits>

namespace {

// Fixes the high half at 1 and varies only the low half, so a larger argument is a later time and
// no result is the zero FILETIME.
FILETIME Time(DWORD low)
{
    return FILETIME{low, 1};
}

// Gives each test a fresh manager with one recording subscription. Conditions are created through
// the manager and changed between BeginUpdate and EndUpdate. What they send collects in
// m_subscription->events, where tests count the events and inspect the last.
class ConditionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_manager = aetest::NewManager();
        m_subscriptionRef = aetest::NewSubscription(&m_subscription);
        // The order here fixes the positions in pEventAttributes: the value is at index 0 and the
        // acknowledgement comment at index 1. Tests read by these positions, so add new IDs at the
        // end.
        m_subscription->attributes = {kAttributeCV, kAttributeAckComment};
        m_manager->RegisterSubscription(m_subscriptionRef);
    }

    // The definition and the category have to belong together, as SetCategory is expected to
    // accept the pair. The checks are EXPECT because ASSERT cannot be used in a function that
    // returns a value; a failure is recorded and the test goes on.
    CComPtr<IAECondition> MakeCondition(const char16_t* definitionName, DWORD categoryId)
    {
        CComPtr<IAEConditionDefinition> definition;
        EXPECT_EQ(m_manager->GetConditionDefinition(definitionName, &definition), S_OK);
        CComPtr<IAECondition> condition;
        EXPECT_EQ(m_manager->CreateSourceCondition(definition, u"Tanks", u"Tanks.Tank1", &condition), S_OK);
        CComPtr<IAEEventCategory> category;
        m_manager->GetCategory(categoryId, &category);
        EXPECT_EQ(condition->SetCategory(category), S_OK);
        return condition;
    }

    // The severities and texts set here are the ones the transition and state tests expect back.
    // The setters run outside a bracket and leave nothing pending: an empty bracket afterwards
    // sends no event.
    CComPtr<IAECondition> LimitCondition()
    {
        CComPtr<IAECondition> condition = MakeCondition(u"LIMIT_EXCEEDED", kCategoryLimit);
        condition->SetSubConditionSeverity(u"HI", 600);
        condition->SetSubConditionDescription(u"HI", u"Tank1 high");
        condition->SetSubConditionSeverity(u"HI_HI", 900);
        condition->SetSubConditionDescription(u"HI_HI", u"Tank1 very high");
        condition->SetInactiveState(500, TRUE, u"Tank1 normal");
        condition->SetAckRequired(TRUE);
        return condition;
    }

    size_t Events() const { return m_subscription->events.size(); }
    // Needs at least one recorded event, since back() on an empty vector is undefined.
    const ONEVENTSTRUCT& Last() const { return m_subscription->events.back(); }

    CComPtr<IAEComponent> m_manager;
    // Raw view of the recording object, used to read its events. It holds no reference;
    // m_subscriptionRef does.
    aetest::RecordingSubscription* m_subscription = nullptr;
    CComPtr<IAEEventSubscription> m_subscriptionRef;
};

} // namespace

TEST_F(ConditionTest, BracketsSendOneEventWhenSomethingChanged)
{
    CComPtr<IAECondition> condition = LimitCondition();
    condition->BeginUpdate();
    EXPECT_EQ(condition->EndUpdate(), S_OK);
    EXPECT_EQ(Events(), 0u);

    // Brackets nest: the inner EndUpdate sends nothing, and the outermost one sends a single event
    // for the change made inside.
    condition->BeginUpdate();
    condition->BeginUpdate();
    condition->SetQuality(0);
    condition->EndUpdate();
    EXPECT_EQ(Events(), 0u);
    condition->EndUpdate();
    ASSERT_EQ(Events(), 1u);
    EXPECT_EQ(Last().wChangeMask, kChangeQuality);
    EXPECT_EQ(Last().wQuality, 0);
}

TEST_F(ConditionTest, TransitionsSetTheirChangeBitsAndState)
{
    CComPtr<IAECondition> condition = LimitCondition();
    const FILETIME t1 = Time(1), t2 = Time(2), t3 = Time(3);
    // The steps run in order on one condition, so each mask is relative to the state the step
    // before left. HI to HI_HI stays active and unacknowledged, so neither of those bits is set,
    // while the severity goes from 600 to 900. Reordering the rows would change the expected
    // masks.
    const struct {
        const char* step;
        // Called inside the bracket the loop opens, not when the table is built. The lambdas
        // capture by reference, so the condition and the times must outlive the table.
        std::function<void()> run;
        WORD mask;
        WORD state;
        DWORD severity;
        const char16_t* subCondition;
        const char16_t* message;
    } steps[] = {
        {"HI", [&] { condition->ActivateSubCondition(u"HI", &t1); },
         kChangeActiveState | kChangeAckState | kChangeSubCondition | kChangeMessage | kChangeSeverity,
         kConditionEnabled | kConditionActive, 600, u"HI", u"Tank1 high"},
        {"HI_HI", [&] { condition->ActivateSubCondition(u"HI_HI", &t2); },
         kChangeSubCondition | kChangeMessage | kChangeSeverity, kConditionEnabled | kConditionActive, 900, u"HI_HI",
         u"Tank1 very high"},
        {"normal", [&] { condition->Deactivate(&t3); }, kChangeActiveState | kChangeMessage | kChangeSeverity,
         kConditionEnabled, 500, u"", u"Tank1 normal"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        const size_t before = Events();
        condition->BeginUpdate();
        s.run();
        condition->EndUpdate();
        // Stops the test here, because without a new event Last() would still return the one from
        // the step before.
        ASSERT_EQ(Events(), before + 1);
        EXPECT_EQ(Last().wChangeMask, s.mask);
        EXPECT_EQ(Last().wNewState, s.state);
        EXPECT_EQ(Last().dwSeverity, s.severity);
        // After Deactivate the event carries an empty name, not null; building a string from null
        // would be undefined. GetConditionState differs and reports null there.
        EXPECT_EQ(std::u16string(Last().szSubconditionName), s.subCondition);
        EXPECT_EQ(std::u16string(Last().szMessage), s.message);
        EXPECT_EQ(std::u16string(Last().szConditionName), u"LIMIT_EXCEEDED");
        EXPECT_EQ(Last().dwEventCategory, kCategoryLimit);
        EXPECT_EQ(Last().dwEventType, kConditionEvent);
    }
}

TEST_F(ConditionTest, AcknowledgementChecksInOrder)
{
    CComPtr<IAECondition> condition = LimitCondition();
    const FILETIME t1 = Time(1), t2 = Time(2), wrong = Time(9);
    condition->BeginUpdate();
    condition->ActivateSubCondition(u"HI", &t1);
    condition->EndUpdate();
    // Taken from the HI event and still accepted after the move to HI_HI: the cookie stays with
    // the condition, while the time to acknowledge moves on from t1 to t2.
    const DWORD cookie = Last().dwCookie;
    EXPECT_NE(cookie, 0u);

    condition->BeginUpdate();
    condition->ActivateSubCondition(u"HI_HI", &t2);
    condition->EndUpdate();
    // Each refused call has just one wrong argument, so each error code can be tied to its own
    // check: first the outdated time, then the cookie.
    EXPECT_EQ(condition->Acknowledge(u"op", u"", &t1, cookie), OPC_E_INVALIDTIME);
    EXPECT_EQ(condition->Acknowledge(u"op", u"", &t2, cookie + 1), E_INVALIDARG);
    const size_t before = Events();
    EXPECT_EQ(condition->Acknowledge(u"op", u"seen", &t2, cookie), S_OK);
    ASSERT_EQ(Events(), before + 1);
    EXPECT_EQ(Last().wChangeMask, kChangeAckState);
    EXPECT_EQ(Last().wNewState, kConditionEnabled | kConditionActive | kConditionAcked);
    EXPECT_EQ(std::u16string(Last().szActorID), u"op");
    EXPECT_FALSE(Last().bAckRequired);
    // The type is checked before bstrVal is read, as a VARIANT's value is a union.
    EXPECT_EQ(Last().pEventAttributes[1].vt, VT_BSTR);
    EXPECT_EQ(std::u16string(Last().pEventAttributes[1].bstrVal), u"seen");

    // Both the time and the cookie are wrong here, yet the result is the already-acknowledged
    // success code, so that test comes before the other two.
    EXPECT_EQ(condition->Acknowledge(u"op", u"", &wrong, cookie + 1), OPC_S_ALREADYACKED);
}

TEST_F(ConditionTest, CookiesAreCountersNotAddresses)
{
    CComPtr<IAECondition> a = LimitCondition();
    CComPtr<IAECondition> b = LimitCondition();
    const FILETIME t = Time(1);
    for (IAECondition* condition : {a.p, b.p}) {
        condition->BeginUpdate();
        condition->Activate(&t);
        condition->EndUpdate();
    }
    // Events arrive in the order of the loop, so index 0 belongs to a and index 1 to b.
    ASSERT_EQ(Events(), 2u);
    const DWORD first = m_subscription->events[0].dwCookie;
    const DWORD second = m_subscription->events[1].dwCookie;
    EXPECT_NE(first, second);
    // The cast keeps the low 32 bits of the address, which is what a cookie made from the pointer
    // would hold.
    EXPECT_NE(first, DWORD(reinterpret_cast<uintptr_t>(a.p)));
}

TEST_F(ConditionTest, ConditionStateNullAndSpaceRules)
{
    CComPtr<IAECondition> condition = LimitCondition();
    const FILETIME t1 = Time(1), t2 = Time(2);
    condition->BeginUpdate();
    condition->ActivateSubCondition(u"HI", &t1);
    // Activating and deactivating leaves the condition inactive with its sub-conditions still
    // configured, so the active fields below are null while the list is filled.
    condition->Deactivate(&t2);
    condition->EndUpdate();

    OPCCONDITIONSTATE state{};
    // The second ID has no value to return. The call as a whole still succeeds; that slot alone
    // gets VT_EMPTY and E_FAIL.
    const DWORD ids[] = {kAttributeCV, 0xEA0000FF};
    ASSERT_EQ(condition->GetConditionState(2, ids, &state), S_OK);
    EXPECT_EQ(state.szActiveSubCondition, nullptr);
    EXPECT_EQ(state.szASCDefinition, nullptr);
    EXPECT_EQ(state.szASCDescription, nullptr);
    EXPECT_EQ(state.dwASCSeverity, 0u);
    EXPECT_EQ(state.szAcknowledgerID, nullptr);
    EXPECT_EQ(state.szComment, nullptr);
    // The definition's four sub-conditions are all listed, not just the two that LimitCondition
    // configures.
    ASSERT_EQ(state.dwNumSCs, 4u);
    EXPECT_EQ(std::u16string(state.pszSCNames[0]), u"HI");
    EXPECT_EQ(state.pdwSCSeverities[0], 600u);
    EXPECT_EQ(std::u16string(state.pszSCDescriptions[0]), u"Tank1 high");
    EXPECT_EQ(state.pErrors[0], S_OK);
    EXPECT_EQ(state.pEventAttributes[1].vt, VT_EMPTY);
    EXPECT_EQ(state.pErrors[1], E_FAIL);
    // The next call fills the same struct again, so its memory has to be released first.
    FreeConditionState(state);

    // With an acknowledger present, an empty comment is reported as a single space, not as null or
    // an empty string.
    condition->SetAcknowledged(u"op", u"");
    ASSERT_EQ(condition->GetConditionState(0, nullptr, &state), S_OK);
    EXPECT_EQ(std::u16string(state.szAcknowledgerID), u"op");
    EXPECT_EQ(std::u16string(state.szComment), u" ");
    FreeConditionState(state);

    // Without an acknowledger the comment is reported as null, even though a text was given.
    condition->SetAcknowledged(u"", u"stored");
    ASSERT_EQ(condition->GetConditionState(0, nullptr, &state), S_OK);
    EXPECT_EQ(state.szComment, nullptr);
    FreeConditionState(state);
}

TEST_F(ConditionTest, AttributeChangesByType)
{
    CComPtr<IAECondition> condition = MakeCondition(u"LIMIT_EXCEEDED", kCategoryLimit);
    CComVariant text(u"abc"), other(u"abd");
    CComVariant nan(std::numeric_limits<double>::quiet_NaN());
    // Rows share one condition and depend on their order: "same text" is no change only because
    // the row before stored "abc". NaN never compares equal to itself, so a plain comparison would
    // report "NaN again" as a change.
    const struct {
        const char* name;
        DWORD id;
        const VARIANT* value;
        bool changed;
    } cases[] = {
        {"first text", kAttributeLoopDesc, &text, true},  {"same text", kAttributeLoopDesc, &text, false},
        {"other text", kAttributeLoopDesc, &other, true}, {"first NaN", kAttributeDeadband, &nan, true},
        {"NaN again", kAttributeDeadband, &nan, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = Events();
        condition->BeginUpdate();
        condition->SetAttributeValue(c.id, c.value);
        condition->EndUpdate();
        ASSERT_EQ(Events(), before + (c.changed ? 1 : 0));
        if (c.changed) { EXPECT_EQ(Last().wChangeMask, kChangeAttribute); }
    }
}

TEST_F(ConditionTest, DigitalValueReportedAsDeclaredBoolean)
{
    CComPtr<IAECondition> condition = MakeCondition(u"DIGITAL_EXCEPTION", kCategoryDigital);
    const FILETIME t = Time(1);
    // The LONG 1 must be converted, not copied: the event holds VARIANT_TRUE, which is -1.
    CComVariant value(LONG(1));
    condition->BeginUpdate();
    condition->SetAttributeValue(kAttributeCV, &value);
    condition->Activate(&t);
    condition->EndUpdate();
    ASSERT_EQ(Events(), 1u);
    EXPECT_EQ(Last().pEventAttributes[0].vt, VT_BOOL);
    EXPECT_EQ(Last().pEventAttributes[0].boolVal, VARIANT_TRUE);

    // The state a client reads goes through the same conversion as the event.
    OPCCONDITIONSTATE state{};
    const DWORD ids[] = {kAttributeCV};
    ASSERT_EQ(condition->GetConditionState(1, ids, &state), S_OK);
    EXPECT_EQ(state.pEventAttributes[0].vt, VT_BOOL);
    FreeConditionState(state);
}
