// The message/delivery-status part of a delivery report: one block for the message
// (Reporting-MTA and, when the sender gave ENVID, Original-Envelope-Id), then one per
// reported recipient (Original-Recipient from its ORCPT, Final-Recipient, Action, Status).
// Values from the envelope are shown decoded where that is safe (xtext_shown). Pure.
#pragma once

#include <string>
#include <vector>

#include "common/dsn.h"
#include "delivery/recipients.h"

namespace korvo {

struct reported_recipient {
    const recipient_record* record = nullptr;
    const char* action = "";  // "failed", "delivered", "relayed"
    const char* status = "";  // the enhanced status code, e.g. "5.1.1"
};

// The part from its boundary line to the closing boundary, each line ending in "\n".
std::string delivery_status_part(const std::vector<reported_recipient>& recipients,
                                 const message_dsn& message, const std::string& boundary);

}  // namespace korvo
