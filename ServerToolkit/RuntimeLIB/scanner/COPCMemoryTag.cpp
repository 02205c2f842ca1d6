/*
 * Ties a tag to its leaf and the branches above it, and keeps the tag's settings in step with
 * them. Initialize gathers the nodes and notes two numbers: the sum of the nodes' sequences and
 * the tree-wide change counter. CheckConfiguration compares the counter first and sums again only
 * when it has moved; it then reloads on a higher sum, or shuts the tag down when a node reports
 * -1. LeafFacts uses the same counter to stamp a cached pair of access rights and data type.
 */
#include "ServerToolkit/RuntimeLIB/scanner/public/COPCMemoryTag.h"

#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKAddressSpace.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKBranch.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKLeaf.h"
#include "ServerToolkit/RuntimeLIB/core/public/TreeLock.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKNodeMap.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "platform/win/WinString.h"

STDMETHODIMP COPCMemoryTag::Initialize(IOPCTKAddressSpace* addressSpace, DWORD count, COPCBranchPos** branchPositions,
                                       COPCLeafPos* leafPosition)
{
    HRESULT hr = COPCTag::Initialize(addressSpace, count, branchPositions, leafPosition);
    if (FAILED(hr)) return hr;
    CComQIPtr<IOPCTKNodeMap> nodeMap(addressSpace);
    if (!nodeMap) return E_NOINTERFACE;
    m_pathNodes.clear();
    // Position 0 is left out: with a count of 3, m_pathNodes gets positions 1 and 2, and with a
    // count of 0 or 1 it stays empty.
    for (DWORD i = 1; i < count; ++i) {
        CComPtr<IOPCTKBranch> branch;
        if (FAILED(hr = nodeMap->GetBranchAtPosition(branchPositions[i], &branch))) return hr;
        CPathNode node;
        node.node = CComQIPtr<IOPCTKNode>(branch.p);
        node.folder = CComQIPtr<IOPCTKFolder>(branch.p);
        // The node interface is a must, as GetConfigurationSequence calls it unchecked; the folder
        // pointer may stay null.
        if (!node.node) return E_NOINTERFACE;
        m_pathNodes.push_back(std::move(node));
    }
    CComPtr<IOPCTKLeaf> leaf;
    if (FAILED(hr = nodeMap->GetLeafAtPosition(leafPosition, &leaf))) return hr;
    m_leafNode = CComQIPtr<IOPCTKNode>(leaf.p);
    m_itemConfiguration = CComQIPtr<IOPCTKItemConfiguration>(leaf.p);
    if (!m_leafNode) return E_NOINTERFACE;
    if (count > 1) {
        LPWSTR name = nullptr;
        hr = m_pathNodes.front().node->GetName(&name);
        CoTaskMemFree(name);
        if (FAILED(hr)) return hr;
    }
    if (m_itemConfiguration) {
        if (FAILED(hr = m_itemConfiguration->GetVector(&m_isVector))) return hr;
        if (m_isVector && FAILED(hr = m_itemConfiguration->GetVectorBounds(&m_vectorLowerBound, &m_vectorCount)))
            return hr;
    }
    // Read before the sums: a change that comes in while they are being added leaves the counter
    // ahead of the noted value, so the next check looks again. The other order could miss it.
    const ULONG changes = TreeSequenceChanges();
    LONG sequence = 0;
    if (FAILED(hr = GetConfigurationSequence(&sequence))) return hr;
    m_configurationSequence = sequence;
    m_sequenceChangesSeen = changes;
    return S_OK;
}

// Adds up branch and leaf sequences, so a step in one node raises the sum: 2, 3 and 1 give 6. A
// node at -1 ends the walk with a sum of -1 and S_FALSE, which FAILED lets through, so callers
// must test the sum for -1.
HRESULT COPCMemoryTag::GetConfigurationSequence(LONG* sum)
{
    if (sum == nullptr) return E_POINTER;
    *sum = 0;
    auto add = [sum](IOPCTKNode* node) {
        LONG sequence = 0;
        HRESULT hr = node->GetSequence(&sequence);
        if (FAILED(hr)) return hr;
        if (sequence == -1) {
            *sum = -1;
            return S_FALSE;
        }
        *sum += sequence;
        return S_OK;
    };
    for (const CPathNode& node : m_pathNodes)
        if (HRESULT hr = add(node.node); hr != S_OK) return hr;
    if (!m_leafNode) return S_OK;
    return add(m_leafNode);
}

STDMETHODIMP COPCMemoryTag::CheckConfiguration()
{
    // -1 is final: once it is noted, no later check brings the tag back.
    if (m_configurationSequence == -1) return E_ABORT;
    // Every read checks: no node's sequence moved since the last look.
    const ULONG changes = TreeSequenceChanges();
    if (changes == m_sequenceChangesSeen) return S_OK;
    LONG sequence = 0;
    HRESULT hr = GetConfigurationSequence(&sequence);
    if (FAILED(hr)) return hr;
    if (sequence == -1) {
        Shutdown();
        m_configurationSequence = -1;
        return E_ABORT;
    }
    if (sequence > m_configurationSequence) {
        // A failed reload leaves both noted numbers as they were, so the next check tries again.
        if (FAILED(hr = LoadConfiguration())) return hr;
        m_configurationSequence = sequence;
    }
    m_sequenceChangesSeen = changes;
    return S_OK;
}

// Only reports, with no reload and no shutdown. A higher sum still counts as current, and so does
// a failure to read the sequences; S_FALSE means that a node was at -1.
STDMETHODIMP COPCMemoryTag::IsConfigurationCurrent()
{
    if (m_configurationSequence == -1) return S_FALSE;
    if (TreeSequenceChanges() == m_sequenceChangesSeen) return S_OK;
    LONG sequence = 0;
    if (FAILED(GetConfigurationSequence(&sequence))) return S_OK;
    return sequence == -1 ? S_FALSE : S_OK;
}

// Packs both facts into one 64-bit word, so that a reader without a lock gets a matching pair:
// rights in bits 0 to 15, type in bits 16 to 31, stamp above. Rights 3 with type 5 at counter 7
// give 0x8000000700050003. The forced top bit keeps the stamp from being 0, so a zero word never
// passes for a filled one.
HRESULT COPCMemoryTag::LeafFacts(DWORD* rights, VARTYPE* type)
{
    const std::uint64_t stamp = std::uint64_t(TreeSequenceChanges() | 0x80000000u) << 32;
    std::uint64_t facts = m_leafFacts.load(std::memory_order_acquire);
    if ((facts & ~std::uint64_t(0xffffffffu)) != stamp) {
        DWORD leafRights = 0;
        VARTYPE leafType = VT_EMPTY;
        HRESULT hr = COPCTag::GetAccessRights(0, &leafRights);
        if (SUCCEEDED(hr)) hr = COPCTag::GetCanonicalDataType(0, &leafType);
        // Wider rights would spill into the type bits; the callers then fall back to the base
        // class.
        if (FAILED(hr) || leafRights > 0xffff) return E_FAIL;
        facts = stamp | std::uint64_t(leafType) << 16 | leafRights;
        m_leafFacts.store(facts, std::memory_order_release);
    }
    *rights = DWORD(facts & 0xffff);
    *type = VARTYPE(facts >> 16);
    return S_OK;
}

STDMETHODIMP COPCMemoryTag::GetAccessRights(DWORD subItemId, DWORD* rights)
{
    VARTYPE type = VT_EMPTY;
    if (subItemId == 0 && rights != nullptr && LeafFacts(rights, &type) == S_OK) return S_OK;
    return COPCTag::GetAccessRights(subItemId, rights);
}

STDMETHODIMP COPCMemoryTag::GetCanonicalDataType(DWORD subItemId, VARTYPE* vt)
{
    DWORD rights = 0;
    if (subItemId == 0 && vt != nullptr && LeafFacts(&rights, vt) == S_OK) return S_OK;
    return COPCTag::GetCanonicalDataType(subItemId, vt);
}

STDMETHODIMP COPCMemoryTag::GetValueType(DWORD subItemId, VARTYPE* vt)
{
    DWORD rights = 0;
    if (subItemId == 0 && vt != nullptr && LeafFacts(&rights, vt) == S_OK) return S_OK;
    return COPCTag::GetValueType(subItemId, vt);
}

HRESULT COPCMemoryTag::LoadConfiguration()
{
    HRESULT hr = COPCTag::LoadConfiguration();
    if (FAILED(hr)) return hr;
    if (!m_itemConfiguration) return S_OK;
    DWORD isVector = 0, useConversion = 0, manual = 0;
    if (FAILED(hr = m_itemConfiguration->GetVector(&isVector))) return hr;
    // Simulation is inherited from the folders above, as when the tag was
    // made: the item's own flag alone would end it at the first reload.
    const HRESULT simulated = m_itemConfiguration->IsSimulated();
    if (FAILED(simulated)) return simulated;
    if (FAILED(hr = m_itemConfiguration->GetUseConversion(&useConversion))) return hr;
    if (isVector && FAILED(hr = m_itemConfiguration->GetVectorBounds(&m_vectorLowerBound, &m_vectorCount))) return hr;
    m_isVector = isVector;
    SetSimulated(simulated == S_OK);
    if (simulated == S_OK) {
        CComPtr<IOPCTKValueSource> signal;
        if (FAILED(hr = m_itemConfiguration->GetSimulationSignal(&signal))) return hr;
        SetSimulationSignal(signal);
    }
    SetConversionEnabled(useConversion);
    if (useConversion) {
        CComPtr<IOPCTKConversion> conversion;
        if (FAILED(hr = m_itemConfiguration->GetConversion(&conversion))) return hr;
        SetConversion(conversion);
    }
    // The manual value follows the configuration too.
    CComVariant manualValue;
    // Flag and value are both read before either is set, so a failure here leaves the old pair
    // together.
    if (FAILED(hr = m_itemConfiguration->GetManual(&manual))) return hr;
    if (FAILED(hr = m_itemConfiguration->GetManualValue(&manualValue))) return hr;
    SetManual(manual);
    return SetManualValue(&manualValue);
}

// Joins the top folder's name and the scan rate: "Plant" at 500 gives "Plant@500", and without
// path nodes it is just "@500".
std::u16string COPCMemoryTag::GetChannelName()
{
    std::u16string top;
    if (!m_pathNodes.empty()) {
        LPWSTR name = nullptr;
        if (SUCCEEDED(m_pathNodes.front().node->GetName(&name)))
            top = StringFromCoTaskMem(name);
        else
            CoTaskMemFree(name);
    }
    return top + u"@" + win::Utf8ToUtf16(std::to_string(m_scanRate.load()));
}
