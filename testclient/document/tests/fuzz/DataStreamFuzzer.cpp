// libFuzzer target: "OPCSTMFORMATDATATIME" blocks as a server hands them to
// the test client. Whatever the bytes, reading stays inside the block and
// every value read has a text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "testclient/document/DataStreamReader.h"
#include "testclient/document/ValueText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A block of exactly the input's size, so a read past it is caught.
    auto block = std::make_unique<BYTE[]>(size);
    if (size != 0) std::memcpy(block.get(), data, size);
    for (const auto& item : testclient::ReadDataTimeStream(block.get(), size))
        (void)testclient::FormatValueText(item.value, item.wQuality);
    return 0;
}
