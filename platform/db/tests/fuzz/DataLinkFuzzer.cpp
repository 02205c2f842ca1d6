// libFuzzer target: a data link file (".udl") as a user might hand one to
// the configurator or the runtime. The input is the file's bytes. A link
// that reads is written again (naming our provider) and reads back to the
// same data source.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/db/CDataLink.h"
#include "platform/testsupport/CTempDir.h"
#include "platform/win/WinString.h"

namespace {

// A folder of this process's own for the two files, removed at exit.
const std::string& Folder()
{
    static const test::CTempDir folder("velmora-udl");
    return folder.Path();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = Folder() + "/link.udl";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
        if (!out) std::abort();
    }
    db::CDataLink link;
    std::string error;
    if (FAILED(link.Read(win::Utf8ToUtf16(path), error))) return 0;

    const std::u16string copy = win::Utf8ToUtf16(Folder() + "/copy.udl");
    if (FAILED(db::CDataLink::Write(copy, link.dataSource))) return 0;
    db::CDataLink again;
    if (FAILED(again.Read(copy, error)) || again.dataSource != link.dataSource || again.provider != db::kProviderName)
        std::abort();
    return 0;
}
