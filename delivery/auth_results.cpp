// The checks of a received message and its Authentication-Results field (see auth_results.h).
#include "delivery/auth_results.h"

#include "delivery/dkim.h"
#include "platform/text.h"

namespace korvo {

namespace {

constexpr std::size_t kNameLimit = 253;  // a domain name's length at most

// A name fit to stand in the field as it is: letters, digits, "-", "_" and dots.
bool plain_name(std::string_view s) {
    if (s.empty() || s.size() > kNameLimit) return false;
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// A property "ptype.name=value" when the value may be written; a value that is not a plain
// token is quoted (only base64 characters reach here), one that is not safe is left out.
void property(std::string& out, const char* name, const std::string& value, bool base64 = false) {
    if (base64) {
        if (value.empty() || value.find_first_not_of(
                                 "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
                                 "=") != std::string::npos) {
            return;
        }
        const bool quote = value.find_first_of("/=") != std::string::npos;
        out += std::string(" ") + name + "=" + (quote ? "\"" + value + "\"" : value);
        return;
    }
    if (!plain_name(value)) return;
    out += std::string(" ") + name + "=" + value;
}

std::string domain_of(const std::string& address) {
    const auto at = address.rfind('@');
    return at == std::string::npos ? std::string() : plat::ascii_lower(address.substr(at + 1));
}

// The From domain, "" when the message has no From field or more than one.
std::string from_domain_of(std::string_view message) {
    std::vector<DkimField> fields;
    std::string body;
    dkim_split_message(message, fields, body);
    std::string domain;
    int froms = 0;
    for (const DkimField& f : fields) {
        if (!plat::equal_nocase(f.name, "From")) continue;
        ++froms;
        domain = dkim_from_domain(f.value);
    }
    return froms == 1 && plain_name(domain) ? domain : std::string();
}

// Where the header field starting at `at` ends (after its last line's end).
std::size_t field_end(std::string_view text, std::size_t at) {
    for (;;) {
        const auto lf = text.find('\n', at);
        if (lf == std::string_view::npos) return text.size();
        at = lf + 1;
        if (at >= text.size() || (text[at] != ' ' && text[at] != '\t')) return at;
    }
}

// Whether the field is an Authentication-Results field naming this authserv-id.
bool claims_to_be_ours(std::string_view field, const std::string& authserv_id) {
    constexpr std::string_view kName = "Authentication-Results:";
    if (field.size() < kName.size() || !plat::equal_nocase(field.substr(0, kName.size()), kName)) {
        return false;
    }
    std::string_view value = field.substr(kName.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t' ||
                              value.front() == '\r' || value.front() == '\n'))
        value.remove_prefix(1);
    const std::size_t end = std::min(value.find_first_of(" \t\r\n;("), value.size());
    return plat::equal_nocase(value.substr(0, end), authserv_id);
}

}  // namespace

std::string stored_with_field(std::string_view stored, const MailVerdict& verdict,
                              const std::string& authserv_id, std::size_t& at) {
    at = field_end(stored, 0);
    const auto lf = stored.find('\n');
    const bool crlf = lf != std::string_view::npos && lf > 0 && stored[lf - 1] == '\r';
    std::string out(stored.substr(0, at));
    for (char c : verdict.field) {
        if (c == '\n' && crlf) out += '\r';
        out += c;
    }
    std::size_t next = at;
    // The header's fields up to the empty line that ends it.
    while (next < stored.size() && stored[next] != '\n' && stored.substr(next, 2) != "\r\n") {
        const std::size_t end = field_end(stored, next);
        const std::string_view field = stored.substr(next, end - next);
        if (!claims_to_be_ours(field, authserv_id)) out += field;
        next = end;
    }
    out += stored.substr(next);
    return out;
}

MailVerdict check_mail(const DnsLookups& dns, const ReceivedMail& mail, std::string_view message,
                       long long now) {
    MailVerdict v;
    const std::string sender_domain = domain_of(mail.sender);
    const bool null_sender = mail.sender.empty();
    const std::string spf_domain = null_sender ? plat::ascii_lower(mail.helo) : sender_domain;
    v.spf = spf_check(dns, mail.client, spf_domain, mail.sender, mail.helo);
    v.dkim = dkim_verify(dns, message, now);
    v.from_domain = from_domain_of(message);
    v.dmarc = dmarc_evaluate(dns, v.from_domain, v.spf, null_sender ? std::string() : sender_domain,
                             v.dkim, mail.sample.value_or(dmarc_sample()));

    std::string& f = v.field;
    f = "Authentication-Results: " + mail.authserv_id + ";\n\tspf=" + spf_result_name(v.spf);
    if (null_sender) {
        property(f, "smtp.helo", spf_domain);
    } else {
        property(f, "smtp.mailfrom", sender_domain);
    }
    if (v.dkim.empty()) f += ";\n\tdkim=none";
    for (const DkimVerdict& d : v.dkim) {
        f += ";\n\tdkim=";
        f += dkim_result_name(d.result);
        if (!d.reason.empty()) f += " (" + d.reason + ")";
        property(f, "header.d", d.domain);
        property(f, "header.s", d.selector);
        property(f, "header.b", d.b_start, true);
    }
    f += ";\n\tdmarc=";
    f += dmarc_result_name(v.dmarc.result);
    if (v.dmarc.result == DmarcResult::pass || v.dmarc.result == DmarcResult::fail) {
        f += std::string(" (p=") + dmarc_policy_name(v.dmarc.policy);
        // A failure that pct= left out of the policy's share says what applied instead.
        if (v.dmarc.result == DmarcResult::fail && v.dmarc.applied != v.dmarc.policy) {
            f += " pct=" + std::to_string(v.dmarc.percent) +
                 " applied=" + dmarc_policy_name(v.dmarc.applied);
        }
        f += ")";
    }
    property(f, "header.from", v.from_domain);
    f += '\n';
    return v;
}

}  // namespace korvo
