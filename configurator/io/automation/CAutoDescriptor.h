// An automation descriptor: an ordered list of column names a client hands
// to the document object to say which columns a browse returns and which
// columns the rows of prepared data supply. Names are unique (exact case);
// a repeated name keeps its first position.
//
// A dispatch object without class factory: made only by the document
// object, it keeps the configurator's module locked while it lives and is
// known by its IDispatch pointer in a process-wide map. Called on the
// user-interface thread.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "configurator/database/CDataAccessBase.h"
#include "configurator/io/automation/AutomationIDs.h"
#include "platform/com/ole/AtlCom.h"

namespace configio {

class CAutoDescriptor : public CComObjectRootEx<CComMultiThreadModel>, public IDispatchImpl<CAutoDescriptor> {
public:
    BEGIN_COM_MAP(CAutoDescriptor)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY_IID(IID_IAutoDescriptor, IDispatch)
    END_COM_MAP()

    BEGIN_DISP_MAP(CAutoDescriptor)
    DISP_PROPGET(u"ColumnNames", 100, &CAutoDescriptor::GetColumnNames)
    DISP_PROPPUT(u"ColumnNames", 100, &CAutoDescriptor::SetColumnNames)
    END_DISP_MAP()

    // A new empty descriptor; dispatch receives its one reference.
    static HRESULT Create(CComPtr<IDispatch>& dispatch, CAutoDescriptor** object = nullptr);
    // The descriptor of a pointer we handed out; null for any other.
    static CAutoDescriptor* FromIDispatch(IDispatch* dispatch);

    HRESULT FinalConstruct();
    void FinalRelease();

    // False when the name is already present.
    bool AddColumn(const std::string& name);
    // Adds the column's name unless it is empty.
    void AddColumnDesc(const configdb::DAB_COLUMN_INFO& column);
    size_t GetColumnCount() const { return m_names.size(); }
    const std::string& GetColumnName(size_t position) const { return m_names[position]; }
    void Clear();

    // ColumnNames: VT_EMPTY without columns, else a VT_BSTR vector.
    HRESULT GetColumnNames(VARIANT* names);
    // VT_EMPTY clears; a VT_BSTR or VT_VARIANT array replaces the list;
    // anything else is E_INVALIDARG and leaves the list as it was.
    HRESULT SetColumnNames(const VARIANT& names);

private:
    std::unordered_map<std::string, DWORD> m_index;
    std::vector<std::string> m_names;
};

} // namespace configio
