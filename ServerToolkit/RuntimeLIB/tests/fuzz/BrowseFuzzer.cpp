// libFuzzer target: a client's browse moves and item-ID listings against a
// small tree (Device1.Folder.Value, Device1.Both as a branch and a leaf,
// Device1.Alarm generating alarms, Top at the root). The input is UTF-16LE
// lines: a branch path to browse to, a name to browse down into, a name
// filter. Every listing is replayed after a reset; every flat name is an
// item ID of the tree; back at the root the moves hold the root's position
// alone; every position the moves and the enumerators take is given back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ServerToolkit/RuntimeLIB/DA/CBrowsePositions.h"
#include "ServerToolkit/RuntimeLIB/DA/COPCEnumItemID.h"
#include "ServerToolkit/RuntimeLIB/tests/support/TestAddressSpace.h"

namespace {

struct CTree {
    CTree()
    {
        auto device = test::AddFolder(tree->Root(), u"Device1");
        auto folder = test::AddFolder(device, u"Folder");
        test::AddLeaf(folder, u"Value");
        auto both = test::AddFolder(device, u"Both");
        test::AddLeaf(both, u"Inner");
        test::AddLeaf(device, u"Both");
        test::CTestLeaf* alarm = nullptr;
        test::AddLeaf(device, u"Alarm", &alarm);
        alarm->m_extraFlags = 0x10;
        test::AddLeaf(tree->Root(), u"Top");
    }
    CComPtr<IOPCTKAddressSpace> space = test::Make<test::CTestAddressSpace, IOPCTKAddressSpace>();
    test::CTestAddressSpace* tree = static_cast<test::CTestAddressSpace*>(space.p);
};

[[noreturn]] void Fail(const char* why)
{
    std::fprintf(stderr, "%s\n", why);
    std::abort();
}

std::vector<std::u16string> Lines(const std::u16string& text)
{
    std::vector<std::u16string> lines;
    size_t start = 0;
    for (size_t end; lines.size() < 2 && (end = text.find(u'\n', start)) != std::u16string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    lines.resize(3);
    return lines;
}

std::vector<std::u16string> All(IEnumString* names)
{
    std::vector<std::u16string> all;
    LPOLESTR texts[3] = {};
    ULONG fetched = 0;
    for (int round = 0; round < 100; ++round) {
        const HRESULT hr = names->Next(3, texts, &fetched);
        for (ULONG i = 0; i < fetched; ++i) {
            all.push_back(texts[i]);
            CoTaskMemFree(texts[i]);
        }
        if (hr != S_OK) break;
    }
    return all;
}

void List(IOPCTKAddressSpace* space, COPCBranchPos* current, DWORD type, const std::u16string& filter)
{
    CComPtr<IOPCTKEnumItemID> enumerator;
    if (FAILED(COPCEnumItemID::Create(&enumerator)) || FAILED(enumerator->SetAddressSpace(space)) ||
        FAILED(enumerator->SetPosition(current)) || FAILED(enumerator->SetBrowseFilterType(type)) ||
        FAILED(enumerator->SetNameFilter(filter.c_str())))
        Fail("an enumerator refused its set-up");
    CComQIPtr<IEnumString> names(enumerator);
    const auto first = All(names);
    names->Reset();
    if (All(names) != first) Fail("a reset listed other names");
    if (type != OPC_FLAT) return;
    for (const std::u16string& itemId : first) {
        LPWSTR leafItemId = nullptr;
        DWORD propertyId = 0;
        if (FAILED(space->NormalizeItemID(itemId.c_str(), &leafItemId, &propertyId))) Fail("a flat name is no item ID");
        CoTaskMemFree(leafItemId);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static CTree tree;
    std::u16string text(size / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(data[2 * i] | data[2 * i + 1] << 8);
    const auto lines = Lines(text);
    const LONG branchesBefore = COPCBranchPos::GetLiveCount();
    const LONG leavesBefore = COPCLeafPos::GetLiveCount();
    {
        CBrowsePositions positions;
        if (FAILED(positions.Attach(tree.space))) Fail("no root position");
        positions.To(lines[0].c_str());
        positions.Down(lines[1].c_str());
        positions.With([&](IOPCTKAddressSpace* space, COPCBranchPos*, COPCBranchPos* current) {
            for (DWORD type : {OPC_BRANCH, OPC_LEAF, OPC_FLAT}) List(space, current, type, lines[2]);
            return S_OK;
        });
        positions.Up();
        positions.Down(lines[1].c_str());
        if (positions.PopToRoot() != S_OK || positions.Up() != E_FAIL) Fail("the root was lost");
        // Back at the root only the root's position is held: positions left are not kept.
        if (COPCBranchPos::GetLiveCount() != branchesBefore + 1) Fail("positions left behind were kept");
    }
    if (COPCBranchPos::GetLiveCount() != branchesBefore || COPCLeafPos::GetLiveCount() != leavesBefore)
        Fail("a position was not given back");
    return 0;
}
