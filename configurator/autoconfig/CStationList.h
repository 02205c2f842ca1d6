// The stations of an Auto Config run: one record per controller with its
// name, address, unit and loop table, and their list in insertion order
// (discovered stations, then those entered by hand, then those added while
// selecting). Plain values; the user-interface thread owns them.
#pragma once

#include <array>
#include <cstddef>
#include <list>
#include <string>
#include <utility>

#include "platform/win/WinTypes.h"

namespace configauto {

class CStationInfo {
public:
    enum : LONG { kModeDiscovered = 0, kModeManual = 1 };
    static constexpr std::size_t kLoopSlots = 26; // loops 1 to 25; slot 0 holds none

    CStationInfo() = default;
    CStationInfo(std::string name, std::string ipAddress, WORD unitId, LONG mode)
        : m_name(std::move(name)), m_ipAddress(std::move(ipAddress)), m_unitId(unitId), m_mode(mode)
    {
    }
    CStationInfo(const CStationInfo&) = default;
    CStationInfo& operator=(const CStationInfo&) = default;
    virtual ~CStationInfo() = default;

    std::string m_name;
    std::string m_ipAddress; // dotted decimal
    WORD m_unitId = 0;
    LONG m_mode = kModeDiscovered;
    std::array<LONG, kLoopSlots> m_loopType{};
    std::array<std::string, kLoopSlots> m_loopTag{}; // empty: loop not configured
};

class CStationList {
public:
    using iterator = std::list<CStationInfo>::iterator;
    using const_iterator = std::list<CStationInfo>::const_iterator;

    void AddTail(CStationInfo station) { m_stations.push_back(std::move(station)); }
    void RemoveAll() { m_stations.clear(); }
    template <class Predicate> void RemoveIf(Predicate predicate) { m_stations.remove_if(predicate); }
    std::size_t GetCount() const { return m_stations.size(); }
    bool IsEmpty() const { return m_stations.empty(); }
    iterator begin() { return m_stations.begin(); }
    iterator end() { return m_stations.end(); }
    const_iterator begin() const { return m_stations.begin(); }
    const_iterator end() const { return m_stations.end(); }

private:
    std::list<CStationInfo> m_stations;
};

} // namespace configauto
