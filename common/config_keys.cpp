// The table of KORVO.INI's keys and the judge of a configuration by it (see config_keys.h).
// A new key goes into kKeys (and into korvo.ini(5)); its reader may then take its default
// with config_default. Only reads the profile; safe to call before the log is open.
#include "common/config_keys.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "common/config.h"
#include "common/net.h"
#include "common/peer_address.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace korvo {
namespace {

// Holds one row for each known setting (section, name, kind, range, default, readers) and answers
// two kinds of question from it. Readers of a setting look up its default through find_config_key;
// the check walks the sections of the profile, finds the row of each key and tests its value
// against that row, collecting findings in the order they are met. The table is constant and no
// other state is kept, but mail_config.ini_path must be set before the profile is read.
constexpr std::int64_t kAnyInt = INT_MAX;
// For sizes that may exceed an int. It is also above kAnyInt, so value_fault words such a range as
// having no upper end.
constexpr std::int64_t kLargest = INT64_MAX;
constexpr int kValueReadSize = 512;
// A misspelling this many edits away or fewer is offered as "did you mean".
constexpr std::size_t kNearestDistance = 2;

// Marks a row that both the agent and the client read, so a bad value there is fatal to either of
// them but not to the server.
constexpr unsigned kDelivery = kReadByAgent | kReadByClient;

// clang-format off
constexpr ConfigKey kKeys[] = {
    // section  name            kind              min  max           default      readers
    {"_GLOBAL", "MAILDIR",      KeyKind::text,    0, 0,           "C:\\MAIL",  kReadByAll},
    {"_GLOBAL", "SPOOLDIR",     KeyKind::text,    0, 0,           "",          kReadByAll},
    {"_GLOBAL", "USERSDIR",     KeyKind::text,    0, 0,           "",          kReadByAll},
    {"_GLOBAL", "CFGDIR",       KeyKind::text,    0, 0,           "",          kReadByAll},
    {"_GLOBAL", "HOSTNAME",     KeyKind::text,    0, 0,           "",          kReadByAll},
    {"_GLOBAL", "TZ",           KeyKind::text,    0, 0,           "",          kReadByAll},
    {"_GLOBAL", "DEBUG",        KeyKind::number,  -kAnyInt, kAnyInt, "0",      kReadByServer | kDelivery},
    {"_GLOBAL", "VERBOSE",      KeyKind::number,  0, 1,           "1",         kReadByServer},
    {"_GLOBAL", "TRUSTED",      KeyKind::text,    0, 0,           "",          kReadByClient},
    {"_GLOBAL", "ADMIN",        KeyKind::text,    0, 0,           "",          kReadByAll},
    {"_GLOBAL", "MAILBOX",      KeyKind::text,    0, 0,           "",          kDelivery},
    {"_GLOBAL", "MBOXCRLF",     KeyKind::number,  0, 1,           "0",         kDelivery},
    {"_GLOBAL", "MAXMAILBOXES", KeyKind::number,  0, kAnyInt,     "32",        kDelivery},
    {"_SMTP",   "PORT",         KeyKind::number,  1, 65535,       "25",        kReadByServer},
    {"_SMTP",   "LISTEN",       KeyKind::address, 0, 0,           "",          kReadByServer},
    {"_SMTP",   "TIMER",        KeyKind::number,  -32768, 32767,  "30",        kReadByServer},
    {"_SMTP",   "QUEUEMAIL",    KeyKind::number,  0, 2,           "1",         kReadByServer},
    {"_SMTP",   "DIRECT",       KeyKind::number,  0, 1,           "1",         kDelivery},
    {"_SMTP",   "GATE",         KeyKind::text,    0, 0,           "",          kDelivery},
    {"_SMTP",   "DEFHOST",      KeyKind::text,    0, 0,           "LOCALHOST", kDelivery},
    {"_SMTP",   "FILTER",       KeyKind::number,  0, 1,           "0",         kReadByServer},
    {"_SMTP",   "ACCEPTANY",    KeyKind::number,  0, 1,           "0",         kReadByServer},
    {"_SMTP",   "REMOTELISTS",  KeyKind::number,  0, 1,           "1",         kReadByServer},
    {"_SMTP",   "RELAYNETS",    KeyKind::text,    0, 0,           "",          kReadByServer},
    {"_SMTP",   "PEERLIMIT",    KeyKind::number,  0, kAnyInt,     "10",        kReadByServer},
    {"_SMTP",   "SESSIONS",     KeyKind::number,  1, 256,         "20",        kReadByServer},
    {"_SMTP",   "MAXSIZE",      KeyKind::number,  0, kLargest,    "10485760",  kReadByServer},
    {"_SMTP",   "MAXRCPT",      KeyKind::number,  1, kAnyInt,     "1000",      kReadByServer},
    {"_SMTP",   "LOGSIZE",      KeyKind::number,  0, kLargest,    "52428800",  kReadByServer},
    {"_SMTP",   "TLSCERT",      KeyKind::text,    0, 0,           "",          kReadByServer},
    {"_SMTP",   "TLSKEY",       KeyKind::text,    0, 0,           "",          kReadByServer},
    {"_SMTP",   "SUBMISSION",   KeyKind::number,  0, 65535,       "0",         kReadByServer},
    {"_SMTP",   "SUBMISSIONS",  KeyKind::number,  0, 65535,       "0",         kReadByServer},
    {"_SMTP",   "SENDERCHECK",  KeyKind::number,  0, 1,           "1",         kReadByServer},
    {"_SMTP",   "DMARCREJECT",  KeyKind::number,  0, 1,           "0",         kReadByServer},
    {"_SMTP",   "GATETLS",      KeyKind::number,  0, 1,           "0",         kDelivery},
    {"_SMTP",   "GATEUSER",     KeyKind::text,    0, 0,           "",          kDelivery},
    {"_SMTP",   "GATEPASSFILE", KeyKind::text,    0, 0,           "",          kDelivery},
    {"_SMTP",   "DKIMKEY",      KeyKind::text,    0, 0,           "",          kDelivery},
    {"_SMTP",   "DKIMSELECTOR", KeyKind::text,    0, 0,           "",          kDelivery},
    {"_SMTP",   "DKIMDOMAIN",   KeyKind::text,    0, 0,           "",          kDelivery},
    {"_MAIL",   "USERID",       KeyKind::text,    0, 0,           "root",      kDelivery},
    {kUserSection, "MAILADDR",       KeyKind::text,   0, 0,       "",            kDelivery},
    {kUserSection, "FULLNAME",       KeyKind::text,   0, 0,       "",            kDelivery},
    {kUserSection, "MAILBOX",        KeyKind::text,   0, 0,       "",            kDelivery},
    {kUserSection, "UNIXUSER",       KeyKind::text,   0, 0,       "",            kDelivery},
    {kUserSection, "PWHASH",         KeyKind::text,   0, 0,       "",            kReadByServer},
    {kUserSection, "SIGFILE",        KeyKind::text,   0, 0,       "",            kReadByClient},
    {kUserSection, "BCC",            KeyKind::text,   0, 0,       "",            kReadByClient},
    {kUserSection, "OPT_SIG",        KeyKind::number, 0, 1,       "1",           kReadByClient},
    {kUserSection, "OPT_WRAP",       KeyKind::number, 0, 1,       "1",           kReadByClient},
    {kUserSection, "OPT_TAB",        KeyKind::number, 0, 1,       "0",           kReadByClient},
    {kUserSection, "OPT_BCC",        KeyKind::number, 0, 1,       "0",           kReadByClient},
    {kUserSection, "OPT_SENDPROMPT", KeyKind::number, 0, 1,       "1",           kReadByClient},
    {kUserSection, "OPT_ATTACH",     KeyKind::number, 0, 1,       "0",           kReadByClient},
    {kUserSection, "OPT_SNDREG",     KeyKind::number, 0, 1,       "0",           kReadByClient},
    {kUserSection, "OPT_DQUEUE",     KeyKind::number, 0, 1,       "0",           kReadByClient},
    {kUserSection, "OPT_7BIT",       KeyKind::number, 0, 1,       "0",           kReadByClient},
    {kUserSection, "SENDWRAP",       KeyKind::number, 0, kAnyInt, "72",          kReadByClient},
    {kUserSection, "SMTPWIN",        KeyKind::text,   0, 0,       "",            kReadByClient},
    {kUserSection, "FONT",           KeyKind::number, -kAnyInt, kAnyInt, "1",    kReadByClient},
    {kUserSection, "FHEIGHT",        KeyKind::number, -kAnyInt, kAnyInt, "-11",  kReadByClient},
    {kUserSection, "FWIDTH",         KeyKind::number, -kAnyInt, kAnyInt, "0",    kReadByClient},
    {kUserSection, "FWEIGHT",        KeyKind::number, -kAnyInt, kAnyInt, "400",  kReadByClient},
    {kUserSection, "FPITCH",         KeyKind::number, -kAnyInt, kAnyInt, "49",   kReadByClient},
    {kUserSection, "FNAME",          KeyKind::text,   0, 0,       "Courier New", kReadByClient},
    {kUserSection, "ADDRBOOK",       KeyKind::number, 0, 3,       "0",           kReadByClient},
};
// clang-format on

// The system sections whose keys are all in the table ([_aliases] holds names of its own).
constexpr std::string_view kCheckedSections[] = {"_GLOBAL", "_SMTP", "_MAIL"};

// The empty test must come first, because front() on an empty view is undefined. A section without
// a name counts as a user's.
bool is_user_section(std::string_view section) {
    return section.empty() || section.front() != '_';
}

// Strips blanks and tabs at both ends; a text of nothing else becomes "", which value_fault then
// handles as an empty value.
std::string trim(std::string_view text) {
    const std::size_t b = text.find_first_not_of(" \t");
    if (b == std::string_view::npos) return "";
    return std::string(text.substr(b, text.find_last_not_of(" \t") - b + 1));
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Edit distance of two names without case (insertions, deletions, substitutions and the swap
// of two neighbours, the usual slips of a typist).
std::size_t distance(std::string_view a_in, std::string_view b_in) {
    const std::string a = upper(a_in), b = upper(b_in);
    // d[i][j] is the distance between the first i letters of a and the first j letters of b. The
    // extra row and column stand for the empty prefix, which is reached by deleting or inserting
    // every letter.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            // The cheapest of dropping a letter of a, adding a letter of b, and keeping or
            // replacing the current pair.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Two swapped neighbours cost one edit instead of two substitutions: PROT against PORT
            // gives 1. The tests on i and j keep the indexes with - 2 inside the strings and the
            // table.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// " (did you mean LISTEN?)" for the nearest key of the system sections, with its section when
// that is another one; "" when nothing is near.
std::string nearest_hint(std::string_view section, std::string_view name) {
    const ConfigKey* best = nullptr;
    // Starting one above the limit lets the plain "smaller than best" test also enforce the limit:
    // a distance of 2 is accepted, 3 is not.
    std::size_t best_distance = kNearestDistance + 1;
    for (const ConfigKey& k : kKeys) {
        if (is_user_section(k.section)) continue;
        const std::size_t d = distance(name, k.name);
        // On a tie, a key of the section the name was written in wins.
        const bool better = d < best_distance || (d == best_distance && best != nullptr &&
                                                  !plat::equal_nocase(best->section, section) &&
                                                  plat::equal_nocase(k.section, section));
        if (better) {
            best = &k;
            best_distance = d;
        }
    }
    // A hint that would change as many letters as the name has is no hint. With QX the nearest key
    // is TZ at distance 2, which equals the length of the name, so nothing is offered; TX is one
    // edit away and gets the hint.
    if (best == nullptr || best_distance >= name.size()) return "";
    if (plat::equal_nocase(best->section, section))
        return " (did you mean " + std::string(best->name) + "?)";
    // A correctly spelled key in the wrong section ends here too: PORT under [_GLOBAL] has
    // distance 0 to the row of [_SMTP], so the hint names that section.
    return " (did you mean [" + std::string(best->section) + "] " + std::string(best->name) + "?)";
}

// Accepts an optional sign and decimal digits, nothing else, so blanks must be trimmed before the
// call. On failure `out` is left as it was.
bool parse_number(const std::string& text, std::int64_t& out) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    // Reached after the sign is consumed, so this refuses a lone "-" or "+" as well as an empty
    // text.
    if (i == text.size()) return false;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        const int digit = text[i] - '0';
        // Tested before the multiplication, since signed overflow is undefined. With value
        // 922337203685477580 a next digit 7 still fits and gives exactly INT64_MAX, while 8 does
        // not. Once at the limit the value stays there, but the loop goes on so that a later
        // character that is no digit is still refused.
        if (value > (INT64_MAX - digit) / 10) {
            value = INT64_MAX;  // out of every range
            continue;
        }
        value = value * 10 + digit;
    }
    // Negating cannot overflow, because value lies between 0 and INT64_MAX.
    out = negative ? -value : value;
    return true;
}

std::string where(std::string_view section, std::string_view key) {
    return "KORVO.INI [" + std::string(section) + "] " + std::string(key);
}

// Appends a finding to `out` for each key of one section that is unknown or has a bad value; good
// values leave no trace. `reader` is the bit of the asking program and decides only whether a
// finding is fatal, not whether it is reported.
void judge_values(const std::string& section, unsigned reader, bool user,
                  std::vector<ConfigFinding>& out) {
    for (const std::string& key : plat::get_private_profile_keys(section, mail_config.ini_path)) {
        const ConfigKey* known = find_config_key(section, key);
        if (known == nullptr) {
            // Unknown keys are reported in the system sections only, and never as fatal; in a
            // user's section they are passed over silently. Such a finding has no table row, hence
            // the null pointer.
            if (!user)
                out.push_back({false, nullptr,
                               where(section, key) + ": unknown key" + nearest_hint(section, key)});
            continue;
        }
        const std::string value = ini_string(section, key, "", kValueReadSize);
        const std::string fault = value_fault(*known, value);
        if (fault.empty()) continue;
        // Fatal only when the asking program reads this key. A bad PORT is fatal to the server,
        // while the client gets the same finding as a mere remark. The row pointer refers to the
        // constant table and stays valid.
        out.push_back({(known->readers & reader) != 0, known,
                       where(section, key) + "=" + value + ": " + fault});
    }
}

}  // namespace

// The view refers to the constant table, so it may be kept for the whole run.
std::span<const ConfigKey> config_keys() {
    return kKeys;
}

// Names compare without case. All user sections share the rows listed under kUserSection, whatever
// the user is called, so MAILBOX finds one row in [_GLOBAL] and another in a user's section.
// Returns null when the section has no such key.
const ConfigKey* find_config_key(std::string_view section, std::string_view name) {
    const bool user = is_user_section(section);
    for (const ConfigKey& k : kKeys) {
        const bool same_section =
            user ? k.section == kUserSection : plat::equal_nocase(k.section, section);
        if (same_section && plat::equal_nocase(k.name, name)) return &k;
    }
    return nullptr;
}

// Gives 0 for an unknown key and for a default that is not a number, such as the empty one of
// HOSTNAME.
int config_default(std::string_view section, std::string_view name) {
    const ConfigKey* k = find_config_key(section, name);
    std::int64_t value = 0;
    if (k == nullptr || !parse_number(std::string(k->default_value), value)) return 0;
    // The numeric defaults in the table all fit an int; a new one that is read through here must
    // fit as well.
    return static_cast<int>(value);
}

// Takes the default from the table, so a reader and the check cannot disagree about it. The value
// itself is not compared with the range of the row here; that is the work of value_fault.
int config_int(std::string_view section, std::string_view name) {
    return ini_int(section, name, config_default(section, name));
}

// Returns "" for an acceptable value, otherwise the end of a sentence that judge_values puts after
// the key and its value. Blanks around the value do not count.
std::string value_fault(const ConfigKey& key, std::string_view value) {
    const std::string text = trim(value);
    switch (key.kind) {
        case KeyKind::text:
            return "";
        case KeyKind::address:
            // An empty address is accepted without being parsed, as it is the default of LISTEN.
            return text.empty() || parse_address_list(text) ? "" : "not an IPv4 or IPv6 address";
        case KeyKind::number: {
            // An empty value reads as 0 in the profile service, which its range judges.
            std::int64_t number = 0;
            // An empty text leaves number at 0. So an empty PORT is a fault, its range being 1 to
            // 65535, while an empty PEERLIMIT passes as 0.
            const bool parsed = text.empty() || parse_number(text, number);
            if (parsed && number >= key.min && number <= key.max) return "";
            // The message names only the limits that mean something: both ends open gives "not a
            // number", an open upper end gives the minimum alone, as for PEERLIMIT, and VERBOSE=2
            // gives "not a number from 0 to 1". The order matters, because a range open at both
            // ends would also pass the second test.
            if (key.min <= -kAnyInt && key.max >= kAnyInt) return "not a number";
            if (key.max >= kAnyInt) return "not a number of at least " + std::to_string(key.min);
            return "not a number from " + std::to_string(key.min) + " to " +
                   std::to_string(key.max);
        }
    }
    // No listed kind gets here; the return covers a value outside the enumeration.
    return "";
}

// Judges the sections in the order the profile service lists them, fatal findings and others
// mixed, so a caller must look at the flag of each.
std::vector<ConfigFinding> check_config_keys(unsigned reader) {
    std::vector<ConfigFinding> out;
    for (const std::string& section : plat::get_private_profile_sections(mail_config.ini_path)) {
        const bool user = is_user_section(section);
        // User sections are checked whatever their name, system sections only when listed in
        // kCheckedSections. Any other section that starts with '_' is skipped whole, so its own
        // names are not reported as unknown keys.
        bool checked = user;
        for (std::string_view s : kCheckedSections)
            checked |= plat::equal_nocase(s, section);
        if (checked) judge_values(section, reader, user, out);
    }
    return out;
}

// Runs the whole check and returns the text of the first fatal finding, dropping the remarks. ""
// means that no value this reader uses was found at fault.
std::string first_fatal_config(unsigned reader) {
    for (const ConfigFinding& f : check_config_keys(reader))
        if (f.fatal) return f.text;
    return "";
}

}  // namespace korvo
