/*
 * Reads and writes simulation signals through the value source interface and checks what comes
 * back. The fixture turns a parameter row into a source and then puts its own clock into the
 * signal behind it, so a reading depends on the seconds a test sets and not on the time of day.
 * That clock has to be set after creation, and again when a reload brings in another signal type.
 * Waveforms are checked at chosen moments, counters by the number of calls made. The closing test
 * uses no fixture and checks a plain source that returns what was last written.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "ServerToolkit/RuntimeLIB/configuration/MemoryValueSource.h"
#include "ServerToolkit/RuntimeLIB/configuration/SimulationSignal.h"
#include "ServerToolkit/RuntimeLIB/configuration/public/SimulationSignalHolder.h"
#include "ServerToolkit/RuntimeLIB/base/FileTimeHelpers.h"
#include "platform/com/oleaut/ComVariant.h"

namespace {

// A clock that stands where the test puts it.
class CFixedClock : public ISchedulerClock {
public:
    FILETIME Now() override { return UInt64ToFileTime(m_now); }
    DWORD Wait(HANDLE, DWORD) override { return WAIT_FAILED; }
    // A time whose seconds since 1601 are a whole multiple of 60, plus s.
    void SetSeconds(double s) { m_now = 13'000'000'020ull * 10'000'000ull + ULONGLONG(std::llround(s * 1e7)); }

private:
    // Counted in 100 ns units, as in a FILETIME. The periods in the waveform table (1, 2, 3, 4 and
    // 10 s) each divide 60, so the seconds given to SetSeconds are also the time elapsed since a
    // period began.
    ULONGLONG m_now = 0;
};

// The defaults give a signal with period 1, amplitude 1 and three steps, so a test names just the
// parameters it depends on. Fields not set here stay zero through the value initialisation.
CSimulationSignalRow SignalRow(LONG type, double position = 0, double amplitude = 1, double period = 1,
                               double phase = 0, double ratio = 0.5, LONG steps = 3)
{
    CSimulationSignalRow row{};
    row.ID = 1;
    row.Type = type;
    row.Position = position;
    row.Amplitude = amplitude;
    row.Period = period;
    row.Phase = phase;
    row.Ratio = ratio;
    row.NumSteps = steps;
    return row;
}

class SimulationSignalTest : public ::testing::Test {
protected:
    // A holder made from row, its signal on the test's clock.
    CComPtr<IOPCTKValueSource> Make(const CSimulationSignalRow& row)
    {
        CComPtr<IOPCTKValueSource> source;
        EXPECT_EQ(CreateSimulationSignal(row, &source), S_OK);
        UseClock(source);
        return source;
    }
    // Reaches through the holder to the concrete signal, because SetClock is not called through
    // the interface. The signal refers to the fixture's own clock, so later SetSeconds calls take
    // effect without setting it again. A failed ASSERT leaves this helper only; the calling test
    // runs on.
    void UseClock(IOPCTKValueSource* source)
    {
        LONG type = -1;
        CComPtr<IOPCTKSimulationSignal> signal;
        ASSERT_EQ(source->GetSignal(&type, &signal), S_OK);
        dynamic_cast<SimulationSignal*>(signal.p)->SetClock(m_clock);
    }
    // Fits only signals that answer with a double, since dblVal is read straight from the variant.
    // The timestamp must equal the fixed clock exactly, which also shows that UseClock reached the
    // signal.
    double ReadAt(IOPCTKValueSource* source, double seconds)
    {
        m_clock.SetSeconds(seconds);
        FILETIME time{};
        WORD quality = 0;
        CComVariant value;
        EXPECT_EQ(source->Read(0, &time, &quality, &value), S_OK);
        EXPECT_EQ(quality, 192);
        EXPECT_EQ(value.vt, VT_R8);
        EXPECT_TRUE(FileTimeEqual(time, m_clock.Now()));
        return value.dblVal;
    }
    // Each call is itself a read, so on a read counter it raises the number it returns. It also
    // covers callers that pass null for time and quality.
    LONG Count(IOPCTKValueSource* source)
    {
        CComVariant value;
        EXPECT_EQ(source->Read(0, nullptr, nullptr, &value), S_OK);
        EXPECT_EQ(value.vt, VT_I4);
        return value.lVal;
    }

    CFixedClock m_clock;
};

TEST_F(SimulationSignalTest, WaveformsOverOnePeriod)
{
    // Ramp: position + amplitude * elapsed share, so 1 + 10 * 1/4 = 3.5. Its phase moves time by
    // phase / 2pi seconds whatever the period: pi gives 0.5 s, hence 5 with period 1 but 0.5 with
    // period 10. For the sine, phase is an angle: 2.5 s of 10 is pi/2, plus pi gives -1. The
    // square's ratio is the low share at the start of the period. Steps run from 0 to the full
    // amplitude, so the middle one of three is 10 * 1/2 = 5.
    const struct {
        const char* what;
        CSimulationSignalRow row;
        double seconds;
        double value;
    } cases[] = {
        {"ramp start", SignalRow(kRampSignal, 1, 10, 4), 0, 1},
        {"ramp a quarter in", SignalRow(kRampSignal, 1, 10, 4), 1, 3.5},
        {"ramp, period 1, phase pi: half a period on", SignalRow(kRampSignal, 0, 10, 1, std::numbers::pi), 0, 5},
        {"ramp, period 10, phase pi: 0.5 s on", SignalRow(kRampSignal, 0, 10, 10, std::numbers::pi), 0, 0.5},
        {"sine at a quarter", SignalRow(kSineSignal, 2, 3, 4), 1, 5},
        {"sine, period 10, phase pi: half a period on", SignalRow(kSineSignal, 0, 1, 10, std::numbers::pi), 2.5, -1},
        {"square low first", SignalRow(kSquareSignal, 1, 4, 2), 0.5, 1},
        {"square high second", SignalRow(kSquareSignal, 1, 4, 2), 1.5, 5},
        {"square ratio 0 always high", SignalRow(kSquareSignal, 1, 4, 2, 0, 0), 0, 5},
        {"square ratio 1 always low", SignalRow(kSquareSignal, 1, 4, 2, 0, 1), 1.9, 1},
        {"triangle rising", SignalRow(kTriangleSignal, 0, 10, 4, 0, 0.5), 1, 5},
        {"triangle top", SignalRow(kTriangleSignal, 0, 10, 4, 0, 0.5), 2, 10},
        {"triangle falling", SignalRow(kTriangleSignal, 0, 10, 4, 0, 0.5), 3, 5},
        {"step first third", SignalRow(kStepSignal, 0, 10, 3, 0, 0.5, 3), 0.5, 0},
        {"step second third", SignalRow(kStepSignal, 0, 10, 3, 0, 0.5, 3), 1.5, 5},
        {"step last third", SignalRow(kStepSignal, 0, 10, 3, 0, 0.5, 3), 2.5, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = Make(c.row);
        EXPECT_NEAR(ReadAt(source, c.seconds), c.value, 1e-6);
    }
}

// A period of 0, or a single step, is accepted at creation and shows up in the reading as NaN.
// isnan is needed because NaN compares unequal even to itself. The temporary source from Make
// lives until the end of the full expression, so the raw pointer passed to ReadAt stays valid.
TEST_F(SimulationSignalTest, DegenerateParametersGiveNaNAsTheyAre)
{
    EXPECT_TRUE(std::isnan(ReadAt(Make(SignalRow(kRampSignal, 0, 1, 0)), 0.3)));
    EXPECT_TRUE(std::isnan(ReadAt(Make(SignalRow(kStepSignal, 0, 1, 1, 0, 0.5, 1)), 0.3)));
    EXPECT_EQ(ReadAt(Make(SignalRow(kSquareSignal, 7, 1, 0)), 0.3), 7); // NaN position counts as low
}

TEST_F(SimulationSignalTest, RandomRepeatsTheRuntimeGeneratorPerThread)
{
    // Seed 1: 41, 18467, 6334. A fresh thread starts the sequence anew.
    std::vector<double> values;
    std::thread([&] {
        // With amplitude 32767 the expected readings are the generator's whole numbers plus the
        // position, the first being 10 + 41 = 51. The source is read on this new thread because
        // the sequence belongs to the thread.
        auto source = Make(SignalRow(kRandomSignal, 10, 32767));
        for (int i = 0; i < 3; ++i) values.push_back(ReadAt(source, 0));
    }).join();
    EXPECT_EQ(values, (std::vector<double>{10 + 41, 10 + 18467, 10 + 6334}));
}

// A read counter includes the read in progress, so the first answer is 1. Writing a number sets
// the count: after 10 the next read gives 11. Text that is no number is refused. A write counter
// ignores what is written, so the same text is accepted there, and reading leaves its count alone.
TEST_F(SimulationSignalTest, CountersCountReadsAndWrites)
{
    auto reads = Make(SignalRow(kReadCountSignal));
    EXPECT_EQ(Count(reads), 1);
    EXPECT_EQ(Count(reads), 2);
    EXPECT_EQ(Count(reads), 3);
    CComVariant ten(LONG(10));
    EXPECT_EQ(reads->Write(0, FILETIME{}, 192, &ten), S_OK);
    EXPECT_EQ(Count(reads), 11);
    CComVariant text(u"x");
    EXPECT_EQ(reads->Write(0, FILETIME{}, 192, &text), E_FAIL);

    auto writes = Make(SignalRow(kWriteCountSignal));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(writes->Write(0, FILETIME{}, 0, &text), S_OK);
    EXPECT_EQ(Count(writes), 3);
    EXPECT_EQ(Count(writes), 3);
}

TEST_F(SimulationSignalTest, OnlyTheValueIsSupplied)
{
    // Relies on the signal type constants being consecutive from kReadCountSignal to kStepSignal.
    // Property 0 is the value; for other IDs the source must refuse and leave the caller's variant
    // at 1.5.
    for (LONG type = kReadCountSignal; type <= kStepSignal; ++type) {
        auto source = Make(SignalRow(type));
        CComVariant value(1.5);
        EXPECT_EQ(source->Read(2, nullptr, nullptr, &value), kValueSourceNoProperty);
        EXPECT_EQ(value.dblVal, 1.5);
        EXPECT_EQ(source->Write(101, FILETIME{}, 192, &value), kValueSourceNoProperty);
    }
}

TEST_F(SimulationSignalTest, ClassesAnswerTheirParameterFaces)
{
    const struct {
        LONG type;
        bool level, timing, ratio, steps;
    } cases[] = {
        {kReadCountSignal, false, false, false, false}, {kRandomSignal, true, false, false, false},
        {kSineSignal, true, true, false, false},        {kTriangleSignal, true, true, true, false},
        {kStepSignal, true, true, false, true},
    };
    for (const auto& c : cases) {
        // CComQIPtr is null when the object lacks the interface, so each comparison tests both
        // presence and absence.
        CComPtr<IOPCTKSimulationSignal> signal;
        ASSERT_EQ(CreateSignalOfType(c.type, &signal), S_OK);
        EXPECT_EQ(CComQIPtr<IOPCTKSignalLevel>(signal.p) != nullptr, c.level) << c.type;
        EXPECT_EQ(CComQIPtr<IOPCTKSignalTiming>(signal.p) != nullptr, c.timing) << c.type;
        EXPECT_EQ(CComQIPtr<IOPCTKSignalRatio>(signal.p) != nullptr, c.ratio) << c.type;
        EXPECT_EQ(CComQIPtr<IOPCTKSignalSteps>(signal.p) != nullptr, c.steps) << c.type;
    }
    CComPtr<IOPCTKSimulationSignal> none;
    EXPECT_EQ(CreateSignalOfType(8, &none), E_INVALIDARG);
    CComPtr<IOPCTKValueSource> source;
    EXPECT_EQ(CreateSimulationSignal(SignalRow(-1), &source), E_INVALIDARG);
    EXPECT_FALSE(source);
}

TEST_F(SimulationSignalTest, ReloadKeepsTheHolderAndTheCounterOfTheSameType)
{
    auto source = Make(SignalRow(kReadCountSignal));
    Count(source);
    Count(source);
    // A plain copy without a reference of its own; source keeps the holder alive. A non-null
    // pointer passed in asks for that holder to be reloaded, so it must come back unchanged.
    IOPCTKValueSource* inout = source.p;
    // The position changes but the type does not, so the two reads so far still count and the next
    // gives 3. The change to a write counter below starts again from 0.
    ASSERT_EQ(CreateSimulationSignal(SignalRow(kReadCountSignal, 5), &inout), S_OK);
    EXPECT_EQ(inout, source.p);
    EXPECT_EQ(Count(source), 3);
    ASSERT_EQ(CreateSimulationSignal(SignalRow(kWriteCountSignal), &inout), S_OK);
    EXPECT_EQ(inout, source.p);
    EXPECT_EQ(Count(source), 0);
    // Another type with new parameters.
    ASSERT_EQ(CreateSimulationSignal(SignalRow(kRampSignal, 100, 10, 2), &inout), S_OK);
    // The clock was given to an earlier signal, so the ramp needs it too. One second into a period
    // of 2 gives 100 + 10 * 1/2 = 105.
    UseClock(source);
    EXPECT_NEAR(ReadAt(source, 1), 105, 1e-9);
}

TEST(MemoryValueSource, StoresWhatIsWritten)
{
    CComObject<MemoryValueSource>* made = nullptr;
    ASSERT_EQ(CComObject<MemoryValueSource>::CreateInstance(&made), S_OK);
    // CreateInstance returns an object with a reference count of zero; this pointer takes the
    // first reference and frees the object at the end.
    CComPtr<IOPCTKSimulationSignal> source(made);
    // Quality and value start as non-defaults so that the first read is seen to overwrite them
    // with 0 and VT_EMPTY.
    WORD quality = 1;
    CComVariant value(1.0);
    ASSERT_EQ(source->Read(0, nullptr, &quality, &value), S_OK);
    EXPECT_EQ(quality, 0);
    EXPECT_EQ(value.vt, VT_EMPTY);
    const FILETIME stamp = UInt64ToFileTime(123456);
    CComVariant text(u"abc");
    ASSERT_EQ(source->Write(0, stamp, 24, &text), S_OK);
    FILETIME time{};
    ASSERT_EQ(source->Read(0, &time, &quality, &value), S_OK);
    EXPECT_TRUE(FileTimeEqual(time, stamp));
    EXPECT_EQ(quality, 24);
    EXPECT_EQ(value, text);
}

} // namespace
