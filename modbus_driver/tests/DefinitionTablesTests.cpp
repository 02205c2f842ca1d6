/*
 * Checks how the driver loads its definition tables: conversions, simulation signals, digital and
 * limit alarm definitions, and device parameters. A test writes rows to the fixture database with
 * SQL, calls Load, and looks the objects up by ID through m_configuration or, for device
 * parameters, m_object. Load() and Load(0) read the tables in full, while Load(1) takes up what
 * the change sequences show as new. Rows written with Insert or Update are stamped and so are seen
 * by Load(1); rows changed with plain Exec are not, which several tests rely on.
 */
#include <gtest/gtest.h>

#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKAlarmDefinition.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKConversion.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKSimulationSignal.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKValueSource.h"
#include "modbus_driver/tests/DriverTestSupport.h"
#include "platform/com/oleaut/ComVariant.h"

namespace {

using drvtest::DriverTest;

class DefinitionTables : public DriverTest {
protected:
    // Scales raw 0 to 1000 onto 0 to highEU, which should be a whole number because the cast drops
    // a fraction. Tests number their rows from 2, as the template brings its own row 1.
    void AddConversion(LONG id, double highEU)
    {
        m_db.Insert(u"Conversions", id, u"ParentID, Name, Type, LowEU, HighEU, LowIR, HighIR, Clamping",
                    u"1, 'Scale " + drvtest::Text(id) + u"', 1, 0, " + drvtest::Text(LONGLONG(highEU)) +
                        u", 0, 1000, 0");
    }
    double ToEU(IOPCTKConversion* conversion, double raw)
    {
        CComVariant in(raw), out;
        EXPECT_EQ(conversion->ConvertToEU(&in, &out), S_OK);
        return out.dblVal;
    }
};

TEST_F(DefinitionTables, FullLoadOfTheFiveTables)
{
    AddConversion(2, 50);
    m_db.Insert(u"SimulationSignals", 1, u"ParentID, Name, Type", u"1, 'Counter', 0");
    m_db.Insert(u"DigitalAlarmDefinitions", 4,
                u"ParentID, Name, UpdateRate, Enable, AlarmValue, MessageBody, Severity, AckRequired",
                u"1, 'Door', 2.5, -1, 0, 'Door open', 700, 0");
    m_db.Insert(u"LimitAlarmDefinitions", 5, u"ParentID, Name, HiHiValue, HiEnable", u"1, 'Level', 95, 0");
    m_db.Insert(u"DeviceParameters", 6,
                u"ParentID, Name, ReadCoilStatus_MaxCoils, ReadHoldingRegisters_MaxRegisters, "
                u"LoadMultipleRegisters_MaxRegisters, Program484_Supported, DiagnosticCode03, WordSwap, SwapBits",
                u"1, 'Custom', 100, 60, 30, -1, -1, -1, 0");
    ASSERT_EQ(Load(), S_OK);

    CComPtr<IOPCTKConversion> conversion;
    ASSERT_EQ(m_configuration->FindConversion(2, &conversion), S_OK);
    EXPECT_DOUBLE_EQ(ToEU(conversion, 500), 25);
    CComPtr<IOPCTKConversion> intrinsic; // the template's own row
    EXPECT_EQ(m_configuration->FindConversion(1, &intrinsic), S_OK);

    CComPtr<IOPCTKValueSource> signal;
    ASSERT_EQ(m_configuration->FindSimulationSignal(1, &signal), S_OK);
    CComVariant count;
    EXPECT_EQ(signal->Read(0, nullptr, nullptr, &count), S_OK);
    EXPECT_EQ(count.lVal, 1);

    CComPtr<IOPCTKDigitalAlarmDefinition> digital;
    ASSERT_EQ(m_configuration->FindDigitalAlarmDefinition(4, &digital), S_OK);
    LONG severity = 0, ack = 5, alarmValue = 5;
    digital->GetSeverity(&severity);
    digital->GetAckRequired(&ack);
    digital->GetAlarmValue(&alarmValue);
    EXPECT_EQ(severity, 700);
    EXPECT_EQ(ack, 0);
    EXPECT_EQ(alarmValue, 0);
    CComQIPtr<IOPCTKAlarmDefinition> common(digital.p);
    double rate = 0;
    common->GetUpdateRate(&rate);
    EXPECT_EQ(rate, 2.5);

    CComPtr<IOPCTKLimitAlarmDefinition> limit;
    ASSERT_EQ(m_configuration->FindLimitAlarmDefinition(5, &limit), S_OK);
    double hihi = 0;
    LONG hiEnable = 5, loloEnable = 5;
    // Index 3 is HiHi, 2 is Hi and 0 is LoLo. The enable columns come out as 0 or 1 here, so the
    // default of -1 is reported as 1, unlike WordSwap below, which stays -1.
    limit->GetValue(3, &hihi);
    limit->GetEnable(2, &hiEnable);
    limit->GetEnable(0, &loloEnable); // the column's default: -1
    EXPECT_EQ(hihi, 95);
    EXPECT_EQ(hiEnable, 0);
    EXPECT_EQ(loloEnable, 1);
    LONG count2 = 0;
    LONG* ids = nullptr;
    ASSERT_EQ(m_configuration->GetLimitAlarmDefinitionIDs(&count2, &ids), S_OK);
    ASSERT_EQ(count2, 1);
    EXPECT_EQ(ids[0], 5);
    CoTaskMemFree(ids);

    CComPtr<IModbusDeviceParameters> set;
    ASSERT_EQ(m_object->FindDeviceParameters(6, &set), S_OK);
    DeviceCapabilities capabilities{};
    DeviceDiagnostics diagnostics{};
    LONG wordSwap = 0, swapBits = 5;
    set->GetCapabilities(&capabilities);
    set->GetDiagnostics(&diagnostics);
    set->GetWordSwap(&wordSwap);
    set->GetSwapBits(&swapBits);
    // The named columns land at fixed places: 100 at index 1, 60 at 3, -1 at 5 and 30 at 10;
    // columns left out of the INSERT read as 0. Diagnostic code 03 sits at 1 + 3, behind a leading
    // entry.
    EXPECT_EQ(capabilities, (DeviceCapabilities{0, 100, 0, 60, 0, -1, 0, 0, 0, 0, 30, 0, 0, 0}));
    EXPECT_EQ(diagnostics[0], 0);
    EXPECT_EQ(diagnostics[1 + 3], -1);
    EXPECT_EQ(wordSwap, -1); // a true column is widened with its sign
    EXPECT_EQ(swapBits, 0);
    CComPtr<IModbusDeviceParameters> none;
    EXPECT_EQ(m_object->FindDeviceParameters(7, &none), E_FAIL);
}

// An incremental load refreshes a changed conversion inside the object already handed out, so
// earlier pointers stay valid and follow the change: raw 500 gives 25 with HighEU 50, and 50 with
// HighEU 100.
TEST_F(DefinitionTables, ReloadUpdatesAConversionInPlaceOnceItsSequenceGrew)
{
    AddConversion(2, 50);
    ASSERT_EQ(Load(), S_OK);
    CComPtr<IOPCTKConversion> held;
    ASSERT_EQ(m_configuration->FindConversion(2, &held), S_OK);

    // Changed without a new stamp: an incremental load does not see it.
    m_db.Exec(u"UPDATE Conversions SET HighEU = 200 WHERE ID = 2");
    ASSERT_EQ(Load(1), S_OK);
    EXPECT_DOUBLE_EQ(ToEU(held, 500), 25);

    m_db.Update(u"Conversions", 2, u"HighEU = 100");
    AddConversion(3, 10);
    ASSERT_EQ(Load(1), S_OK);
    EXPECT_DOUBLE_EQ(ToEU(held, 500), 50); // the holder sees the new scaling
    CComPtr<IOPCTKConversion> same, added;
    ASSERT_EQ(m_configuration->FindConversion(2, &same), S_OK);
    EXPECT_EQ(same, held);
    EXPECT_EQ(m_configuration->FindConversion(3, &added), S_OK);

    // A deleted row stays until the next full load.
    m_db.Delete(u"Conversions", 3);
    ASSERT_EQ(Load(1), S_OK);
    // The old reference is dropped before the pointer is filled again; taking the address of a
    // CComPtr that still holds one would lose it.
    added.Release();
    EXPECT_EQ(m_configuration->FindConversion(3, &added), S_OK);
    ASSERT_EQ(Load(0), S_OK);
    added.Release();
    EXPECT_EQ(m_configuration->FindConversion(3, &added), E_FAIL);
}

// An explicit NULL differs from a column left out, which takes its default. In these two tables
// NULL becomes 0 or empty text and the row is kept, and the second alarm row shows that loading
// goes on. Conversions are stricter, as the bad row test shows.
TEST_F(DefinitionTables, NullColumnsReadAsZeroOrEmptyAndLoseNoRow)
{
    m_db.Insert(u"DigitalAlarmDefinitions", 1, u"ParentID, Name, MessageBody, ReturnToNormalMessageBody, Severity",
                u"1, 'First', NULL, NULL, NULL");
    m_db.Insert(u"DigitalAlarmDefinitions", 2, u"ParentID, Name", u"1, 'Second'");
    m_db.Insert(u"DeviceParameters", 1, u"ParentID, Name, ReadCoilStatus_MaxCoils, WordSwap", u"1, 'P', NULL, NULL");
    ASSERT_EQ(Load(), S_OK);
    CComPtr<IOPCTKDigitalAlarmDefinition> first, second;
    ASSERT_EQ(m_configuration->FindDigitalAlarmDefinition(1, &first), S_OK);
    ASSERT_EQ(m_configuration->FindDigitalAlarmDefinition(2, &second), S_OK);
    LPWSTR message = nullptr;
    LONG severity = -1;
    first->GetMessage(&message);
    first->GetSeverity(&severity);
    EXPECT_EQ(StringFromCoTaskMem(message), u"");
    EXPECT_EQ(severity, 0);
    CComPtr<IModbusDeviceParameters> set;
    ASSERT_EQ(m_object->FindDeviceParameters(1, &set), S_OK);
}

TEST_F(DefinitionTables, TextsArriveWhole)
{
    // 50 characters, most of them outside ASCII.
    std::u16string name(25, u'\u00e9');
    // In UTF-8 the name takes 25 times 2 plus 25 times 3, or 125 bytes, so a length counted in
    // characters would cut it.
    name += std::u16string(25, u'\u6c34');
    m_db.Insert(u"DigitalAlarmDefinitions", 1, u"ParentID, Name, MessageBody", u"1, 'D', '" + name + u"'");
    ASSERT_EQ(Load(), S_OK);
    CComPtr<IOPCTKDigitalAlarmDefinition> digital;
    ASSERT_EQ(m_configuration->FindDigitalAlarmDefinition(1, &digital), S_OK);
    LPWSTR message = nullptr;
    digital->GetMessage(&message);
    EXPECT_EQ(StringFromCoTaskMem(message), name);
}

// A refused row must cost just itself, so the good rows 2 and 8 lie around the bad ones. Rows 4 to
// 7 each carry NULL in a single column, which lets the trace be checked for that column's name.
TEST_F(DefinitionTables, ABadRowIsTracedAndLeftOutAndTheRestLoads)
{
    // Equal EU bounds are refused; a NULL where a conversion needs a value
    // is named by its column.
    AddConversion(2, 50);
    m_db.Insert(u"Conversions", 3, u"ParentID, Name, LowEU, HighEU", u"1, 'Flat', 5, 5");
    const struct {
        LONG id;
        const char16_t* column;
    } nulls[] = {{4, u"HighClamp"}, {5, u"Type"}, {6, u"LowEU"}, {7, u"HighIR"}};
    for (const auto& c : nulls)
        m_db.Insert(u"Conversions", c.id, u"ParentID, Name, " + std::u16string(c.column),
                    u"1, 'Null " + drvtest::Text(c.id) + u"', NULL");
    AddConversion(8, 20);
    ASSERT_EQ(Load(), S_OK);
    EXPECT_TRUE(Traced(u"Left out row ID 3 of \"Conversions\": its values were refused in LoadTables."));
    for (const auto& c : nulls) {
        SCOPED_TRACE(c.id);
        EXPECT_TRUE(Traced(u"Left out row ID " + drvtest::Text(c.id) + u" of \"Conversions\": column \"" + c.column +
                           u"\" is NULL in LoadTables."));
        CComPtr<IOPCTKConversion> missing;
        EXPECT_EQ(m_configuration->FindConversion(c.id, &missing), E_FAIL);
    }
    CComPtr<IOPCTKConversion> before, after, flat;
    ASSERT_EQ(m_configuration->FindConversion(2, &before), S_OK);
    ASSERT_EQ(m_configuration->FindConversion(8, &after), S_OK);
    EXPECT_DOUBLE_EQ(ToEU(after, 500), 10);
    EXPECT_EQ(m_configuration->FindConversion(3, &flat), E_FAIL);
    // The mended row comes with the next change check.
    m_db.Update(u"Conversions", 3, u"HighEU = 6");
    // LowEU 5 and HighEU 6 now differ, and Update gave the row a new stamp, so an incremental load
    // is enough to bring it in.
    EXPECT_EQ(Load(1), S_OK);
    EXPECT_EQ(m_configuration->FindConversion(3, &flat), S_OK);

    m_db.Exec(u"DROP TABLE LimitAlarmDefinitions");
    // A missing table makes Load fail, but the conversions stay available: a failed load does not
    // empty the configuration.
    EXPECT_TRUE(FAILED(Load()));
    EXPECT_TRUE(Traced(u"Failed opening loader for \"LimitAlarmDefinitions\" in LoadTables."));
    // The tables before it were loaded.
    CComPtr<IOPCTKConversion> conversion;
    EXPECT_EQ(m_configuration->FindConversion(3, &conversion), S_OK);

    db::CDataSource source;
    // The source was never opened, yet the answer is E_NOTIMPL and not a database error.
    EXPECT_EQ(m_object->LoadTables(source, 1, 0, 0), E_NOTIMPL);
}

// Without its IDSequences row a table shows no growth, so an incremental load passes it by,
// whatever Sequence its rows carry. The row is written with plain Exec because Insert would go on
// to Stamp, which reads the deleted sequence.
TEST_F(DefinitionTables, ATableWithoutChangeSequenceIsReadOnlyByFullLoads)
{
    m_db.Exec(u"DELETE FROM IDSequences WHERE SeqName = '$DeviceParameters'");
    m_db.Exec(u"INSERT INTO DeviceParameters (ID, ParentID, Name, WordSwap) VALUES (1, 1, 'P', 0)");
    ASSERT_EQ(Load(), S_OK);
    m_db.Exec(u"UPDATE DeviceParameters SET WordSwap = -1, Sequence = 5 WHERE ID = 1");
    // Gives the incremental load real work, so WordSwap cannot stay 0 merely because nothing at
    // all had changed.
    AddConversion(2, 50); // something else grew
    ASSERT_EQ(Load(1), S_OK);
    CComPtr<IModbusDeviceParameters> set;
    ASSERT_EQ(m_object->FindDeviceParameters(1, &set), S_OK);
    LONG wordSwap = 5;
    set->GetWordSwap(&wordSwap);
    EXPECT_EQ(wordSwap, 0);
    ASSERT_EQ(Load(0), S_OK);
    set.Release();
    ASSERT_EQ(m_object->FindDeviceParameters(1, &set), S_OK);
    set->GetWordSwap(&wordSwap);
    EXPECT_EQ(wordSwap, -1);
}

} // namespace
