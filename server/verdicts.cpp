// The checks of mail from outside (see verdicts.h).
#include "server/verdicts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "common/host.h"
#include "common/net.h"
#include "delivery/auth_results.h"
#include "delivery/dns_answers.h"
#include "platform/file.h"
#include "platform/winsock.h"
#include "server/relay.h"

namespace korvo::server {

namespace {

constexpr std::size_t kReadChunk = 65536;
// The longest a message's lookups may take together; what is asked after that is temperror.
constexpr std::chrono::seconds kCheckTimeLimit{30};

// The address of a MAIL FROM text ("<a@b> SIZE=10"): what is inside the angle brackets.
std::string sender_address(const std::string& text) {
    const auto open = text.find('<');
    const auto close = text.find('>', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || close == std::string::npos) return {};
    std::string address = text.substr(open + 1, close - open - 1);
    // A source route ("@a,@b:user@host") names the sender after its colon.
    if (!address.empty() && address[0] == '@') {
        const auto colon = address.find(':');
        address = colon == std::string::npos ? std::string() : address.substr(colon + 1);
    }
    return address;
}

bool read_all(int fd, std::string& text) {
    text.clear();
    std::string chunk(kReadChunk, '\0');
    for (;;) {
        const ssize_t n = ::pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

// Writes text[from...] at its place in the file.
bool write_from(int fd, std::string_view text, std::size_t from) {
    std::size_t done = from;
    while (done < text.size()) {
        const ssize_t n =
            ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool mail_is_checked(const SmtpSession& s) {
    if (!s.ext.auth_user.empty() || peer_is_loopback(s.peer)) return false;
    // A client on an IPv4-mapped IPv6 address is judged as the IPv4 address it is.
    ws::SockAddrIn peer = s.peer;
    if (const auto v4 = ipv4_of(peer)) {
        peer.family = ws::AF_INET_;
        peer.addr = *v4;
    }
    return !peer_in_nets(peer, relay_nets);
}

std::string greeting_name(std::string_view line) {
    std::size_t at = std::min<std::size_t>(4, line.size());
    while (at < line.size() && line[at] == ' ')
        ++at;
    const std::size_t end = std::min(line.find(' ', at), line.size());
    return std::string(line.substr(at, end - at));
}

void check_message(int slot, std::function<void(const VerdictOutcome&)> done) {
    SmtpSession& s = server_state.session_table[slot];
    ReceivedMail mail;
    mail.authserv_id = local_host_name;
    mail.client = s.peer;
    mail.helo = s.helo;
    mail.sender = sender_address(s.sender);
    const bool refuse = server_settings.dmarc_reject;
    // Read and written through descriptions of the worker's own, so that nothing the loop
    // does with the body's descriptor meanwhile (a server that stops) can meet them; the
    // commit's fsync of the body's descriptor writes the file, whoever changed it.
    const int read_fd = s.pair.body->open_again();
    const int fd = ::open(plat::descriptor_path(s.pair.body->fd()).c_str(), O_WRONLY | O_CLOEXEC);
    auto outcome = std::make_shared<VerdictOutcome>();
    ws::async_lookups(
        [mail, refuse, read_fd, fd, outcome](const ws::NameQueries& queries) {
            std::string text;
            struct Closer {
                int fd;
                ~Closer() {
                    if (fd >= 0) ::close(fd);
                }
            } read_closer{read_fd}, write_closer{fd};
            if (read_fd < 0 || fd < 0 || !read_all(read_fd, text)) {
                outcome->ok = false;
                return;
            }
            const DnsLookups dns = until_deadline(
                dns_lookups_of(queries), std::chrono::steady_clock::now() + kCheckTimeLimit);
            const MailVerdict v =
                check_mail(dns, mail, text, static_cast<long long>(std::time(nullptr)));
            if (refuse && v.reject()) {
                outcome->refused = true;
                outcome->refused_domain = v.from_domain;
                return;
            }
            // Everything from the field on moves down by its length (less the fields
            // that were dropped); a text grown shorter is cut to its new end.
            std::size_t at = 0;
            const std::string rewritten = stored_with_field(text, v, mail.authserv_id, at);
            outcome->ok = write_from(fd, rewritten, at) &&
                          (rewritten.size() >= text.size() ||
                           ::ftruncate(fd, static_cast<off_t>(rewritten.size())) == 0);
        },
        [outcome, done] { done(*outcome); });
}

}  // namespace korvo::server
