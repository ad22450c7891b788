// The memory of which destination domains take mail over TLS: once an exchanger of a domain
// offered STARTTLS and showed a certificate that verified, the domain is kept in the spool's
// TLSSEEN.TXT (one lower-case domain a line), and mail to it is never sent in the clear again:
// an exchanger that then offers no STARTTLS, refuses it or shows a certificate that does not
// verify leaves the recipients waiting (and reported at the run limit). The file only grows,
// by one appended line per new domain, so agents that append at once lose nothing (a domain
// written twice is the same domain). Loop thread only.
#pragma once

#include <string>

namespace korvo {

inline constexpr const char* kTlsSeenFile = "TLSSEEN.TXT";
inline constexpr std::size_t kTlsSeenLine = 256;  // a domain name and its line end

// Whether mail to the domain goes over verified TLS only: it was seen with it, or its
// MTA-STS policy (mta_sts.h) is in enforce mode.
bool tls_required_for(const std::string& domain);
// Keeps the domain (nothing when it is kept already); false when the file cannot be written.
bool remember_tls_domain(const std::string& domain);

}  // namespace korvo
