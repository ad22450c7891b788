// DKIM signing (see dkim.h). The canonical forms follow RFC 6376 section 3.4 (relaxed header
// and body); rsa-sha256 signs with PKCS #1 v1.5 over SHA-256, ed25519-sha256 (RFC 8463) signs
// the SHA-256 hash of the header data with PureEdDSA. Keys come from OpenSSL's PEM readers.
#include "delivery/dkim.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/config.h"
#include "platform/files.h"
#include "platform/text.h"

namespace korvo {

// Makes DKIM keys and signatures and holds the canonical forms that signing and verifying share. A
// key comes in by loading or generating and is then owned by a DkimKeyPtr, whose deleter frees the
// OpenSSL object with it. Signing splits the message into fields and body, hashes the relaxed body
// into bh=, joins the relaxed header fields with the unfinished signature field, signs that and
// appends the result as b=. The field must be complete up to b= before it is signed, since its own
// text is part of the signed data.
struct DkimKey {
    EVP_PKEY* pkey = nullptr;
};

void DkimKeyFree::operator()(DkimKey* key) const {
    if (!key) return;
    EVP_PKEY_free(key->pkey);
    delete key;
}

namespace {

constexpr std::size_t kSignatureLine = 76;  // folding width of the b= and bh= values

bool is_wsp(char c) {
    return c == ' ' || c == '\t';
}

bool is_ed25519(const DkimKey& key) {
    return EVP_PKEY_id(key.pkey) == EVP_PKEY_ED25519;
}

// Takes ownership of pkey: once it is in the DkimKeyPtr, the early returns below free it. Null
// stands for a failed PEM read and becomes an error, so dkim_load_key can pass the reader's result
// straight in.
DkimKeyPtr checked(EVP_PKEY* pkey, std::string& error) {
    if (!pkey) {
        error = "not a PEM private key";
        return nullptr;
    }
    DkimKeyPtr key(new DkimKey{pkey});
    const int id = EVP_PKEY_id(pkey);
    if (id == EVP_PKEY_RSA) {
        // Only RSA needs a size check, as Ed25519 keys have one fixed size. With the minimum of
        // 2048, a 1024-bit key is refused and a 2048-bit one passes.
        if (EVP_PKEY_bits(pkey) < kDkimRsaMinimumBits) {
            error = "RSA key of " + std::to_string(EVP_PKEY_bits(pkey)) + " bits (at least " +
                    std::to_string(kDkimRsaMinimumBits) + " needed)";
            return nullptr;
        }
    } else if (id != EVP_PKEY_ED25519) {
        error = "neither an RSA nor an Ed25519 key";
        return nullptr;
    }
    return key;
}

// Returns the raw signature bytes, or an empty string with error set; dkim_sign tells failure by
// that empty string.
std::string signature_bytes(const DkimKey& key, std::string_view data, std::string& error) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    std::string out;
    // Ed25519 signs the hash of the data and takes no digest of its own.
    const std::string hashed = is_ed25519(key) ? dkim_sha256(data) : std::string();
    const std::string_view input = is_ed25519(key) ? std::string_view(hashed) : data;
    std::size_t length = 0;
    const EVP_MD* digest = is_ed25519(key) ? nullptr : EVP_sha256();
    // EVP_DigestSign runs twice: with a null buffer it only reports the size needed, then it signs
    // into a buffer of that size. Ed25519 works only through this one-shot call, and its digest
    // argument must be null.
    bool ok =
        context && EVP_DigestSignInit(context, nullptr, digest, nullptr, key.pkey) == 1 &&
        EVP_DigestSign(context, nullptr, &length,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
    if (ok) {
        out.resize(length);
        ok =
            EVP_DigestSign(context, reinterpret_cast<unsigned char*>(out.data()), &length,
                           reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
        // The second call sets length to what was really written, which may be less than the size
        // first reported.
        out.resize(length);
    }
    EVP_MD_CTX_free(context);
    if (!ok) {
        error = "the key could not sign";
        return {};
    }
    return out;
}

// Appends " tag=value;" to a signature being built, folding long values over lines.
void add_tag(std::string& field, std::string_view tag, std::string_view value, bool fold) {
    // The closing semicolon is left to the caller, because b= ends the field without one.
    field += ' ';
    field += tag;
    field += '=';
    if (!fold) {
        field += value;
    } else {
        // A 2048-bit RSA signature is 256 bytes, or 344 base64 characters: four pieces of 76 and
        // one of 40. The fold goes before each piece but the first, so the value does not end in a
        // fold.
        for (std::size_t at = 0; at < value.size(); at += kSignatureLine) {
            if (at > 0) field += "\r\n\t";
            field += value.substr(at, kSignatureLine);
        }
    }
}

// The address part of the first mailbox of a From value: inside <...>, else the whole.
std::string first_address(std::string_view value) {
    const auto open = value.find('<');
    if (open != std::string_view::npos) {
        const auto close = value.find('>', open);
        return std::string(value.substr(
            open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1));
    }
    const auto comma = value.find(',');
    std::string address(value.substr(0, comma));
    const auto paren = address.find('(');
    if (paren != std::string::npos) address.erase(paren);
    return address;
}

// Calls each(line) for every line of a body, without its line end (LF or CR LF); a last
// line without a line end counts as one.
template <typename Each>
void for_each_body_line(std::string_view body, Each each) {
    std::size_t at = 0;
    // A line end closes a line and does not open another: "a\n" gives one line, and an empty body
    // gives none.
    while (at < body.size()) {
        const auto lf = body.find('\n', at);
        std::string_view line =
            body.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
        at = lf == std::string_view::npos ? body.size() : lf + 1;
        // At most one CR is dropped, so "a\r\r\n" keeps a CR as part of the line's text.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        each(line);
    }
}

}  // namespace

DkimKeyPtr dkim_load_key(const std::string& path, std::string& error) {
    const std::string native = plat::host_path(path);
    std::FILE* file = std::fopen(native.c_str(), "r");
    if (!file) {
        error = "cannot open " + path;
        return nullptr;
    }
    EVP_PKEY* pkey = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    return checked(pkey, error);
}

DkimKeyPtr dkim_generate_key(bool ed25519, const std::string& path, std::string& error) {
    EVP_PKEY* pkey = nullptr;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(ed25519 ? EVP_PKEY_ED25519 : EVP_PKEY_RSA, nullptr);
    bool ok = context && EVP_PKEY_keygen_init(context) == 1 &&
              (ed25519 || EVP_PKEY_CTX_set_rsa_keygen_bits(context, kDkimRsaMinimumBits) == 1) &&
              EVP_PKEY_keygen(context, &pkey) == 1;
    // Freed on success and failure alike; EVP_PKEY_CTX_free also takes the null of a failed
    // creation.
    EVP_PKEY_CTX_free(context);
    if (!ok) {
        EVP_PKEY_free(pkey);
        error = "the key could not be made";
        return nullptr;
    }
    // From here on the early returns free the key. The file is opened only after the key exists,
    // so a failed generation leaves nothing on disk.
    DkimKeyPtr key(new DkimKey{pkey});
    const std::string native = plat::host_path_for_create(path);
    // The key is a secret: made for its owner alone, never over another file.
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "w");
    // open applies the process umask to its mode, which may take bits away; fchmod sets owner read
    // and write exactly. The null cipher argument writes the PEM unencrypted, which is why the
    // mode matters.
    ok = file && ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 &&
         PEM_write_PrivateKey(file, pkey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // fflush moves the text from the stream to the descriptor, and only then can fsync bring it to
    // disk. ok stands last so that an earlier failure is carried on.
    ok = file && std::fflush(file) == 0 && ::fsync(fd) == 0 && ok;
    if (file) {
        // fclose also closes fd, so the plain close is for a failed fdopen only. The result counts
        // because a write error can still show up here.
        ok = std::fclose(file) == 0 && ok;
    } else {
        ::close(fd);
    }
    // Reached only after O_EXCL has created the file, so the unlink removes what this call made
    // and not a file that was there before.
    if (!ok) {
        ::unlink(native.c_str());
        error = "cannot write " + path;
        return nullptr;
    }
    return key;
}

std::string dkim_algorithm(const DkimKey& key) {
    return is_ed25519(key) ? "ed25519-sha256" : "rsa-sha256";
}

std::string dkim_public_record(const DkimKey& key) {
    std::string der;
    // An Ed25519 record carries the bare 32-byte key, an RSA record the DER SubjectPublicKeyInfo;
    // public_key in dkim_verify.cpp reads both forms.
    if (is_ed25519(key)) {
        std::size_t length = 0;
        EVP_PKEY_get_raw_public_key(key.pkey, nullptr, &length);
        der.resize(length);
        EVP_PKEY_get_raw_public_key(key.pkey, reinterpret_cast<unsigned char*>(der.data()),
                                    &length);
    } else {
        unsigned char* out = nullptr;
        // With out null, i2d_PUBKEY allocates the buffer itself, so it has to go back through
        // OPENSSL_free.
        const int length = i2d_PUBKEY(key.pkey, &out);
        if (length > 0) der.assign(reinterpret_cast<char*>(out), static_cast<std::size_t>(length));
        OPENSSL_free(out);
    }
    return std::string("v=DKIM1; k=") + (is_ed25519(key) ? "ed25519" : "rsa") +
           "; p=" + base64_encode(der);
}

std::string dkim_relaxed_header(std::string_view name, std::string_view value) {
    std::string out = plat::ascii_lower(name);
    while (!out.empty() && is_wsp(out.back()))
        out.pop_back();
    out += ':';
    // Unfold, turn every run of blanks into one space, then drop blanks at both ends.
    std::string text;
    // A run of blanks is only noted here and written once a later character shows that it lies
    // inside the text. The value " Hello \r\n\tWorld " thus becomes "Hello World": the first run
    // finds text still empty, and the last has no character after it.
    bool blank = false;
    for (char c : value) {
        if (c == '\r' || c == '\n') continue;
        if (is_wsp(c)) {
            blank = true;
            continue;
        }
        if (blank && !text.empty()) text += ' ';
        blank = false;
        text += c;
    }
    out += text;
    out += "\r\n";
    return out;
}

std::string dkim_relaxed_body(std::string_view body) {
    std::string out;
    std::string pending_empty;  // CR LFs of empty lines, kept until a line with text follows
    // Unlike in the header form, a run at a line's start is kept as one space, and only a run at
    // the end goes. The lines " a  b ", "" and "" give " a b\r\n", and a body of empty lines alone
    // gives an empty string.
    for_each_body_line(body, [&](std::string_view line) {
        std::string text;
        bool blank = false;
        for (char c : line) {
            if (is_wsp(c)) {
                blank = true;
                continue;
            }
            if (blank) text += ' ';
            blank = false;
            text += c;
        }
        // A line of blanks only lands here too, since its run was noted but not written.
        if (text.empty()) {
            pending_empty += "\r\n";
            return;
        }
        out += pending_empty;
        pending_empty.clear();
        out += text;
        out += "\r\n";
    });
    return out;
}

// No blank or fold is touched, so value must still hold its folds as CR LF, the way
// dkim_split_message stores them.
std::string dkim_simple_header(std::string_view name, std::string_view value) {
    std::string out(name);
    out += ':';
    out += value;
    out += "\r\n";
    return out;
}

std::string dkim_simple_body(std::string_view body) {
    std::string out;
    // An LF line end grows by one byte; the extra 1/32 covers that without a new allocation when
    // lines average 32 bytes or more.
    out.reserve(body.size() + body.size() / 32);
    for_each_body_line(body, [&](std::string_view line) {
        out += line;
        out += "\r\n";
    });
    // Drops one CR LF at a time while two stand at the end: "a\r\n\r\n\r\n" shrinks to "a\r\n". A
    // body of empty lines stops at a single CR LF, too short for the size test.
    while (out.size() >= 4 && out.compare(out.size() - 4, 4, "\r\n\r\n") == 0)
        out.resize(out.size() - 2);
    if (out.empty()) out = "\r\n";
    return out;
}

std::string dkim_sha256(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), length);
}

void dkim_split_message(std::string_view message, std::vector<DkimField>& fields,
                        std::string& body) {
    fields.clear();
    body.clear();
    std::size_t at = 0;
    while (at < message.size()) {
        auto lf = message.find('\n', at);
        const std::size_t end = lf == std::string_view::npos ? message.size() : lf + 1;
        std::string_view line = message.substr(at, end - at);
        std::string_view bare = line;
        while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r'))
            bare.remove_suffix(1);
        // The empty line parts header and body and belongs to neither, so at steps over it.
        if (bare.empty()) {
            at = end;
            break;
        }
        // A continuation line is joined with CR LF, whatever ended it in the message, and keeps
        // its leading blank. On the very first line there is no field to continue, so it is read
        // as a new one.
        if (is_wsp(bare.front()) && !fields.empty()) {
            fields.back().value += "\r\n";
            fields.back().value += bare;
        } else {
            const auto colon = bare.find(':');
            if (colon == std::string_view::npos) break;  // not a header: the body starts here
            fields.push_back(
                {std::string(bare.substr(0, colon)), std::string(bare.substr(colon + 1))});
        }
        at = end;
    }
    // After the break at a line without a colon, at still points to that line, so the body begins
    // with it. When the header runs to the message's end, at equals the size and the body is
    // empty.
    body.assign(message.substr(at));
}

std::optional<DkimSigner> dkim_signer_from_settings(const std::string& default_domain,
                                                    std::string& error) {
    const int size = static_cast<int>(kDkimSettingSize);
    const std::string path = ini_string("_SMTP", "DKIMKEY", "", size);
    // Without DKIMKEY signing is off and error is left as it was, while the other empty returns
    // set it; this is how a caller can tell the two apart.
    if (path.empty()) return std::nullopt;
    DkimSigner signer;
    signer.selector = ini_string("_SMTP", "DKIMSELECTOR", "", size);
    signer.domain = plat::ascii_lower(ini_string("_SMTP", "DKIMDOMAIN", "", size));
    if (signer.domain.empty()) signer.domain = plat::ascii_lower(default_domain);
    if (signer.selector.empty()) {
        error = "DKIMKEY is set but DKIMSELECTOR is not";
        return std::nullopt;
    }
    signer.key = dkim_load_key(path, error);
    if (!signer.key) {
        error = "DKIM key " + path + ": " + error;
        return std::nullopt;
    }
    return signer;
}

bool dkim_domain_covers(const std::string& signer_domain, const std::string& from_domain) {
    if (signer_domain.empty() || from_domain.empty()) return false;
    if (plat::equal_nocase(signer_domain, from_domain)) return true;
    // The character before the suffix must be a dot. For example.org (11 characters),
    // mail.example.org (16) has one at index 4 and is covered; badexample.org (14) has a d at
    // index 2 and is not. The size test comes first so that the index cannot wrap below zero.
    return from_domain.size() > signer_domain.size() + 1 &&
           from_domain[from_domain.size() - signer_domain.size() - 1] == '.' &&
           plat::equal_nocase(from_domain.substr(from_domain.size() - signer_domain.size()),
                              signer_domain);
}

std::string dkim_from_domain(std::string_view from_value) {
    std::string address = first_address(from_value);
    // The last @ counts, because a quoted local part may hold one itself.
    const auto at = address.rfind('@');
    if (at == std::string::npos) return {};
    std::string domain = address.substr(at + 1);
    while (!domain.empty() && (is_wsp(domain.back()) || domain.back() == '\r'))
        domain.pop_back();
    return plat::ascii_lower(domain);
}

std::string dkim_sign(const DkimSigner& signer, std::string_view message, long long now,
                      std::string& error) {
    std::vector<DkimField> fields;
    std::string body;
    dkim_split_message(message, fields, body);

    // Every instance of a signed header, taken from the bottom up as a verifier takes them.
    std::string names;
    std::string hashed;
    // Names and data grow in the same step, so h= lists the fields in the order they are hashed.
    // Two To fields give To:To with the lower one hashed first; a header the message lacks is not
    // named.
    for (const char* wanted : kDkimSignedHeaders) {
        for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
            if (!plat::equal_nocase(it->name, wanted)) continue;
            if (!names.empty()) names += ':';
            names += wanted;
            hashed += dkim_relaxed_header(it->name, it->value);
        }
    }
    const std::string body_hash = base64_encode(dkim_sha256(dkim_relaxed_body(body)));

    std::string field = "DKIM-Signature: v=1;";
    add_tag(field, "a", dkim_algorithm(*signer.key), false);
    field += ';';
    add_tag(field, "c", "relaxed/relaxed", false);
    field += ';';
    add_tag(field, "d", signer.domain, false);
    field += ';';
    add_tag(field, "s", signer.selector, false);
    field += ";\r\n\t";
    field += "t=" + std::to_string(now) + ';';
    add_tag(field, "h", names, false);
    field += ";\r\n\t";
    field += "bh=" + body_hash + ';';
    field += "\r\n\tb=";

    // The signature's own field, with b= empty, closes the hashed data without its CR LF.
    std::string own = dkim_relaxed_header("DKIM-Signature", field.substr(field.find(':') + 1));
    // dkim_relaxed_header ends its result in CR LF, so there are two bytes to drop. verify_one
    // drops them as well, and the two sides must agree.
    own.resize(own.size() - 2);
    const std::string signature = signature_bytes(*signer.key, hashed + own, error);
    if (signature.empty()) return {};
    std::string folded;
    // The value can be folded after signing, since a verifier takes it out of the field before
    // hashing.
    add_tag(folded, "b", base64_encode(signature), true);
    field += folded.substr(3);  // without the " b=" that add_tag wrote
    return field;
}

}  // namespace korvo
