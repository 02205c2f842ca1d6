// The forms of folders, template folders and the template roots. The loop
// controls show in the OEM edition only; hidden, they are still exchanged,
// so a save keeps the loaded LoopType and LoopNumber.
#pragma once

#include "configurator/app/views/forms/CTemplatedView.h"

namespace configapp {

class CFolder1View : public CTemplatedView {
public:
    CFolder1View(wxWindow* parent, configdoc::COPCDocument& document, const std::string& viewClass = "CFolder1View");
    void OnInitialUpdate() override;

protected:
    void CreateControls() override;
    void ExchangeColumns(CDBExchange& dx) override;
    void DoDataExchange(CFormDataExchange& dx) override;
    void OnControlCommand(int id) override;
    // The template folders have no "Templates" group.
    virtual bool HasTemplates() const { return true; }

private:
    std::string m_name;
    long m_simulate = 0, m_loopType = 0, m_loopNumber = 0;
};

class CTemplateFolderView : public CFolder1View {
public:
    CTemplateFolderView(wxWindow* parent, configdoc::COPCDocument& document)
        : CFolder1View(parent, document, "CTemplateFolderView")
    {
    }

protected:
    bool HasTemplates() const override { return false; }
};

class CTemplateFolderRootView : public CTagView {
public:
    CTemplateFolderRootView(wxWindow* parent, configdoc::COPCDocument& document)
        : CTagView(parent, document, "CTemplateFolderRootView")
    {
    }

protected:
    void CreateControls() override;
    void ExchangeColumns(CDBExchange& dx) override;
    void DoDataExchange(CFormDataExchange& dx) override;

private:
    std::string m_name, m_description;
};

} // namespace configapp
