// MTA-STS policies: parsing, the spool's cache and the fetch (see mta_sts.h). The cache is one
// text line per domain, "DOMAIN ID MODE MAX_AGE FETCHED MX,MX,...", rewritten whole through a
// temporary file and a rename, so a reader never sees half of it; two agents that write at
// once may lose one's line, which only costs a fetch more.
#include "delivery/mta_sts.h"

#include <cstdlib>
#include <ctime>
#include <map>
#include <sstream>
#include <string>

#include "common/config.h"
#include "common/log.h"
#include "delivery/https_fetch.h"
#include "platform/event.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/winsock.h"

namespace korvo {

namespace {

// Finds the MTA-STS policy in force for a recipient domain and narrows its mail hosts to those the
// policy names. The domain's TXT record carries only an id; a cached policy that is still fresh
// and has the same id is used as it is, otherwise the policy file is fetched, parsed and stored.
// Lookup and fetch failures fall back to the fresh cached copy, or to no policy. The cache file is
// the only state shared between calls, and it is read anew each time.
constexpr std::size_t kCacheLine = 4096;
constexpr int kHttpsPort = 443;

plat::HWND window() {
    return plat::main_window();
}

// The trailing CR is dropped as well, so policy lines ending in CR LF parse like those ending in
// LF.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

const char* mode_name(StsMode mode) {
    switch (mode) {
        case StsMode::enforce:
            return "enforce";
        case StsMode::testing:
            return "testing";
        case StsMode::none:
            break;
    }
    return "none";
}

// The match is exact in case, and the words are those mode_name writes, so a mode survives the
// trip through the cache.
std::optional<StsMode> mode_of(std::string_view text) {
    if (text == "enforce") return StsMode::enforce;
    if (text == "testing") return StsMode::testing;
    if (text == "none") return StsMode::none;
    return std::nullopt;
}

std::string cache_path() {
    return mail_config.spool_dir + "\\" + kStsCacheFile;
}

// Age is not looked at here: expired entries are returned too, and callers must test them with
// fresh. A missing file gives an empty map, a malformed line is skipped, and of two lines for one
// domain the later wins.
std::map<std::string, StsPolicy> read_cache() {
    std::map<std::string, StsPolicy> kept;
    auto file = plat::File::open(cache_path(), "r");
    if (!file) return kept;
    std::string line;
    while (file->gets(line, static_cast<int>(kCacheLine))) {
        std::istringstream words(line);
        std::string domain, id, mode, mx;
        StsPolicy policy;
        if (!(words >> domain >> id >> mode >> policy.max_age >> policy.fetched)) continue;
        // The mx list is read apart from the required fields because a policy of mode none may
        // have no mx, which leaves the line with five words.
        words >> mx;
        const auto parsed = mode_of(mode);
        if (!parsed) continue;
        policy.mode = *parsed;
        policy.id = id;
        std::size_t at = 0;
        while (at < mx.size()) {
            const auto comma = mx.find(',', at);
            policy.mx.push_back(mx.substr(at, comma == std::string::npos ? comma : comma - at));
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
        // Keys are in lower case, so lookups must lower the domain first.
        kept[plat::ascii_lower(domain)] = policy;
    }
    return kept;
}

void write_cache(const std::map<std::string, StsPolicy>& kept) {
    const std::string path = cache_path();
    const std::string temp = path + ".new";
    auto file = plat::File::open(temp, "w");
    bool ok = static_cast<bool>(file);
    for (const auto& [domain, policy] : kept) {
        if (!ok) break;
        std::string mx;
        for (const std::string& pattern : policy.mx)
            mx += (mx.empty() ? "" : ",") + pattern;
        ok = file->printf("%s %s %s %ld %lld %s\n", domain.c_str(), policy.id.c_str(),
                          mode_name(policy.mode), policy.max_age, policy.fetched, mx.c_str());
    }
    // The data is synced and the file closed before the rename, so the cache's name never moves to
    // contents that failed to reach the disk. On a failure the old cache stays and only the
    // temporary file is removed.
    ok = ok && file->sync() && file->close();
    if (!ok || !plat::rename_file(temp, path)) {
        log_line(window(), "[E] failed to write %s", path.c_str());
        plat::remove_file(temp);
    }
}

// Fetched at 1000 with a max_age of 600, a policy is fresh up to 1599 and expired at 1600.
bool fresh(const StsPolicy& policy, long long now) {
    return now < policy.fetched + policy.max_age;
}

// The policy file of a domain over HTTPS; nothing (logged) when it cannot be had.
std::optional<StsPolicy> fetch_policy(const std::string& domain) {
    std::string error;
    const HttpsEntry* https = https_module_ready(error);
    const std::string host = "mta-sts." + domain;
    auto address = https ? ws::get_host_by_name(host) : std::nullopt;
    // The error is replaced only when the HTTPS module is ready; otherwise it still holds the
    // reason the module gave.
    if (https && (!address || address->addresses.empty())) error = "no address for " + host;
    if (!https || !address || address->addresses.empty()) {
        log_line(window(), "[E] MTA-STS policy of %s not fetched: %s", domain.c_str(),
                 error.c_str());
        return std::nullopt;
    }
    const auto port = ws::get_serv_by_name("https", "tcp");
    auto request = std::make_shared<HttpsRequest>();
    request->url = "https://" + host + "/.well-known/mta-sts.txt";
    // Ties the policy host at port 443 to the first address found above and to the port of the
    // services lookup, or 443 when that has none.
    request->connect_to = host + ":" + std::to_string(kHttpsPort) + ":" +
                          ws::inet_ntoa(address->addresses.front()) + ":" +
                          std::to_string(port ? ws::ntohs(*port) : kHttpsPort);
    // The authorities trusted are the TLS client's: SSL_CERT_FILE names others (tests).
    if (const char* ca = std::getenv("SSL_CERT_FILE")) request->ca_file = ca;
    request->timeout_seconds = kStsFetchSeconds;
    request->limit = kStsPolicyLimit;
    auto reply = std::make_shared<HttpsReply>();
    // The lambda holds its own references to request and reply, so both live as long as it does,
    // even if this function has already returned on a cancellation.
    if (!ws::run_blocking([https, request, reply] { https->get(*request, *reply); })) {
        log_line(window(), "[E] MTA-STS policy of %s not fetched: cancelled", domain.c_str());
        return std::nullopt;
    }
    // Only the start is compared, so "text/plain; charset=utf-8" passes. Clearing ok keeps the
    // body from being parsed and leads to the common log line below.
    if (reply->ok && !plat::starts_with_nocase(reply->content_type, "text/plain")) {
        reply->ok = false;
        reply->error = "content type " + reply->content_type;
    }
    std::optional<StsPolicy> policy = reply->ok ? parse_sts_policy(reply->body) : std::nullopt;
    if (reply->ok && !policy) reply->error = "not a policy";
    if (!policy) {
        log_line(window(), "[E] MTA-STS policy of %s not fetched: %s", domain.c_str(),
                 reply->error.c_str());
    }
    // The id and fetch time are not set here; the caller fills them in before caching.
    return policy;
}

}  // namespace

// Gives the id only if the first non-empty field is v=STSv1, so unrelated TXT records yield
// nothing. "v=STSv1; id=a1b2;" gives "a1b2": the empty field after the last semicolon is skipped.
// A field without "=" or an id that is not 1 to 32 letters and digits voids the record; unknown
// keys are passed over.
std::optional<std::string> parse_sts_record(std::string_view text) {
    std::optional<std::string> id;
    bool version = false;
    std::size_t at = 0;
    bool first = true;
    while (at <= text.size()) {
        const auto semi = text.find(';', at);
        const std::string_view field = trim(
            text.substr(at, semi == std::string_view::npos ? std::string_view::npos : semi - at));
        // One past the end is what stops the loop, since a position equal to the size still stands
        // for a last, empty field.
        at = semi == std::string_view::npos ? text.size() + 1 : semi + 1;
        if (field.empty()) continue;
        const auto eq = field.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        const std::string_view key = trim(field.substr(0, eq));
        const std::string_view value = trim(field.substr(eq + 1));
        if (first) {
            if (key != "v" || value != "STSv1") return std::nullopt;
            version = true;
        } else if (key == "id") {
            if (value.empty() || value.size() > 32) return std::nullopt;
            for (char c : value)
                if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
                    return std::nullopt;
            id = std::string(value);
        }
        first = false;
    }
    return version ? id : std::nullopt;
}

// Lines without a colon and unknown keys are ignored, but version, mode and max_age must all be
// present, and at least one mx unless the mode is none.
std::optional<StsPolicy> parse_sts_policy(std::string_view text) {
    StsPolicy policy;
    bool version = false;
    bool mode = false;
    bool age = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lf = text.find('\n', at);
        const std::string_view line =
            trim(text.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at));
        at = lf == std::string_view::npos ? text.size() : lf + 1;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, colon));
        const std::string_view value = trim(line.substr(colon + 1));
        if (key == "version") {
            version = value == "STSv1";
        } else if (key == "mode") {
            const auto parsed = mode_of(value);
            if (!parsed) return std::nullopt;
            policy.mode = *parsed;
            mode = true;
        } else if (key == "max_age") {
            // Digits only and at most ten of them keep the value within a 64-bit long, so
            // std::stol does not throw; the result is then capped at kStsMaxAgeLimit.
            if (value.empty() || value.size() > 10) return std::nullopt;
            for (char c : value)
                if (c < '0' || c > '9') return std::nullopt;
            policy.max_age = std::min(std::stol(std::string(value)), kStsMaxAgeLimit);
            age = true;
        } else if (key == "mx") {
            // Blanks and commas separate fields and patterns in the cache line, so a pattern
            // holding either could not be read back and is dropped.
            if (!value.empty() && value.find_first_of(" ,") == std::string_view::npos)
                policy.mx.push_back(plat::ascii_lower(value));
        }
    }
    if (!version || !mode || !age) return std::nullopt;
    if (policy.mode != StsMode::none && policy.mx.empty()) return std::nullopt;
    return policy;
}

// "*.example.com" matches "mx1.example.com" and "MX1.example.com.", but neither "a.b.example.com"
// nor "example.com" itself.
bool sts_mx_matches(std::string_view pattern, std::string_view host) {
    while (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    if (pattern.size() > 2 && pattern.substr(0, 2) == "*.") {
        // A wildcard stands for exactly one label, the leftmost.
        const auto dot = host.find('.');
        return dot != std::string_view::npos && dot > 0 &&
               plat::equal_nocase(host.substr(dot + 1), pattern.substr(2));
    }
    return plat::equal_nocase(host, pattern);
}

// Answers from the cache alone, with no DNS query or fetch; an expired entry counts as none.
std::optional<StsPolicy> kept_sts_policy(const std::string& domain) {
    const auto kept = read_cache();
    const auto it = kept.find(plat::ascii_lower(domain));
    if (it == kept.end() || !fresh(it->second, std::time(nullptr))) return std::nullopt;
    return it->second;
}

std::optional<StsPolicy> sts_policy_for(const std::string& domain) {
    // A domain starting with "[" is an address literal, which has no name to look a policy up
    // under.
    if (domain.empty() || domain.front() == '[') return std::nullopt;
    const long long now = std::time(nullptr);
    auto kept = read_cache();
    const std::string key = plat::ascii_lower(domain);
    const auto it = kept.find(key);
    // This points into kept, so it must not be read once kept[key] is assigned below. An expired
    // entry counts as missing and is fetched again even if its id has not changed.
    const StsPolicy* cached = it != kept.end() && fresh(it->second, now) ? &it->second : nullptr;

    const auto records = ws::get_txt_by_name("_mta-sts." + domain);
    std::optional<std::string> id;
    int published = 0;
    for (const std::string& record : records ? *records : std::vector<std::string>{}) {
        if (auto found = parse_sts_record(record)) {
            id = found;
            ++published;
        }
    }
    // Without a record (or with more than one) a kept policy stays in force until it expires.
    if (published != 1) return cached ? std::optional<StsPolicy>(*cached) : std::nullopt;
    // The fetch time is not renewed here, so max_age runs from the last real fetch.
    if (cached && cached->id == *id) return *cached;

    std::optional<StsPolicy> policy = fetch_policy(domain);
    if (!policy) return cached ? std::optional<StsPolicy>(*cached) : std::nullopt;
    // The id comes from the TXT record, not the policy file, and is what the next call compares.
    policy->id = *id;
    policy->fetched = now;
    kept[key] = *policy;
    write_cache(kept);
    log_line(window(), "MTA-STS policy of %s: %s, %zu mx", domain.c_str(), mode_name(policy->mode),
             policy->mx.size());
    return policy;
}

// Keeps the order of the hosts. Under enforce the result may be empty, meaning that no host may be
// tried; testing drops nothing and only logs the mismatches, and none returns the list unchanged.
std::vector<std::string> sts_allowed_hosts(const std::string& domain, const StsPolicy& policy,
                                           const std::vector<std::string>& hosts) {
    if (policy.mode == StsMode::none) return hosts;
    std::vector<std::string> allowed;
    for (const std::string& host : hosts) {
        bool matches = false;
        for (const std::string& pattern : policy.mx)
            matches = matches || sts_mx_matches(pattern, host);
        if (matches || policy.mode == StsMode::testing) allowed.push_back(host);
        if (!matches) {
            log_line(window(), "%sMTA-STS of %s: %s is not one of its mx%s",
                     policy.mode == StsMode::enforce ? "[E] " : "", domain.c_str(), host.c_str(),
                     policy.mode == StsMode::enforce ? ": not tried" : " (testing)");
        }
    }
    return allowed;
}

}  // namespace korvo
