/*
 * Keeps the list of observing views, passes changes on to them and derives the title from the
 * path.
 */
#include "configurator/document/CDocumentBase.h"

#include <algorithm>

#include "configurator/uiseam/ConfigStrings.h"

namespace configdoc {

CDocumentBase::CDocumentBase() : m_title(configuiseam::LoadConfigString(61443)) {}

void CDocumentBase::AddView(IDocumentView* view)
{
    if (view && std::find(m_views.begin(), m_views.end(), view) == m_views.end()) m_views.push_back(view);
}

void CDocumentBase::RemoveView(IDocumentView* view)
{
    std::erase(m_views, view);
}

void CDocumentBase::UpdateAllViews(IDocumentView* sender, EUpdateHint hint, configdb::CTagItem* item,
                                   const CDAColVisChanged* column)
{
    // The loop runs over a copy because OnUpdate may change m_views; the search skips views
    // removed meanwhile, and views added wait for the next update.
    const std::vector<IDocumentView*> views = m_views;
    for (IDocumentView* view : views)
        if (view != sender && std::find(m_views.begin(), m_views.end(), view) != m_views.end())
            view->OnUpdate(sender, hint, item, column);
}

void CDocumentBase::SetPathName(const std::string& path)
{
    m_pathName = path;
    // Either separator counts, so a/b\c.cfg gives the title c.cfg.
    const size_t slash = path.find_last_of("/\\");
    m_title = slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace configdoc
