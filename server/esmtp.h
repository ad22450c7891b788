// The service extensions korvod offers after EHLO (PIPELINING, 8BITMIME, DSN, SIZE, STARTTLS
// when a certificate is configured and TLS is not yet on, AUTH PLAIN LOGIN only inside TLS),
// the parameters of MAIL and RCPT, and the limits on message size and spool space. HELO
// sessions see none of this. Pure functions of their arguments, apart from the free-space
// query.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::server {

inline constexpr std::uint64_t kDefaultMaxSize = 10 * 1024 * 1024;  // [_SMTP] MAXSIZE

struct EhloOffer {
    bool tls_configured = false;
    bool tls_active = false;
    std::uint64_t max_size = kDefaultMaxSize;  // 0: no limit
};
// The keyword lines after the first line of the EHLO reply, in order.
std::vector<std::string> ehlo_keywords(const EhloOffer& offer);

// The parameters of a MAIL or RCPT line (the words after the path's ">"), checked against
// what this session's EHLO offered: MAIL takes SIZE (digits), BODY (7BIT or 8BITMIME), RET
// (FULL or HDRS), ENVID (xtext) and, where AUTH is offered, AUTH; RCPT takes NOTIFY (NEVER
// or a list of SUCCESS, FAILURE, DELAY) and ORCPT (type;xtext). A keyword not offered
// (BINARYMIME among them) is not_offered; a malformed value or a keyword given twice is bad.
enum class ParamCheck { ok, not_offered, bad };
struct ParamVerdict {
    ParamCheck check = ParamCheck::ok;
    std::string keyword;  // the parameter at fault, as the client wrote it
};
ParamVerdict check_parameters(std::string_view line, bool rcpt, const EhloOffer& offer);
// Whether MAIL's parameters hold SMTPUTF8 (the transaction may carry UTF-8 addresses).
bool has_smtputf8_parameter(std::string_view mail_line);
// Whether MAIL's parameters hold BODY=8BITMIME.
bool declares_8bitmime(std::string_view mail_line);
// Whether the path of a MAIL or RCPT line (the text up to its ">") holds a byte above 127.
bool path_has_utf8(std::string_view line);

// The SIZE= value of MAIL's parameters (the text after the path's ">"); nothing when absent.
// A value that is not a decimal number counts as absent.
std::optional<std::uint64_t> mail_size_parameter(std::string_view mail_line);

// Whether a message of that many bytes is over the limit (0: no limit).
bool over_max_size(std::uint64_t size, std::uint64_t max_size);
// Whether the spool's file system has less room than a message needs: the declared size or
// the limit, at least kSpoolMargin.
inline constexpr std::uint64_t kSpoolMargin = 1024 * 1024;
bool spool_too_full(std::optional<std::uint64_t> free_bytes, std::optional<std::uint64_t> declared,
                    std::uint64_t max_size);

}  // namespace korvo::server
