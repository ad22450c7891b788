// Undeliverable-mail notices: one new message to the sender listing the recipients that failed
// for good, with a copy of the failed message; the reported records leave the list. Success
// reports for the recipients that asked for them.
#pragma once

#include <string>

#include "delivery/recipients.h"

namespace korvo {

recipient_record* write_notices(const std::string& body_path, const std::string& sender,
                                recipient_list& list);
// The success report for the list's delivered records that asked for one (NOTIFY=SUCCESS),
// to the sender; the records are forgotten then, written or not.
void write_success_reports(const std::string& body_path, const std::string& sender,
                           recipient_list& list);

}  // namespace korvo
