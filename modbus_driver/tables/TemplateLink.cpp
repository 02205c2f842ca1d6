/*
 * Turns a row's template columns into one call: a link through the branch's owner, or a cleared
 * link. The simple template is tested first, so it wins when both switches are on.
 */
#include "modbus_driver/tables/TemplateLink.h"

#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKNode.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKNodeMap.h"
#include "platform/com/Atl.h"

namespace {

// The database's true; any other nonzero value does not count here.
constexpr SHORT kDatabaseTrue = -1;

} // namespace

void ApplyTemplateLink(IOPCTKBranch* branch, const CTemplateColumns& columns, std::atomic<WORD>& startingAddressBase)
{
    CComQIPtr<IOPCTKNode> node(branch);
    CComPtr<IOPCTKNodeMap> owner;
    if (!node || FAILED(node->GetOwner(&owner)) || !owner) return;
    if (columns.useTemplateSimple == kDatabaseTrue && columns.templateIdSimple != 0) {
        owner->LinkToNode(branch, u"Template1FoldersRoot", columns.templateIdSimple);
    } else if (columns.useTemplateParam == kDatabaseTrue && columns.templateIdParam != 0) {
        owner->LinkToNode(branch, u"Template2FoldersRoot", columns.templateIdParam);
        // Stored whatever LinkToNode returned; the other two cases leave the old base standing.
        // The cast keeps the low 16 bits: 65636 becomes 100.
        startingAddressBase.store(WORD(columns.startingAddressBase), std::memory_order_relaxed);
    } else {
        branch->SetLink(nullptr);
    }
}
