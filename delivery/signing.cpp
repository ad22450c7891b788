// The DKIM signature of a spool body as the peer will receive it: the body file made into the
// text the SMTP client sends (data_text.h), without its doubled dots. The signer is made from the
// settings on first use and kept for the process; a key that cannot be used is logged once and the
// mail goes unsigned (never held back). Loop thread only.
#include "delivery/signing.h"

#include <ctime>
#include <optional>
#include <string>

#include "common/host.h"
#include "common/log.h"
#include "delivery/data_text.h"
#include "delivery/dkim.h"
#include "platform/event.h"
#include "platform/file.h"
#include "platform/text.h"

namespace korvo {

namespace {

constexpr std::size_t kReadBlock = 64 * 1024;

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
    auto body = plat::File::open(body_path, "rb");
    if (!body) return std::nullopt;
    DataText text(false);
    std::string block(kReadBlock, '\0');
    for (int got; (got = body->read(block.data(), static_cast<int>(block.size()))) > 0;)
        text.add(std::string_view(block.data(), static_cast<std::size_t>(got)));
    if (body->error()) return std::nullopt;
    text.finish();
    return std::move(text.text());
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
