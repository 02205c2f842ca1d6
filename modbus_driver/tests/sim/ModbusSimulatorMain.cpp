// modbus_sim [--changing | --counting | --long-run] [port]: serves a
// simulated Modbus/TCP device on 127.0.0.1 until its standard input ends;
// prints the port it listens on, and for each line "count" it reads the
// requests and the registers read so far. With --changing a few values move
// every 250 ms: holding register 1 counts up, holding register 2 climbs by 3
// below 100 and starts again, coil 1 toggles every second. With --counting
// every holding register read counts up after each answer. --counting and
// --long-run keep no request frames, only their count.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "CModbusSimulator.h"

namespace {

// Moves the values until stopped; stops and joins its thread when destroyed.
class CChangingValues {
public:
    explicit CChangingValues(modbussim::CModbusSimulator& simulator)
        : m_thread([this, &simulator](std::stop_token stop) { Run(simulator, stop); })
    {
    }

private:
    void Run(modbussim::CModbusSimulator& simulator, std::stop_token stop)
    {
        for (unsigned tick = 0;; ++tick) {
            simulator.SetHoldingRegister(0, std::uint16_t(tick));
            simulator.SetHoldingRegister(1, std::uint16_t(tick * 3 % 100));
            simulator.SetCoil(0, tick / 4 % 2 == 1);
            std::unique_lock lock(m_lock);
            m_wake.wait_for(lock, stop, std::chrono::milliseconds(250), [] { return false; });
            if (stop.stop_requested()) return;
        }
    }

    std::mutex m_lock;
    std::condition_variable_any m_wake;
    std::jthread m_thread;
};

} // namespace

int main(int argc, char** argv)
{
    int next = 1;
    const bool changing = argc > next && std::strcmp(argv[next], "--changing") == 0;
    if (changing) ++next;
    const bool counting = !changing && argc > next && std::strcmp(argv[next], "--counting") == 0;
    const bool longRun = counting || (!changing && argc > next && std::strcmp(argv[next], "--long-run") == 0);
    if (longRun) ++next;
    const auto port = static_cast<std::uint16_t>(argc > next ? std::strtoul(argv[next], nullptr, 10) : 0);
    modbussim::CModbusSimulator simulator(port);
    simulator.SetCountingReads(counting);
    simulator.SetKeepFrames(!longRun);
    std::printf("%u\n", simulator.Port());
    std::fflush(stdout);
    {
        std::optional<CChangingValues> values;
        if (changing) values.emplace(simulator);
        for (std::string line; std::getline(std::cin, line);) {
            if (line == "count") {
                std::printf("%zu %llu\n", simulator.RequestCount(),
                            static_cast<unsigned long long>(simulator.RegistersRead()));
                std::fflush(stdout);
            }
        }
    }
    std::printf("%zu requests\n", simulator.RequestCount());
    return 0;
}
