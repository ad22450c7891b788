// The message/delivery-status part (see delivery_status.h).
#include "delivery/delivery_status.h"

#include "common/host.h"
#include "common/local_names.h"
#include "platform/text.h"

namespace korvo {

// Appends one block for the message, then one block per recipient in the order given, each opened
// by an empty line that parts it from the one before. Each reported.record is dereferenced, so
// none may be null.
std::string delivery_status_part(const std::vector<reported_recipient>& recipients,
                                 const message_dsn& message, const std::string& boundary) {
    std::string part = "\n--" + boundary + "\nContent-Type: message/delivery-status\n\n";
    if (!message.envid.empty())
        part += "Original-Envelope-Id: " + xtext_shown(message.envid) + "\n";
    part += "Reporting-MTA: dns; " + local_host_name + "\n";
    for (const reported_recipient& reported : recipients) {
        const recipient_record& r = *reported.record;
        part += "\n";
        // ORCPT is optional: a recipient without one gets no Original-Recipient line rather than
        // an empty one.
        if (!r.dsn.orcpt.empty()) part += "Original-Recipient: " + xtext_shown(r.dsn.orcpt) + "\n";
        // A bare local name stands for a mailbox here, under this host's name.
        const std::string& host = plat::equal_nocase(r.host, kLocalHost) ? local_host_name : r.host;
        part += "Final-Recipient: rfc822; " + r.user + "@" + host + "\n";
        // action is read as a C string, so it may be empty but not null; status likewise.
        part += std::string("Action: ") + reported.action + "\n";
        part += std::string("Status: ") + reported.status + "\n";
    }
    part += "\n--" + boundary + "--\n";
    return part;
}

}  // namespace korvo
