// The text of -f and -i read from a stream (see assembly.h): copied once, in blocks, into a
// temporary file. Failures are results; the temporary file is removed again on a failure.
#include <string>

#include "client/assembly.h"
#include "platform/file.h"
#include "platform/files.h"

namespace korvo::client {
namespace {

constexpr const char* kStandardInputName = "-";
constexpr const char* kStandardInputPath = "/dev/stdin";
constexpr int kCopyBlock = 64 * 1024;

}  // namespace

bool take_streamed_text(std::string& path) {
    const bool standard_input = path == kStandardInputName;
    if (!standard_input && !plat::is_stream(path)) return true;
    auto in = plat::File::open(standard_input ? kStandardInputPath : path, "rb");
    if (!in) return false;
    const std::string temp = plat::temp_file_name(kTempPrefix);
    auto out = plat::File::open(temp, "wb");
    if (!out) return false;
    std::string block(kCopyBlock, '\0');
    bool ok = true;
    for (int got; ok && (got = in->read(block.data(), kCopyBlock)) > 0;)
        ok = out->write(std::string_view(block.data(), static_cast<std::size_t>(got)));
    ok = !in->error() && ok;
    ok = out->close() && ok;
    if (!ok) {
        plat::remove_file(temp);
        return false;
    }
    path = temp;
    return true;
}

}  // namespace korvo::client
