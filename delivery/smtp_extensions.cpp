// EHLO, STARTTLS and AUTH of the client session (see smtp_extensions.h). Opportunistic TLS
// goes on when the certificate does not verify (logged) and without TLS when STARTTLS is
// refused; the gateway with GATETLS set must give both. Credentials go only to the gateway
// and only inside TLS; the log shows "****" in their place.
#include "delivery/smtp_extensions.h"

#include <map>

#include "common/base64.h"
#include "common/config.h"
#include "common/host.h"
#include "common/log.h"
#include "common/secret.h"
#include "common/tls.h"
#include "delivery/smtp_client.h"
#include "delivery/tls_policy.h"
#include "platform/event.h"
#include "platform/text.h"

namespace korvo {

namespace {

constexpr int kGateUserReadSize = 128;
constexpr int kGatePassFileReadSize = kCurrentDirLimit + 1;
constexpr const char* kMasked = "****";
constexpr const char* kTlsSeenWaits = "[E] %s takes mail over TLS only: its mail waits";

plat::HWND window() {
    return plat::main_window();
}

// The offer of each connection's peer, by socket (a new connection's EHLO replaces it).
std::map<ws::SOCKET, PeerExtensions> offers;

// EHLO, then HELO after a 5xx; the extensions offered (none after HELO).
int hello(ws::SOCKET s, PeerExtensions& offered) {
    smtp_command(s, "EHLO %s", local_host_name.c_str());
    const int answer = smtp_reply(s);
    if (answer == '2') {
        offered = parse_ehlo(smtp_reply_lines());
        offers[s] = offered;
        return 0;
    }
    offers[s] = PeerExtensions{};
    if (answer != '5') return kResultHelo;
    offered = PeerExtensions{};
    smtp_command(s, "HELO %s", local_host_name.c_str());
    return smtp_reply(s) == '2' ? 0 : kResultHelo;
}

// Returns 0 once the peer answers "2", otherwise kResultAuth after a log line. The checks for TLS
// and for a usable mechanism come before the password file is read, so the password is not loaded
// when it could not be sent.
int authenticate(ws::SOCKET s, const std::string& peer, const GatewayLogin& login,
                 const PeerExtensions& offered) {
    if (!tls_active(s)) {
        log_line(window(), "[E] AUTH with %s: not sent without TLS", peer.c_str());
        return kResultAuth;
    }
    if (!offered.auth_plain && !offered.auth_login) {
        log_line(window(), "[E] AUTH with %s: neither PLAIN nor LOGIN offered", peer.c_str());
        return kResultAuth;
    }
    std::string why;
    const std::optional<std::string> password = read_secret_file(login.password_file, why);
    if (!password) {
        log_line(window(), "[E] AUTH with %s: password file %s %s", peer.c_str(),
                 login.password_file.c_str(), why.c_str());
        return kResultAuth;
    }
    int answer = 0;
    // PLAIN wins when both are offered. The check above guarantees that LOGIN is there in the
    // other branch.
    if (offered.auth_plain) {
        // The token is an empty first field, the user and the password, split by zero bytes: user
        // "bob" with password "pw" gives 1 + 3 + 1 + 2 = 7 bytes before encoding. The leading zero
        // is built by count because a "\0" literal would convert to an empty string.
        const std::string token =
            base64_encode(std::string(1, '\0') + login.user + '\0' + *password);
        smtp_secret_command(s, "AUTH PLAIN " + token, std::string("AUTH PLAIN ") + kMasked);
        answer = smtp_reply(s);
    } else {
        smtp_command(s, "AUTH LOGIN");
        answer = smtp_reply(s);
        // Each "3" asks for the next item, user first and then password. Any other answer skips
        // what is left and is judged by the common check below.
        if (answer == '3') {
            smtp_secret_command(s, base64_encode(login.user), kMasked);
            answer = smtp_reply(s);
        }
        if (answer == '3') {
            smtp_secret_command(s, base64_encode(*password), kMasked);
            answer = smtp_reply(s);
        }
    }
    if (answer != '2') {
        log_line(window(), "[E] AUTH with %s refused for %s", peer.c_str(), login.user.c_str());
        return kResultAuth;
    }
    return 0;
}

}  // namespace

PeerExtensions parse_ehlo(const std::vector<std::string>& lines) {
    PeerExtensions offered;
    // The first line names the server; each later one is a keyword and its parameters.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.size() < 4) continue;
        std::vector<std::string> words;
        std::size_t at = 4;
        while (at < line.size()) {
            const std::size_t end = line.find(' ', at);
            const std::string word = line.substr(at, end == std::string::npos ? end : end - at);
            if (!word.empty()) words.push_back(word);
            if (end == std::string::npos) break;
            at = end + 1;
        }
        if (words.empty()) continue;
        if (plat::equal_nocase(words[0], "STARTTLS")) offered.starttls = true;
        if (plat::equal_nocase(words[0], "8BITMIME")) offered.eight_bit_mime = true;
        if (plat::equal_nocase(words[0], "SMTPUTF8")) offered.smtputf8 = true;
        if (plat::equal_nocase(words[0], "DSN")) offered.dsn = true;
        if (plat::equal_nocase(words[0], "AUTH")) {
            for (std::size_t w = 1; w < words.size(); ++w) {
                if (plat::equal_nocase(words[w], "PLAIN")) offered.auth_plain = true;
                if (plat::equal_nocase(words[w], "LOGIN")) offered.auth_login = true;
            }
        }
    }
    return offered;
}

PeerExtensions peer_offer(ws::SOCKET s) {
    const auto it = offers.find(s);
    return it == offers.end() ? PeerExtensions{} : it->second;
}

GatewayLogin read_gateway_login() {
    GatewayLogin login;
    // Any non-zero GATETLS counts as required.
    login.tls_required = ini_int("_SMTP", "GATETLS", 0) != 0;
    login.user = ini_string("_SMTP", "GATEUSER", "", kGateUserReadSize);
    login.password_file = ini_string("_SMTP", "GATEPASSFILE", "", kGatePassFileReadSize);
    return login;
}

int smtp_open_session(ws::SOCKET s, const std::string& peer, const std::string& domain, int route,
                      bool use_tls, bool& retry_in_clear) {
    retry_in_clear = false;
    const bool gateway = route == 1;
    const GatewayLogin login = gateway ? read_gateway_login() : GatewayLogin{};
    // A domain once seen with verified TLS is never sent to in the clear again.
    const bool seen_with_tls = !gateway && tls_required_for(domain);
    const bool tls_required = login.tls_required || seen_with_tls;
    PeerExtensions offered;
    if (const int failed = hello(s, offered); failed != 0) return failed;
    if (!offered.starttls && tls_required) {
        log_line(window(), "[E] STARTTLS with %s: not offered", peer.c_str());
        if (seen_with_tls) log_line(window(), kTlsSeenWaits, domain.c_str());
        return kResultTls;
    }
    if (offered.starttls && (use_tls || seen_with_tls)) {
        smtp_command(s, "STARTTLS");
        if (smtp_reply(s) != '2') {
            if (tls_required) {
                log_line(window(), "[E] STARTTLS with %s refused", peer.c_str());
                if (seen_with_tls) log_line(window(), kTlsSeenWaits, domain.c_str());
                return kResultTls;
            }
            log_line(window(), "STARTTLS with %s refused: going on without TLS", peer.c_str());
        } else {
            if (!smtp_start_tls(s, peer, tls_required)) {
                retry_in_clear = !tls_required;
                if (seen_with_tls) log_line(window(), kTlsSeenWaits, domain.c_str());
                return kResultTls;
            }
            if (!gateway && !seen_with_tls && tls_verified(s)) remember_tls_domain(domain);
            // The session starts over inside TLS: what the peer offered before counts no more.
            if (const int failed = hello(s, offered); failed != 0) return failed;
        }
    }
    if (gateway && !login.user.empty()) return authenticate(s, peer, login, offered);
    return 0;
}

}  // namespace korvo
