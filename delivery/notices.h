// Undeliverable-mail notices: one new message to the sender listing the recipients that failed
// for good, with a copy of the failed message; the reported records leave the list.
#pragma once

#include <string>

#include "delivery/recipients.h"

namespace korvo {

recipient_record* write_notices(const std::string& body_path, const std::string& sender,
                                recipient_list& list);

}  // namespace korvo
