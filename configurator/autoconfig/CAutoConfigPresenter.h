// What the "Auto Configuration" dialog does, without its window: the four
// values and whether the file controls are enabled (only with auto export),
// and the file chosen with "Browse...". User-interface thread only.
#pragma once

#include "configurator/autoconfig/IAutoConfigDialogs.h"

namespace configauto {

class CAutoConfigPresenter {
public:
    explicit CAutoConfigPresenter(CAutoConfigDlgData data) : m_data(std::move(data)) {}

    const CAutoConfigDlgData& Data() const { return m_data; }
    CAutoConfigDlgData& Data() { return m_data; }
    // "File name:", its edit box and "Browse..." follow the export check box.
    bool FileControlsEnabled() const { return m_data.autoExport; }
    // Asks for a CSV file to save; on OK it becomes the file name. True
    // when the file name changed.
    bool Browse();

private:
    CAutoConfigDlgData m_data;
};

} // namespace configauto
