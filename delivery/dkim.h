// DKIM signatures for the mail this host sends to others (relaxed/relaxed canonicalization,
// rsa-sha256 and ed25519-sha256). A signer is made once from the [_SMTP] keys DKIMKEY,
// DKIMSELECTOR and DKIMDOMAIN; it signs the text exactly as the peer will receive it (after
// any conversion on the way, without the dot-stuffing of the wire) and never changes the body
// in the spool. Failures are return values with the reason in a string; nothing here logs.
// Pure functions apart from the key, which is read once; safe to call from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvo {

inline constexpr int kDkimRsaMinimumBits = 2048;
inline constexpr std::size_t kDkimSettingSize = 256;  // DKIMKEY, DKIMSELECTOR, DKIMDOMAIN

// The headers a signature covers, each instance present (RFC 6376 section 5.4 lists these
// among those that should be signed).
inline constexpr const char* kDkimSignedHeaders[] = {
    "From",         "To",           "Cc",
    "Subject",      "Date",         "Message-ID",
    "MIME-Version", "Content-Type", "Content-Transfer-Encoding",
};

struct DkimKey;
struct DkimKeyFree {
    void operator()(DkimKey* key) const;
};
using DkimKeyPtr = std::unique_ptr<DkimKey, DkimKeyFree>;

// Reads a PEM private key (RSA of at least kDkimRsaMinimumBits, or Ed25519); nullptr with
// the reason in error.
DkimKeyPtr dkim_load_key(const std::string& path, std::string& error);
// Makes a new key and writes it as PEM to path, mode 0600, refusing to replace a file;
// nullptr with the reason in error.
DkimKeyPtr dkim_generate_key(bool ed25519, const std::string& path, std::string& error);
// "rsa-sha256" or "ed25519-sha256".
std::string dkim_algorithm(const DkimKey& key);
// The TXT record to publish at SELECTOR._domainkey.DOMAIN: "v=DKIM1; k=rsa; p=...".
std::string dkim_public_record(const DkimKey& key);

// Canonical forms (relaxed): one header field "name:value" with its CR LF, and a body.
std::string dkim_relaxed_header(std::string_view name, std::string_view value);
std::string dkim_relaxed_body(std::string_view body);
// The simple forms: the field as it came, and the body with CR LF line ends and no empty
// lines at its end (an empty body is one CR LF).
std::string dkim_simple_header(std::string_view name, std::string_view value);
std::string dkim_simple_body(std::string_view body);
// The SHA-256 digest of data (32 bytes).
std::string dkim_sha256(std::string_view data);

// What a signer needs to know of the message: the header fields as they go out (name and
// value, value with its folding kept) and the body's canonical hash input.
struct DkimField {
    std::string name;
    std::string value;
};
// Splits a message (lines ending in LF or CR LF) into its header fields and its body.
void dkim_split_message(std::string_view message, std::vector<DkimField>& fields,
                        std::string& body);

struct DkimSigner {
    DkimKeyPtr key;
    std::string domain;
    std::string selector;
};

// The signer of this host's settings, or nothing when DKIMKEY is not set; a key that cannot
// be used gives nothing with the reason in error.
std::optional<DkimSigner> dkim_signer_from_settings(const std::string& default_domain,
                                                    std::string& error);

// Whether mail From this domain may carry the signer's d= (the same domain or a subdomain).
bool dkim_domain_covers(const std::string& signer_domain, const std::string& from_domain);
// The domain of the first address in a From field's value, lower case; "" when none.
std::string dkim_from_domain(std::string_view from_value);

// The whole "DKIM-Signature: ..." field (folded, no final line end) for message; "" with the
// reason in error when signing failed. now: the t= time in seconds since 1970.
std::string dkim_sign(const DkimSigner& signer, std::string_view message, long long now,
                      std::string& error);

}  // namespace korvo
