// Delivery status notification requests of the envelope: NOTIFY and ORCPT of a recipient,
// RET and ENVID of a message. korvod checks them as they arrive and keeps them after the
// address's ">" on the queue entry's R and S lines, where every reader of entries passes
// over them; the delivery engine reads them back from there, passes them on to peers that
// offer DSN and decides from them which reports to write. Pure functions, re-entrant.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvo {

// NOTIFY's values as bits; 0 stands for no NOTIFY at all (failures are reported then).
enum notify_bits : unsigned {
    notify_never = 1,
    notify_success = 2,
    notify_failure = 4,
    notify_delay = 8,
};

struct recipient_dsn {
    unsigned notify = 0;
    std::string orcpt;  // "addr-type;xtext" as the client gave it; empty without ORCPT
};

enum class dsn_return { unset, full, headers };
struct message_dsn {
    dsn_return ret = dsn_return::unset;
    std::string envid;  // xtext as the client gave it; empty without ENVID
};

inline constexpr std::size_t kOrcptLimit = 500;  // characters of ORCPT's value
inline constexpr std::size_t kEnvidLimit = 100;  // characters of ENVID's value

// The words after the first ">" of a MAIL or RCPT line or an S or R line (the path's
// parameters), split at blanks and tabs.
std::vector<std::string_view> parameter_words(std::string_view line);

// xtext: printable ASCII but "=", with "+" only in front of two hex digits.
bool is_xtext(std::string_view text);
// NOTIFY's value: NEVER alone, or SUCCESS, FAILURE and DELAY in a comma list, each at most
// once (any case); nothing when malformed.
std::optional<unsigned> parse_notify(std::string_view value);
// ORCPT's value: an address type (letters, digits, "-"), ";" and xtext, within kOrcptLimit.
bool valid_orcpt(std::string_view value);
bool valid_envid(std::string_view value);
bool valid_ret(std::string_view value);

// What a recipient's or a message's line asks for: the words after the address's first
// ">" (keywords in any case; a malformed value counts as not given).
recipient_dsn recipient_dsn_of(std::string_view line);
message_dsn message_dsn_of(std::string_view line);

// The words that carry the requests on an R line or in a command: " NOTIFY=... ORCPT=...",
// " RET=... ENVID=..."; empty when nothing was asked.
std::string recipient_dsn_words(const recipient_dsn& dsn, bool with_orcpt = true);
std::string message_dsn_words(const message_dsn& dsn);

// An R line ("R<address>", nothing after its ">") with the recipient's requests added, as
// long as the queue runner's reader can take the line: without ORCPT when the whole does not
// fit, bare when NOTIFY does not fit either.
std::string recipient_line(const std::string& r_line, const recipient_dsn& dsn);

// What a list's members keep of the requests made for the list: no success report (it would
// tell the sender who is on the list) and no ORCPT (it named the list), the rest as asked.
recipient_dsn list_member_dsn(const recipient_dsn& dsn);

// An xtext value as a report shows it: decoded, but a byte that is not printable ASCII (a
// line break among them) stays in its "+XX" form.
std::string xtext_shown(std::string_view xtext);

// Whether the sender asked for (or did not decline) a report of this kind.
inline bool wants_failure_report(const recipient_dsn& dsn) {
    return dsn.notify == 0 || (dsn.notify & notify_failure) != 0;
}
inline bool wants_success_report(const recipient_dsn& dsn) {
    return (dsn.notify & notify_success) != 0;
}

}  // namespace korvo
