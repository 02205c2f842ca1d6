/*
 * Ties a pane's registration as a document observer to its lifetime and creates panes by view
 * class name. CViewClasses::Create runs the factory registered for the name and otherwise falls
 * back to a pane that shows just that name.
 */
#include "configurator/app/common/CPaneView.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

namespace configapp {

CPaneView::CPaneView(wxWindow* parent, configdoc::COPCDocument& document, std::string viewClass)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_SUNKEN | wxWANTS_CHARS),
      m_document(document), m_viewClass(std::move(viewClass))
{
    m_document.AddView(this);
}

CPaneView::~CPaneView()
{
    m_document.RemoveView(this);
}

CPaneView* CViewClasses::Create(const std::string& viewClass, wxWindow* parent, configdoc::COPCDocument& document) const
{
    if (auto found = m_factories.find(viewClass); found != m_factories.end()) return found->second(parent, document);
    return new CStandInView(parent, document, viewClass, false);
}

CStandInView::CStandInView(wxWindow* parent, configdoc::COPCDocument& document, const std::string& viewClass,
                           bool isList)
    : CPaneView(parent, document, viewClass), m_isList(isList)
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddStretchSpacer();
    sizer->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8(viewClass)), 0, wxALIGN_CENTER);
    sizer->AddStretchSpacer();
    SetSizer(sizer);
}

} // namespace configapp
