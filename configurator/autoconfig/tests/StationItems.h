// The "AutoConfig" items of a station, served by the fake DA server of the
// station read's tests.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "platform/opc/testsupport/CFakeDaServer.h"

namespace autoconfigtest {

using CFakeStationServerRegistration = opctest::CFakeDaRegistration;

// Every "AutoConfig" item of the station known to the fake: no loop (type
// 0, empty tag) unless given as (loop, type, tag).
inline void ServeStation(opctest::CFakeDaState& state, const std::string& station,
                         const std::vector<std::tuple<int, int, std::string>>& loops = {})
{
    auto id = [&](const std::string& item) {
        std::u16string text;
        for (char c : station + ".AutoConfig." + item) text += char16_t(c);
        return text;
    };
    auto loopName = [](const char* kind, int loop) {
        return std::string("L") + char('0' + loop / 10) + char('0' + loop % 10) + kind;
    };
    std::scoped_lock guard(state.lock);
    for (int loop = 1; loop <= 25; ++loop) {
        state.values[id(loopName("T", loop))].value = CComVariant(LONG(0));
        state.values[id(loopName("TAG", loop))].value = CComVariant(u"");
    }
    state.values[id("STAG")].value = CComVariant(u"STATION");
    for (const auto& [loop, type, tag] : loops) {
        state.values[id(loopName("T", loop))].value = CComVariant(LONG(type));
        state.values[id(loopName("TAG", loop))].value = CComVariant(std::u16string(tag.begin(), tag.end()).c_str());
    }
}

} // namespace autoconfigtest
