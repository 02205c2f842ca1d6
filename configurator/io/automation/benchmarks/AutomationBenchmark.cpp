// bench_automation: inserting 10,000 data items under a device through the
// automation document object (PrepareData, then Update until done, called
// through IDispatch), against SQLite's own prepared INSERT of the same rows,
// every column bound, in one transaction. Several repetitions; the counter
// "ratio" is the automation's time over SQLite's (see its median).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "configurator/document/CVelmoraConfiguratorDoc.h"
#include "configurator/database/RegistryOptions.h"
#include "configurator/io/automation/CAutoDocument.h"
#include "configurator/io/benchmarks/BenchmarkData.h"
#include "platform/testsupport/CTestStateDir.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kItems = 10000;
// Set by main before the benchmarks run; the database files are put here.
std::string g_folder;

std::string NewDatabase(const std::string& name)
{
    const std::string path = g_folder + "/" + name;
    configiobench::WriteTemplateCopy(path);
    return path;
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Invokes a member by name; the arguments in parameter order.
HRESULT Invoke(IDispatch* object, const char16_t* name, std::vector<VARIANT> args, VARIANT* result)
{
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    if (FAILED(hr)) return hr;
    // IDispatch::Invoke expects the last argument first. The copies are shallow: the caller's
    // variants keep owning their strings and arrays and must live until the call returns.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, UINT(reversed.size()), 0};
    return object->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, result, nullptr, nullptr);
}

// The names and the (Description, StartingAddress) cells of the items.
void BuildRows(CComVariant& names, CComVariant& data)
{
    // With type and array set by hand, the CComVariant owns the array and frees it when destroyed.
    names.vt = VT_ARRAY | VT_VARIANT;
    names.parray = SafeArrayCreateVector(VT_VARIANT, 0, kItems);
    // The first dimension is the column, the second the row, so the cell of item i in column 1 is
    // {1, i}.
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {ULONG(kItems), 0}};
    data.vt = VT_ARRAY | VT_VARIANT;
    data.parray = SafeArrayCreate(VT_VARIANT, 2, bounds);
    for (LONG i = 0; i < kItems; ++i) {
        CComVariant name(("Item" + std::to_string(i)).c_str());
        // The element is stored as a copy, so the local variant may go at the end of the loop
        // body.
        SafeArrayPutElement(names.parray, &i, &name);
        CComVariant description(("Pump " + std::to_string(i)).c_str());
        // Addresses start at 1 and would wrap after 65536; with 10,000 items they run from 1 to
        // 10000.
        CComVariant address(LONG(1 + i % 65536));
        LONG first[2] = {0, i};
        LONG second[2] = {1, i};
        SafeArrayPutElement(data.parray, first, &description);
        SafeArrayPutElement(data.parray, second, &address);
    }
}

// Seconds the automation object takes for the rows; -1 on failure.
double InsertThroughAutomation(const std::string& path, std::string& error)
{
    configdoc::CVelmoraConfiguratorDoc doc;
    // The comma expression stores the step's name in error and then yields -1, so the caller
    // learns where it failed.
    if (!doc.OnOpenDocument(path)) return error = "open", -1;
    configdb::CRootLevel* root = doc.GetRootLevel();
    // The root's children must be loaded before the first of them is taken as the parent of the
    // device.
    if (root == nullptr || !doc.LoadLevelChildren(root)) return error = "root", -1;
    configdb::CTagItem* space = root->GetLevels()[0].get();
    configdb::CTagItem* device = doc.InsertItem(space, 201);
    if (!device || !doc.SetItemName(device, "Device1") || !doc.SaveItem(device)) return error = "device", -1;

    CComPtr<IDispatch> automation;
    if (FAILED(configio::CAutoDocument::Create(doc, automation))) return error = "create", -1;
    CComVariant position, descriptor, status, names, data;
    CComVariant columns;
    BuildRows(names, data);
    if (FAILED(Invoke(automation, u"CreatePosition", {}, &position)) ||
        FAILED(Invoke(automation, u"CreateDescriptor", {CComVariant(LONG(-1))}, &descriptor)))
        return error = "objects", -1;
    // Two steps lead from the root to the device: first the space row under its own name and type,
    // then Device1. A refused move still succeeds as a call and answers false, so both the HRESULT
    // and the boolean are tested.
    for (const auto& [name, type] : {std::pair<std::string, LONG>{space->GetName(), LONG(space->GetTypeID())},
                                     std::pair<std::string, LONG>{"Device1", 201}}) {
        CComVariant moved;
        if (FAILED(Invoke(position.pdispVal, u"MoveDown", {CComVariant(name.c_str()), CComVariant(type)}, &moved)) ||
            moved.boolVal != VARIANT_TRUE)
            return error = "position", -1;
    }
    {
        // The order of the names must match the columns of data: Description is column 0 and
        // StartingAddress column 1 in BuildRows.
        SAFEARRAY* list = SafeArrayCreateVector(VT_BSTR, 0, 2);
        LONG i = 0;
        SafeArrayPutElement(list, &i, CComBSTR(u"Description").m_str);
        i = 1;
        SafeArrayPutElement(list, &i, CComBSTR(u"StartingAddress").m_str);
        columns.vt = VT_ARRAY | VT_BSTR;
        columns.parray = list;
        // A property put has to name its value argument with DISPID_PROPERTYPUT, which the Invoke
        // helper does not do; hence the direct call. 100 is the dispatch id of ColumnNames.
        DISPID put = DISPID_PROPERTYPUT;
        DISPPARAMS params{&columns, &put, 1, 1};
        if (FAILED(descriptor.pdispVal->Invoke(100, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr,
                                               nullptr)))
            return error = "columns", -1;
    }

    // Opening the document, creating the device and building the arrays are left out of the time.
    const auto start = Clock::now();
    if (FAILED(Invoke(automation, u"PrepareData",
                      {CComVariant(short(0)), CComVariant(LONG(203)), names, descriptor, data}, &status)) ||
        status.iVal != 0)
        return error = "prepare", -1;
    // Passed by reference, so that Update can write the row it reached. The assignment at the
    // loop's end changes the value but not the address, which keeps rowRef valid.
    CComVariant row(LONG(0));
    VARIANT rowRef;
    VariantInit(&rowRef);
    rowRef.vt = VT_BYREF | VT_VARIANT;
    rowRef.pvarVal = &row;
    for (;;) {
        status.Clear();
        if (FAILED(Invoke(automation, u"Update", {position, rowRef, CComVariant(LONG(100))}, &status)))
            return error = "update", -1;
        // Status 0 ends the loop, 1 asks for another call, anything else is a failure. The next
        // call starts one past the row left in the variable: 99 would become 100.
        if (status.iVal == 0) break;
        if (status.iVal != 1) return error = "update status " + std::to_string(status.iVal), -1;
        row = CComVariant(LONG(row.lVal + 1));
    }
    // The batch ends with the prepared data: its bookkeeping counts too.
    if (FAILED(Invoke(automation, u"ReleaseData", {}, nullptr))) return error = "release", -1;
    return Seconds(Clock::now() - start);
}

void Insert10000ItemsThroughAutomation(benchmark::State& state)
{
    for (auto _ : state) {
        // A new copy of the template for each run, so that no rows of an earlier run are present.
        const std::string path = NewDatabase("automation.mdb");
        std::string error;
        const double ours = InsertThroughAutomation(path, error);
        if (ours < 0) return state.SkipWithError(error.c_str());
        size_t rows = 0;
        const double theirs = configiobench::InsertDataItemsWithSqlite(path, g_folder + "/raw.mdb", rows, error);
        // Fewer or more rows than the automation was given would make the ratio compare unequal
        // work.
        if (theirs < 0 || rows != size_t(kItems)) return state.SkipWithError(("sqlite: " + error).c_str());
        // Only the automation's seconds count as the benchmark's time; copying the template and
        // the SQLite run do not. With 0.3 s against 0.1 s the ratio is 3.
        state.SetIterationTime(ours);
        state.counters["sqlite_ms"] = theirs * 1000;
        state.counters["ratio"] = ours / theirs;
    }
}
// One iteration per repetition, with manual timing; the three repetitions supply the values for
// the median and the other aggregates.
BENCHMARK(Insert10000ItemsThroughAutomation)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Stays in scope until main ends, after the benchmarks that write into its folder.
    const test::CTestStateDir stateDir("velmora-automation-bench");
    g_folder = stateDir.Path();
    configdb::SetRegistryCompanyKey("Veltrix");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
