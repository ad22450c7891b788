// The verdicts on one received message and the Authentication-Results field that reports
// them (RFC 8601): SPF for the MAIL FROM domain (for the null sender, the HELO name), each
// DKIM signature, and DMARC for the From domain. Names that come from the client or the
// message go into the field only when they are plain domain names, so the field always reads
// as one well-formed header. Pure apart from the lookups; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "delivery/dmarc.h"
#include "delivery/dns_answers.h"
#include "platform/winsock.h"

namespace korvo {

struct ReceivedMail {
    std::string authserv_id;  // this host's name
    ws::SockAddrIn client;
    std::string helo;           // the name the client greeted with
    std::string sender;         // the MAIL FROM address without its <>; "" for the null sender
    std::optional<int> sample;  // the draw for DMARC's pct= (0 to 99); unset: drawn here
};

struct MailVerdict {
    SpfResult spf = SpfResult::none;
    std::vector<DkimVerdict> dkim;
    DmarcVerdict dmarc;
    std::string from_domain;
    // The whole field, its lines ended by LF, folded with a tab; the last line ends too.
    std::string field;
    // DMARC failed and the From domain's policy, as pct= applies it to this message, is to
    // reject.
    bool reject() const {
        return dmarc.result == DmarcResult::fail && dmarc.applied == DmarcPolicy::reject;
    }
};

// message: the stored text (header and body, lines ending in LF or CR LF); now: for DKIM's x=.
MailVerdict check_mail(const DnsLookups& dns, const ReceivedMail& mail, std::string_view message,
                       long long now);

// The stored text with the verdict's field after its first field (this server's Received
// line), in the text's own line ends (CR LF when its first line has them). Fields of the
// message's header that claim to be this host's Authentication-Results (its authserv-id)
// came from the sender, not from here: they are left out. The text before the field is
// unchanged; at: where the new text first differs from the old.
std::string stored_with_field(std::string_view stored, const MailVerdict& verdict,
                              const std::string& authserv_id, std::size_t& at);

}  // namespace korvo
