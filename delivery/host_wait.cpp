// The spool's memory of hosts that did not answer (see host_wait.h).
#include "delivery/host_wait.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <sstream>

#include "common/config.h"
#include "common/log.h"
#include "platform/event.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"

namespace korvo {

namespace {

constexpr int kLineRead = 320;  // a host name, two numbers and the line end

struct Wait {
    std::int64_t until = 0;
    std::int64_t seconds = 0;
};

std::string wait_path() {
    return mail_config.spool_dir + "\\" + kHostWaitFile;
}

// Every host's last line.
std::map<std::string, Wait> read_waits() {
    // A later line of the same host overwrites the earlier one here, which is how the last line
    // holds. A file that cannot be opened reads as no waits at all.
    std::map<std::string, Wait> waits;
    auto file = plat::File::open(wait_path(), "r");
    if (!file) return waits;
    std::string line;
    while (file->gets(line, kLineRead)) {
        std::istringstream fields(line);
        std::string host;
        Wait w;
        // A line short of a field is skipped. Keys are in lower case, so every lookup in the map
        // must lower its host name too.
        if (fields >> host >> w.until >> w.seconds) waits[plat::ascii_lower(host)] = w;
    }
    return waits;
}

std::string line_of(const std::string& host, const Wait& w) {
    return plat::ascii_lower(host) + " " + std::to_string(w.until) + " " +
           std::to_string(w.seconds) + "\n";
}

// Writes the waits that still run under another name, then over the file.
void compact(const std::map<std::string, Wait>& waits, std::int64_t now) {
    std::string text;
    // An ended wait is dropped together with its length, so a host that times out after a rewrite
    // starts again at kFirstHostWait.
    for (const auto& [host, w] : waits)
        if (w.until > now) text += line_of(host, w);
    const std::string fresh = wait_path() + "." + std::to_string(plat::owner_number());
    auto file = plat::File::open(fresh, "w");
    // Only a copy written and closed in full replaces the file; after a failure the old file stays
    // as it was.
    if (file && file->write(text) && file->close())
        plat::rename_file(fresh, wait_path());
    else
        plat::remove_file(fresh);
}

void append(const std::string& host, const Wait& w) {
    // The 48 characters spare room for two numbers of up to 20 characters, two spaces and the line
    // end, so a line fits one read. A blank inside the name would shift the fields. Such a host
    // gets no wait.
    if (host.empty() || host.size() + 48 > static_cast<std::size_t>(kLineRead) ||
        host.find_first_of(" \t\r\n") != std::string::npos)
        return;
    auto file = plat::File::open(wait_path(), "a");
    if (!file || !file->write(line_of(host, w)) || !file->close()) {
        log_line(plat::main_window(), "[E] failed to write %s", wait_path().c_str());
        return;
    }
    const auto size = plat::file_size(wait_path());
    if (size && *size > kHostWaitCompact) compact(read_waits(), std::time(nullptr));
}

}  // namespace

std::int64_t host_wait_left(const std::string& host) {
    const auto waits = read_waits();
    const auto it = waits.find(plat::ascii_lower(host));
    if (it == waits.end()) return 0;
    return std::max<std::int64_t>(0, it->second.until - std::time(nullptr));
}

void host_timed_out(const std::string& host) {
    const std::int64_t now = std::time(nullptr);
    const auto waits = read_waits();
    const auto it = waits.find(plat::ascii_lower(host));
    // A host with no line, or whose last line was reset to zeros, gets this first wait. For
    // example, a timeout at 1000 waits until 1300; another at 1500 comes 200 seconds after that
    // end, less than 300, and waits 600; one at 1700 would start at 300 again.
    Wait w{0, kFirstHostWait};
    // Timed out again within a wait's length after the last one ended: it waits longer.
    if (it != waits.end() && it->second.seconds > 0 && now - it->second.until < it->second.seconds)
        w.seconds = std::min(it->second.seconds * 2, kLongestHostWait);
    w.until = now + w.seconds;
    append(host, w);
    log_line(plat::main_window(), "%s did not answer: not tried again for %lld seconds",
             host.c_str(), static_cast<long long>(w.seconds));
}

void host_answered(const std::string& host) {
    const auto waits = read_waits();
    const auto it = waits.find(plat::ascii_lower(host));
    // Zeros cancel both the wait and its doubling. They are appended only when there is something
    // to cancel, so hosts that answer normally do not grow the file.
    if (it != waits.end() && it->second.seconds != 0) append(host, Wait{});
}

}  // namespace korvo
