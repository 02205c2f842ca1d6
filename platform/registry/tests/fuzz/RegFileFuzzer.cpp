// libFuzzer target: a .reg file given to reg import. The input is the
// file's bytes (UTF-8, or UTF-16LE with its byte-order mark). Parsing reads
// the whole file before anything is applied: it yields changes or refuses
// the file with the line of the fault, and nothing else.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/registry/reg/RegFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        regtool::ParseRegFile(bytes, "fuzz.reg");
    } catch (const regtool::CToolError&) {
    }
    return 0;
}
