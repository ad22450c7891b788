// The DKIM signature of a spool body as the peer will receive it: the body file read in text
// mode, each line cut into the pieces the SMTP client sends (kSmtpTextLine characters), CR LF
// after each. The signer is made from the settings on first use and kept for the process; a
// key that cannot be used is logged once and the mail goes unsigned (never held back).
// Loop thread only.
#include "delivery/signing.h"

#include <ctime>
#include <optional>
#include <string>

#include "common/host.h"
#include "common/log.h"
#include "delivery/dkim.h"
#include "delivery/smtp_client.h"
#include "platform/event.h"
#include "platform/file.h"
#include "platform/text.h"

namespace korvo {

namespace {

constexpr int kReadPiece = 4096;

struct SignerState {
    bool loaded = false;
    std::optional<DkimSigner> signer;
};
SignerState state;

const DkimSigner* signer() {
    if (!state.loaded) {
        state.loaded = true;
        std::string error;
        state.signer = dkim_signer_from_settings(local_host_name, error);
        if (!error.empty())
            log_line(plat::main_window(), "[E] %s: mail goes unsigned", error.c_str());
    }
    return state.signer ? &*state.signer : nullptr;
}

// The message's text as the peer stores it, or nothing when the file cannot be read.
std::optional<std::string> received_text(const std::string& body_path) {
    auto body = plat::File::open(body_path, "r");
    if (!body) return std::nullopt;
    std::string text;
    std::string line;
    std::string piece;
    auto add_line = [&text](std::string_view whole) {
        do {
            const std::string_view part = whole.substr(0, kSmtpTextLine);
            text += part;
            text += "\r\n";
            whole.remove_prefix(part.size());
        } while (!whole.empty());
    };
    while (body->gets(piece, kReadPiece)) {
        line += piece;
        if (line.back() != '\n') continue;
        line.pop_back();
        add_line(line);
        line.clear();
    }
    if (!line.empty()) add_line(line);
    if (body->error()) return std::nullopt;
    return text;
}

}  // namespace

std::vector<std::string> dkim_signature_lines(const std::string& body_path) {
    const DkimSigner* current = signer();
    if (!current) return {};
    const std::optional<std::string> text = received_text(body_path);
    if (!text) return {};
    std::vector<DkimField> fields;
    std::string body;
    dkim_split_message(*text, fields, body);
    std::string from_domain;
    for (const DkimField& field : fields)
        if (plat::equal_nocase(field.name, "From")) from_domain = dkim_from_domain(field.value);
    if (!dkim_domain_covers(current->domain, from_domain)) {
        log_line(plat::main_window(), "[x] not signed: From domain %s is not %s",
                 from_domain.empty() ? "(none)" : from_domain.c_str(), current->domain.c_str());
        return {};
    }
    std::string error;
    const std::string field =
        dkim_sign(*current, *text, static_cast<long long>(std::time(nullptr)), error);
    if (field.empty()) {
        log_line(plat::main_window(), "[E] DKIM signing failed: %s", error.c_str());
        return {};
    }
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at <= field.size()) {
        const auto end = field.find("\r\n", at);
        lines.push_back(field.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 2;
    }
    return lines;
}

void dkim_forget_signer() {
    state = SignerState{};
}

}  // namespace korvo
