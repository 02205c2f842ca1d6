// modbus_sim [port]: serves a simulated Modbus/TCP device on 127.0.0.1 until
// its standard input ends; prints the port it listens on.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "CModbusSimulator.h"

int main(int argc, char** argv)
{
    const auto port = static_cast<std::uint16_t>(argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0);
    modbussim::CModbusSimulator simulator(port);
    std::printf("%u\n", simulator.Port());
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
    }
    std::printf("%zu requests\n", simulator.RequestCount());
    return 0;
}
