// DKIM verification (see dkim_verify.h): a signature's tags are read, its body hash checked
// over the canonical body, then its header hash over the fields h= names (each name taking
// the next instance from the bottom up, none when they are used up) and the signature's own
// field with an empty b=, against the key published at SELECTOR._domainkey.DOMAIN.
#include "delivery/dkim_verify.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <map>
#include <optional>
#include <unordered_map>

#include "common/base64.h"
#include "delivery/dkim.h"
#include "platform/text.h"

namespace korvo {

namespace {

// Checks the DKIM signatures of a message and gives a verdict for each, in header order, up to a
// limit. The header is split and indexed by field name once, and each signature works from that
// shared read-only view. A signature goes through its tags, the body hash, the header data, the
// key lookup and at last the public-key check, and a step that fails settles its verdict. The
// message split and the canonical forms are those of the signing code, so both sides build their
// data by the same rules.
constexpr std::size_t kBStartLength = 8;
constexpr std::size_t kTimeDigits = 18;  // longer x= times are past any clock (and past stoll)

// Counts CR and LF as well as blanks, because the values read here still hold the folds of their
// header field.
bool is_fws(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string trimmed(std::string_view s) {
    while (!s.empty() && is_fws(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_fws(s.back()))
        s.remove_suffix(1);
    return std::string(s);
}

// For base64 values, which may be folded anywhere: "ab\r\n\tcd" becomes "abcd".
std::string without_fws(std::string_view s) {
    std::string out;
    for (char c : s)
        if (!is_fws(c)) out += c;
    return out;
}

// "tag=value; ..." as a map; nothing when a tag is repeated, malformed, or there are too many.
std::optional<std::map<std::string, std::string>> tag_list(std::string_view text) {
    std::map<std::string, std::string> tags;
    std::size_t at = 0;
    // at may equal the size, so the empty piece after a last ";" is seen once and skipped; at then
    // passes the size and the loop ends. The min turns the npos of a last piece without ";" into
    // the text's end.
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find(';', at), text.size());
        const std::string_view part = text.substr(at, end - at);
        at = end + 1;
        if (trimmed(part).empty()) continue;  // the empty tag after a last ";"
        const auto equals = part.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        std::string name = trimmed(part.substr(0, equals));
        // Refusing a repeated name leaves no doubt which value counts, and kDkimTagLimit bounds
        // the map. Names keep their case, so D= is not read as d=.
        if (name.empty() || tags.count(name) || tags.size() >= kDkimTagLimit) return std::nullopt;
        tags[name] = trimmed(part.substr(equals + 1));
    }
    return tags;
}

std::string tag(const std::map<std::string, std::string>& tags, const std::string& name,
                std::string fallback = {}) {
    // The fallback stands for a missing tag only. A tag that is present but empty gives "", so an
    // empty c= does not turn into simple/simple and is refused as an unknown canonicalization.
    const auto it = tags.find(name);
    return it == tags.end() ? fallback : it->second;
}

// The signature's field value with the value of its b= tag removed (the rest kept as it is).
std::string with_empty_b(std::string_view value) {
    std::size_t at = 0;
    while (at < value.size()) {
        const std::size_t end = std::min(value.find(';', at), value.size());
        std::string_view part = value.substr(at, end - at);
        const auto equals = part.find('=');
        // The whole trimmed name is compared, so bh= is not mistaken for b=. In "a=1; b=XY; d=z"
        // the part starts at 4 and its = is at 2, so the first 7 characters, "a=1; b=", are kept
        // and "; d=z" follows.
        if (equals != std::string_view::npos && trimmed(part.substr(0, equals)) == "b") {
            std::string out(value.substr(0, at + equals + 1));
            out += value.substr(end);
            return out;
        }
        at = end + 1;
    }
    return std::string(value);
}

// The body as it came when its stored text changed "From " at a line's start into ">From ".
std::string unquoted_from_lines(std::string_view body) {
    std::string out;
    std::size_t at = 0;
    while (at < body.size()) {
        auto lf = body.find('\n', at);
        const std::size_t end = lf == std::string_view::npos ? body.size() : lf + 1;
        std::string_view line = body.substr(at, end - at);
        // Takes off one > and keeps the line end. A line starting with ">>From " does not match
        // and stays as it is.
        if (line.substr(0, 6) == ">From ") line.remove_prefix(1);
        out += line;
        at = end;
    }
    return out;
}

// The caller owns the key returned and must free it; null means the bytes could not be read as a
// key.
EVP_PKEY* public_key(const std::string& der, bool ed25519) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    if (ed25519) {
        return EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, p, der.size());
    }
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
    if (!key) {
        // Some publish the bare RSAPublicKey rather than its SubjectPublicKeyInfo.
        p = reinterpret_cast<const unsigned char*>(der.data());
        key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
    }
    return key;
}

bool signature_verifies(EVP_PKEY* key, bool ed25519, const std::string& data,
                        const std::string& signature) {
    // The counterpart of signature_bytes in dkim.cpp: for Ed25519 the SHA-256 hash is itself the
    // message and no digest is set, while for RSA OpenSSL hashes the data.
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const std::string hashed = ed25519 ? dkim_sha256(data) : std::string();
    const std::string& input = ed25519 ? hashed : data;
    const bool ok =
        context &&
        EVP_DigestVerifyInit(context, nullptr, ed25519 ? nullptr : EVP_sha256(), nullptr, key) ==
            1 &&
        EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()),
                         signature.size(), reinterpret_cast<const unsigned char*>(input.data()),
                         input.size()) == 1;
    EVP_MD_CTX_free(context);
    return ok;
}

// Per field name (lower case), where its fields are in the header, top to bottom: found
// for each name a signature lists without a walk over the header, so a long header and a
// long h= cost their sum, not their product.
using FieldIndex = std::unordered_map<std::string, std::vector<std::size_t>>;

// What the signatures of one message share. It holds references, so it must not outlive the locals
// of dkim_verify behind them. by_name holds positions in fields, so fields may not change while it
// is in use.
struct Verifier {
    const DnsLookups& dns;
    const std::vector<DkimField>& fields;
    const FieldIndex& by_name;
    const std::string& body;
    long long now;
};

// v arrives with what verify_one has read so far, so a failure still names the domain and selector
// once they are known.
DkimVerdict done(DkimVerdict v, DkimResult result, std::string reason) {
    v.result = result;
    v.reason = std::move(reason);
    return v;
}

// The body's canonical form, cut to l= when given; nothing when l= is longer than the body.
std::optional<std::string> canonical_body(const std::string& body, bool relaxed,
                                          const std::string& length) {
    // l= counts bytes of the canonical form, so the cut comes after canonicalizing. Of "hello
    // world\r\n", 13 bytes, l=5 leaves "hello" and l=14 gives nothing.
    std::string text = relaxed ? dkim_relaxed_body(body) : dkim_simple_body(body);
    if (length.empty()) return text;
    // With 18 digits at most, stoull cannot overflow and throw; the digit test also shuts out
    // signs and blanks.
    if (length.size() > 18 || length.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const unsigned long long l = std::stoull(length);
    if (l > text.size()) return std::nullopt;
    text.resize(static_cast<std::size_t>(l));
    return text;
}

// The result tells failures apart: permerror for a signature or key that cannot be used, temperror
// for a failed lookup alone, and fail for a signature that has expired or does not verify.
DkimVerdict verify_one(const Verifier& m, std::size_t index) {
    DkimVerdict v;
    const DkimField& own = m.fields[index];
    const auto tags = tag_list(own.value);
    if (!tags) return done(v, DkimResult::permerror, "unreadable signature");
    v.domain = plat::ascii_lower(tag(*tags, "d"));
    v.selector = tag(*tags, "s");
    const std::string b = without_fws(tag(*tags, "b"));
    v.b_start = b.substr(0, kBStartLength);
    const std::string algorithm = plat::ascii_lower(tag(*tags, "a"));
    const std::string bh = without_fws(tag(*tags, "bh"));
    const std::string h = tag(*tags, "h");
    // tag gives "" for a missing tag, so one test covers missing and empty ones alike.
    if (tag(*tags, "v") != "1" || v.domain.empty() || v.selector.empty() || b.empty() ||
        bh.empty() || h.empty()) {
        return done(v, DkimResult::permerror, "a required tag is missing");
    }
    const bool ed25519 = algorithm == "ed25519-sha256";
    if (!ed25519 && algorithm != "rsa-sha256") {
        return done(v, DkimResult::permerror, "algorithm not accepted");
    }
    const std::string canon = plat::ascii_lower(tag(*tags, "c", "simple/simple"));
    // A c= without a slash names the header form alone: "relaxed" means relaxed/simple, as substr
    // with npos then takes the whole of canon.
    const auto slash = canon.find('/');
    const std::string header_canon = canon.substr(0, slash);
    const std::string body_canon = slash == std::string::npos ? "simple" : canon.substr(slash + 1);
    for (const std::string& c : {header_canon, body_canon}) {
        if (c != "simple" && c != "relaxed")
            return done(v, DkimResult::permerror, "unknown canonicalization");
    }
    const std::string query = tag(*tags, "q", "dns/txt");
    if (plat::ascii_lower(query).find("dns/txt") == std::string::npos) {
        return done(v, DkimResult::permerror, "unknown query method");
    }
    const std::string identity = plat::ascii_lower(tag(*tags, "i"));
    // Without an @, rfind gives npos, and npos + 1 is 0, so a bare domain is taken whole.
    // "@mail.example.org" gives mail.example.org, which d=example.org covers.
    const std::string identity_domain =
        identity.empty() ? v.domain : identity.substr(identity.rfind('@') + 1);
    if (!dkim_domain_covers(v.domain, identity_domain)) {
        return done(v, DkimResult::permerror, "i= is outside d=");
    }
    std::vector<std::string> names;
    bool signs_from = false;
    for (std::size_t at = 0; at <= h.size();) {
        const std::size_t end = std::min(h.find(':', at), h.size());
        names.push_back(trimmed(std::string_view(h).substr(at, end - at)));
        if (plat::equal_nocase(names.back(), "From")) signs_from = true;
        at = end + 1;
    }
    // A signature that leaves out From would say nothing about the sender a reader is shown.
    if (!signs_from) return done(v, DkimResult::permerror, "From is not signed");
    // A value that is not all digits, or is too long, is passed over and does not fail the
    // signature. The size test must come before stoll, which throws on overflow. An x= equal to
    // now has not expired yet.
    const std::string expires = tag(*tags, "x");
    if (!expires.empty() && expires.size() <= kTimeDigits &&
        expires.find_first_not_of("0123456789") == std::string::npos &&
        std::stoll(expires) < m.now) {
        return done(v, DkimResult::fail, "signature expired");
    }

    // The body first: it needs no lookup.
    std::string wanted_bh;
    if (!base64_decode(bh, wanted_bh)) return done(v, DkimResult::permerror, "unreadable bh=");
    const bool relaxed_body = body_canon == "relaxed";
    auto text = canonical_body(m.body, relaxed_body, tag(*tags, "l"));
    if (!text) return done(v, DkimResult::permerror, "bad l=");
    if (dkim_sha256(*text) != wanted_bh) {
        // Tried only after the body as stored has failed, so a body signed with ">From " in it has
        // already matched above. Unquoting shortens the body by one byte per changed line, so l=
        // is applied afresh and may now be too long.
        text = canonical_body(unquoted_from_lines(m.body), relaxed_body, tag(*tags, "l"));
        if (!text || dkim_sha256(*text) != wanted_bh) {
            return done(v, DkimResult::fail, "body hash did not verify");
        }
    }

    // The header data: each named field from the bottom up, then this signature's own.
    const bool relaxed = header_canon == "relaxed";
    // Used for the named fields and for the signature's own, since c= sets one header form for
    // both.
    auto canonical = [relaxed](std::string_view name, std::string_view value) {
        return relaxed ? dkim_relaxed_header(name, value) : dkim_simple_header(name, value);
    };
    std::unordered_map<std::string, std::size_t> taken;  // instances used so far, per name
    std::string data;
    for (const std::string& name : names) {
        const std::string key = plat::ascii_lower(name);
        const auto found = m.by_name.find(key);
        if (found == m.by_name.end()) continue;
        // A new entry starts at 0. With a name's fields at positions 2, 5 and 9, its first mention
        // in h= takes 9, the next 5, then 2.
        std::size_t& used = taken[key];
        const std::vector<std::size_t>& at = found->second;
        // With From listed twice and one From field present, the second mention adds nothing. Had
        // another From been added after signing, that mention would take it, and the data would no
        // longer match.
        if (used == at.size()) continue;  // all taken: the name stands for no field
        const DkimField& field = m.fields[at[at.size() - 1 - used++]];
        data += canonical(field.name, field.value);
    }
    // The field is used as received, with only the b= value gone: in the simple form each blank
    // and fold of it counts.
    std::string own_data = canonical(own.name, with_empty_b(own.value));
    own_data.resize(own_data.size() - 2);  // without its CR LF
    data += own_data;

    // The key.
    const TxtAnswer answer = m.dns.txt(v.selector + "._domainkey." + v.domain);
    if (answer.status == DnsStatus::failed)
        return done(v, DkimResult::temperror, "key lookup failed");
    if (answer.status == DnsStatus::none) return done(v, DkimResult::permerror, "no key published");
    const auto key_tags = tag_list(answer.records.front());
    if (!key_tags) return done(v, DkimResult::permerror, "unreadable key record");
    // Missing tags fall back to defaults, so a record holding p= alone counts as DKIM1, rsa and
    // sha256.
    const std::string version = tag(*key_tags, "v", "DKIM1");
    const std::string kind = plat::ascii_lower(tag(*key_tags, "k", "rsa"));
    const std::string hashes = plat::ascii_lower(tag(*key_tags, "h", "sha256"));
    const std::string flags = tag(*key_tags, "t");
    if (version != "DKIM1" || kind != (ed25519 ? "ed25519" : "rsa") ||
        hashes.find("sha256") == std::string::npos) {
        return done(v, DkimResult::permerror, "the key does not fit the signature");
    }
    // With the s flag, i= must name d= itself: d=example.org with i=@mail.example.org is refused
    // here, though dkim_domain_covers accepted it.
    if (flags.find('s') != std::string::npos && identity_domain != v.domain) {
        return done(v, DkimResult::permerror, "the key is for d= alone");
    }
    std::string der;
    const std::string p = without_fws(tag(*key_tags, "p"));
    // An empty p= is how a domain withdraws a key; a record without p= ends here as well.
    if (p.empty()) return done(v, DkimResult::permerror, "the key was revoked");
    if (!base64_decode(p, der)) return done(v, DkimResult::permerror, "unreadable key");
    EVP_PKEY* key = public_key(der, ed25519);
    if (!key) return done(v, DkimResult::permerror, "unreadable key");
    // key is a plain pointer, so each way out from here on has to free it.
    if (!ed25519 && EVP_PKEY_bits(key) < kDkimVerifyMinimumBits) {
        EVP_PKEY_free(key);
        return done(v, DkimResult::permerror, "RSA key too short");
    }
    std::string signature;
    // An undecodable b= does not reach OpenSSL and ends as fail, like a signature that does not
    // match.
    const bool verified =
        base64_decode(b, signature) && signature_verifies(key, ed25519, data, signature);
    EVP_PKEY_free(key);
    if (!verified) return done(v, DkimResult::fail, "signature did not verify");
    v.result = DkimResult::pass;
    return v;
}

}  // namespace

const char* dkim_result_name(DkimResult result) {
    switch (result) {
        case DkimResult::pass:
            return "pass";
        case DkimResult::fail:
            return "fail";
        case DkimResult::temperror:
            return "temperror";
        case DkimResult::permerror:
            return "permerror";
    }
    // Reached only for a value outside the named results, so the function still returns a string
    // then.
    return "permerror";
}

// A message without signatures gives an empty vector, not a failed verdict. Each signature may
// cost a DNS lookup, so kDkimSignaturesChecked also bounds the lookups.
std::vector<DkimVerdict> dkim_verify(const DnsLookups& dns, std::string_view message,
                                     long long now) {
    std::vector<DkimField> fields;
    std::string body;
    dkim_split_message(message, fields, body);
    FieldIndex by_name;
    // Positions are added in header order, so each list ascends; verify_one counts back from its
    // end to go from the bottom up. Both places lower the name's case, or the lookups would miss.
    for (std::size_t i = 0; i < fields.size(); ++i)
        by_name[plat::ascii_lower(fields[i].name)].push_back(i);
    const Verifier m{dns, fields, by_name, body, now};
    std::vector<DkimVerdict> verdicts;
    for (std::size_t i = 0; i < fields.size() && verdicts.size() < kDkimSignaturesChecked; ++i) {
        if (plat::equal_nocase(fields[i].name, "DKIM-Signature")) {
            verdicts.push_back(verify_one(m, i));
        }
    }
    return verdicts;
}

}  // namespace korvo
