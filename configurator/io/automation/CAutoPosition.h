// An automation position: one level of the configuration tree, named by the
// steps (child name, child table type id) that lead to it from the root, so
// that it stays valid when the document rebuilds its tree. The handle of
// the level last reached is a cache; the path decides.
//
// Every step of the path must be found again, each level loaded before its
// child is looked up: a position whose level went, or that cannot be
// reached, resolves to nothing rather than to some other level.
//
// A dispatch object without class factory: made only by the document
// object, it keeps the configurator's module locked while it lives and is
// known by its IDispatch pointer in a process-wide map. The document must
// outlive it. User-interface thread.
#pragma once

#include <string>
#include <vector>

#include "configurator/document/COPCDocument.h"
#include "configurator/io/automation/AutomationIDs.h"
#include "platform/com/ole/AtlCom.h"

namespace configio {

// One step of a position's path.
struct POS_IDENT {
    std::string name;
    UINT typeId = 0;
};

class CAutoPosition : public CComObjectRootEx<CComMultiThreadModel>, public IDispatchImpl<CAutoPosition> {
public:
    BEGIN_COM_MAP(CAutoPosition)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY_IID(IID_IAutoPosition, IDispatch)
    END_COM_MAP()

    BEGIN_DISP_MAP(CAutoPosition)
    DISP_PROPGET(u"PositionData", 100, &CAutoPosition::GetPositionData)
    DISP_ENTRY_(u"MoveUp", 1, DISPATCH_METHOD, &CAutoPosition::DispMoveUp, true, VT_BOOL)
    DISP_ENTRY_(u"MoveDown", 2, DISPATCH_METHOD, &CAutoPosition::DispMoveDown, true, VT_BOOL, u"Name", u"TableTypeID")
    DISP_ENTRY_(u"MoveToRoot", 3, DISPATCH_METHOD, &CAutoPosition::DispMoveToRoot, true, VT_BOOL)
    END_DISP_MAP()

    // A new position at the root of the document's tree; dispatch receives
    // its one reference.
    static HRESULT Create(configdoc::COPCDocument& document, CComPtr<IDispatch>& dispatch,
                          CAutoPosition** object = nullptr);
    // The position of a pointer we handed out; null for any other.
    static CAutoPosition* FromIDispatch(IDispatch* dispatch);

    HRESULT FinalConstruct();
    void FinalRelease();

    // The level the position names; null when a step is missing, or the
    // tree cannot be read.
    configdb::CTagLevel* Resolve();
    bool MoveUp();
    bool MoveDown(const std::string& name, UINT typeId);
    bool MoveToRoot();

    // PositionData: VT_EMPTY at the root or a root table's row, VT_ERROR 0
    // when the position does not resolve, else a 2 x depth VARIANT array of
    // (name, table type id) from the level below the root table's row (a
    // device, say) down to the position's level.
    HRESULT GetPositionData(VARIANT* data);

private:
    HRESULT DispMoveUp(LONG* result);
    HRESULT DispMoveDown(BSTR name, LONG typeId, LONG* result);
    HRESULT DispMoveToRoot(LONG* result);
    // The child level of the table type and name, the level loaded first;
    // null when absent or when it is an item. Throws COLEDBException.
    configdb::CTagLevel* FindChildLevel(configdb::CTagLevel* level, const POS_IDENT& step);

    DWORD m_levelHandle = 0;
    std::vector<POS_IDENT> m_path;
    configdoc::COPCDocument* m_document = nullptr;
};

} // namespace configio
