// modbus_sim [--changing | --counting | --long-run] [--answer-id ID]
// [--pad BYTES] [port]: serves a simulated Modbus/TCP device on 127.0.0.1
// until its standard input ends; prints the port it listens on, and for each
// line "count" it reads the requests and the registers read so far. With
// --changing a few values move every 250 ms: holding register 1 counts up,
// holding register 2 climbs by 3 below 100 and starts again, coil 1 toggles
// every second. With --counting every holding register read counts up after
// each answer. --counting and --long-run keep no request frames, only their
// count. --answer-id answers every request under another transaction id than
// its own: "next" (its own + 1), "previous" (the one of the request before)
// or a number (0 to 65535). --pad sends that many zero bytes after each
// answer. Anything else is refused.
#include <chrono>
#include <cerrno>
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

// A number from 0 to 65535, or nothing.
std::optional<std::uint16_t> ParseWord(const char* text)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value > 0xFFFF || text[0] == '-') return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

int Refuse(const std::string& why)
{
    std::fprintf(stderr,
                 "modbus_sim: %s\nusage: modbus_sim [--changing | --counting | --long-run] [--answer-id "
                 "next|previous|ID] [--pad BYTES] [port]\n",
                 why.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    bool changing = false, counting = false, longRun = false;
    modbussim::FaultSettings answers;
    std::optional<std::uint16_t> port;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (option == "--changing") {
            changing = true;
        } else if (option == "--counting") {
            counting = true;
        } else if (option == "--long-run") {
            longRun = true;
        } else if (option == "--answer-id" && value != nullptr) {
            ++i;
            if (std::strcmp(value, "next") == 0) {
                answers.ids = modbussim::AnswerIds::Next;
            } else if (std::strcmp(value, "previous") == 0) {
                answers.ids = modbussim::AnswerIds::Previous;
            } else if (const auto id = ParseWord(value)) {
                answers.ids = modbussim::AnswerIds::Fixed;
                answers.answerId = *id;
            } else {
                return Refuse("--answer-id takes next, previous or a number from 0 to 65535, not '" +
                              std::string(value) + "'");
            }
        } else if (option == "--pad" && value != nullptr) {
            ++i;
            const auto bytes = ParseWord(value);
            if (!bytes || *bytes == 0 || *bytes > 1024)
                return Refuse("--pad takes a number of bytes from 1 to 1024, not '" + std::string(value) + "'");
            answers.fault = modbussim::Fault::PaddedAnswer;
            answers.padBytes = *bytes;
        } else if (option == "--answer-id" || option == "--pad") {
            return Refuse(option + " needs a value");
        } else if (!option.empty() && option[0] == '-') {
            return Refuse("unknown option '" + option + "'");
        } else if (port || !(port = ParseWord(option.c_str()))) {
            return Refuse("unexpected argument '" + option + "' (one port from 0 to 65535)");
        }
    }
    if (int(changing) + int(counting) + int(longRun) > 1)
        return Refuse("--changing, --counting and --long-run exclude each other");
    longRun = longRun || counting;
    modbussim::CModbusSimulator simulator(port.value_or(0));
    simulator.SetFault(answers);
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
