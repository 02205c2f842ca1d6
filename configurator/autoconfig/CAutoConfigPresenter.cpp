/*
 * Puts a save-file dialog in front of the user and stores the chosen path; cancelling keeps the
 * old name.
 */
#include "configurator/autoconfig/CAutoConfigPresenter.h"

#include "configurator/uiseam/IConfigUI.h"

namespace configauto {

bool CAutoConfigPresenter::Browse()
{
    std::string path;
    if (!configuiseam::GetConfigUI().SaveFileDialog(path, "Select CSV file", "csv", {{"CSV Files (.csv)", "csv"}}))
        return false;
    m_data.fileName = path;
    return true;
}

} // namespace configauto
