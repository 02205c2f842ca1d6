// BrowseFile: lets a script show the file-open dialog and get the chosen
// path back. Free-threaded and aggregatable, without state of its own; the
// dialog comes from the provider set for this binary (the library's GUI
// thread, or a test's script).
#pragma once

#include "filepicker/IFileDialogProvider.h"
#include "filepicker/PathpickerLib.h"
#include "platform/com/ole/AtlCom.h"

class CBrowseFile : public CComObjectRootEx<CComMultiThreadModel>,
                    public CComCoClass<CBrowseFile, &CLSID_BrowseFile>,
                    public IDispatchImpl<CBrowseFile, IBrowseFile>,
                    public ISupportErrorInfoImpl<&IID_IBrowseFile> {
public:
    static const char16_t* const kRegistryScript;
    DECLARE_REGISTRY_SCRIPT(kRegistryScript)

    BEGIN_COM_MAP(CBrowseFile)
    COM_INTERFACE_ENTRY(IBrowseFile)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    END_COM_MAP()

    BEGIN_DISP_MAP(CBrowseFile)
    DISP_METHOD_RETVAL(u"DoModal", 1, &CBrowseFile::DoModal, u"FileName", u"Filter")
    END_DISP_MAP()

    // IBrowseFile: the texts are taken whole, whatever their length.
    STDMETHOD(DoModal)(BSTR FileName, BSTR Filter, BSTR* PathSelected) override;
};

// The provider that BrowseFile objects of this binary show their dialogs
// with; none answers every dialog as Cancel. The caller keeps it alive
// while objects may use it.
void SetFileDialogProvider(IFileDialogProvider* provider);
