// The root object of the configurator's automation interface. Through it a
// client reads the configuration tree level by level with the columns it
// names (Browse), and inserts, updates or deletes many items of one table
// under one level: PrepareData keeps the rows, Update writes them in calls
// that return once their time budget is used up. Everything goes through
// the document's item operations, so each change is stamped and shown as if
// the user had made it. Database errors are not shown: the call answers a
// status code and the document keeps the error text for
// GetDBErrorDescription.
//
// A dispatch object without class factory, ProgID or type library: only
// Create makes one, in-process; it keeps the configurator's module locked
// while it lives. The document must outlive it. User-interface thread.
#pragma once

#include <functional>
#include <memory>

#include "configurator/document/COPCDocument.h"
#include "configurator/io/automation/AutomationIDs.h"
#include "configurator/io/automation/CAutoDataStore.h"
#include "configurator/io/automation/CDescMappingMgr.h"
#include "platform/com/ole/AtlCom.h"

namespace configio {

class CAutoDocument : public CComObjectRootEx<CComMultiThreadModel>, public IDispatchImpl<CAutoDocument> {
public:
    // Milliseconds of a clock that only moves on (GetTickCount by default).
    using CTickSource = std::function<DWORD()>;

    BEGIN_COM_MAP(CAutoDocument)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY_IID(IID_IAutoDocument, IDispatch)
    END_COM_MAP()

    BEGIN_DISP_MAP(CAutoDocument)
    DISP_METHOD_RETVAL(u"CreatePosition", 1, &CAutoDocument::CreatePosition)
    DISP_METHOD_RETVAL(u"CreateDescriptor", 2, &CAutoDocument::CreateDescriptor, u"TableTypeID")
    DISP_METHOD(u"RefreshData", 3, &CAutoDocument::RefreshData)
    DISP_METHOD_RETVAL(u"Browse", 4, &CAutoDocument::Browse, u"Position", u"Levels", u"Names", u"TypeIDs",
                       u"Descriptor", u"Data")
    DISP_METHOD_RETVAL(u"PrepareData", 5, &CAutoDocument::PrepareData, u"Mode", u"TableTypeID", u"Names", u"Descriptor",
                       u"Data")
    DISP_METHOD_RETVAL(u"Update", 6, &CAutoDocument::Update, u"Position", u"RowIndex", u"TimeBudget")
    DISP_METHOD(u"ReleaseData", 7, &CAutoDocument::ReleaseData)
    DISP_ENTRY_(u"GetDBErrorDescription", 8, DISPATCH_METHOD, &CAutoDocument::GetDBErrorDescription, true, VT_BOOL,
                u"Text")
    END_DISP_MAP()

    // The one way to make a document object: dispatch receives its one
    // reference.
    static HRESULT Create(configdoc::COPCDocument& document, CComPtr<IDispatch>& dispatch, CTickSource tickCount = {});

    void FinalRelease();

    HRESULT CreatePosition(IDispatch** position);
    HRESULT CreateDescriptor(LONG typeId, IDispatch** descriptor);
    HRESULT RefreshData();
    HRESULT Browse(IDispatch* position, LONG levels, VARIANT* names, VARIANT* typeIds, IDispatch** descriptor,
                   VARIANT* data, SHORT* status);
    HRESULT PrepareData(SHORT mode, LONG typeId, const VARIANT& names, IDispatch* descriptor, const VARIANT& data,
                        SHORT* status);
    HRESULT Update(IDispatch* position, VARIANT* rowIndex, LONG budgetMs, SHORT* status);
    HRESULT ReleaseData();
    HRESULT GetDBErrorDescription(BSTR* text, LONG* result);

private:
    // Handles one row; a status other than 0 ends the call.
    using CRowHandler = std::function<short(size_t row)>;

    short WriteRows(configdb::CTagLevel* level, LONG& row, LONG budgetMs, const CRowHandler& handleRow);
    short InsertRows(configdb::CTagLevel* level, LONG& row, LONG budgetMs);
    short UpdateRows(configdb::CTagLevel* level, LONG& row, LONG budgetMs);
    short DeleteRows(configdb::CTagLevel* level, LONG& row, LONG budgetMs);
    // Saves a written row without error display; cancels its edit when that fails.
    short SaveRow(configdb::CTagItem* item);
    void WriteCells(configdb::CTagItem* item, const CDescMappingList& mapping, size_t row);
    // The child tables of a level's table, from the table relation tree.
    std::vector<configdb::CDataAccessBase*> ChildTables(configdb::CTagLevel* level);
    HRESULT FillBrowse(const std::vector<configdb::CTagItem*>& children, const CDescMappingMgr& mapping, VARIANT* names,
                       VARIANT* typeIds, VARIANT* data);

    configdoc::COPCDocument* m_document = nullptr;
    CTickSource m_tickCount;
    std::unique_ptr<CAutoDataStore> m_data;
};

} // namespace configio
