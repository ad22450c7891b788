// The DKIM signature the SMTP client puts before a message it sends to another host (see
// dkim.h for the signer and its settings). Loop thread only.
#pragma once

#include <string>
#include <vector>

namespace korvo {

// The lines of the "DKIM-Signature:" field for the body file as the peer receives it; empty
// when no key is set, the From domain is not the signer's, or signing failed (logged).
std::vector<std::string> dkim_signature_lines(const std::string& body_path);
// Drops the signer made from the settings (tests that change them).
void dkim_forget_signer();

}  // namespace korvo
