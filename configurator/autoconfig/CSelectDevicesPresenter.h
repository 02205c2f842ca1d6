// What the "Select Devices" dialog does, without its window: one row per
// station (name, address, unit, "Entered" or "Discovered", checked when its
// address is in the checked list), adding a station by the address the
// "Add Device" dialog gives, removing an entered one, and the test on OK
// that no name is checked twice. The view reports its check marks with
// SetChecked; the marks are collected into the checked list before the rows
// are rebuilt, so they survive Add and Remove. The station list and the
// checked list are the command's, edited in place. Messages go to the
// configurator's user interface. User-interface thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "configurator/autoconfig/IAutoConfigDialogs.h"

namespace configauto {

struct CSelectDevicesRow {
    std::string name;
    std::string ipAddress;
    std::string unitId;
    std::string mode;
    bool checked = false;
};

class CSelectDevicesPresenter {
public:
    // Asks for an address; false when the user cancelled.
    using AskAddress = std::function<bool(std::string& address)>;

    CSelectDevicesPresenter(CStationList& list, std::vector<std::string>& checked, CDiscoverySettings settings);

    const std::vector<CSelectDevicesRow>& Rows() const { return m_rows; }
    void SetChecked(std::size_t row, bool checked);
    void Select(std::optional<std::size_t> row) { m_selected = row; }

    // "Add...": a station for the address asked, named by its controller.
    void Add(const AskAddress& askAddress);
    // "Remove": the selected row's station, when it was entered by hand.
    void Remove();
    // OK: true when the dialog may close.
    bool Ok();

private:
    void FillList();
    void CollectChecked();

    CStationList& m_list;
    std::vector<std::string>& m_checked;
    CDiscoverySettings m_settings;
    std::vector<CSelectDevicesRow> m_rows;
    std::optional<std::size_t> m_selected;
};

} // namespace configauto
