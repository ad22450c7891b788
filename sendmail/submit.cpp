// Queueing a message handed to the sendmail interface (see submit.h). The spool pair's
// entry stays locked until the text and the entry are both on disk, as the client queues.
#include "sendmail/submit.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "common/config.h"
#include "common/config_keys.h"
#include "common/exit_status.h"
#include "common/host.h"
#include "common/local_names.h"
#include "common/log.h"
#include "common/mail_date.h"
#include "common/mime_text.h"
#include "common/spool_pair.h"
#include "delivery/builder.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"

namespace korvo::sendmail {
namespace {

// Queues one message under the identity of the calling Unix account. calling_user works out who
// calls and whether that account may name another sender, and envelope_sender settles the sender
// from that. submit then reserves a spool pair, builds the queue entry, completes the header and
// writes the text, in that order because the Message-ID comes from the built entry. A failure up
// to the commit ends in a temporary failure status; once the pair is committed the message counts
// as queued, even if the agent does not start.
constexpr int kValueReadSize = 256;
constexpr int kQueueAllMail = 2;
constexpr int kQueueSeveral = 1;

// Whether the comma-separated [_GLOBAL] TRUSTED names the login.
bool trusted(const std::string& login) {
    // Compares whole names, case included, after cutting blanks around each: "ann , bob" names ann
    // and bob but not "an". Empty items between commas are passed over.
    const std::string list = ini_string("_GLOBAL", "TRUSTED", "", kValueReadSize);
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        std::string name = list.substr(start, comma - start);
        name.erase(0, name.find_first_not_of(" \t"));
        name.erase(name.find_last_not_of(" \t") + 1);
        if (!name.empty() && name == login) return true;
        // For the last name comma equals list.size(), so start becomes one more than the size and
        // the loop ends.
        start = comma + 1;
    }
    return false;
}

uid_t tree_owner() {
    struct stat st {};
    // The 0 for a failed stat matches only root, who may set the sender anyway, so a missing tree
    // gives no other account that right.
    if (::stat(plat::host_path(mail_config.mail_dir).c_str(), &st) != 0) return 0;
    return st.st_uid;
}

// "Full Name <address>", the name quoted or as encoded words when it needs to be.
std::string mailbox_text(const std::string& name, const std::string& address) {
    if (name.empty()) return address;
    bool plain = true, ascii = true;
    for (unsigned char c : name) {
        // One pass sets both flags: a byte from 0x80 up clears only ascii, while an ASCII
        // character outside the list, such as the dot in "J. Doe", clears only plain.
        ascii &= c < 0x80;
        plain &= c >= 0x80 || std::isalnum(c) ||
                 std::string_view(" !#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) !=
                     std::string::npos;
    }
    std::string shown = name;
    // Tested before plain because encoded words are not recognised inside a quoted string; a name
    // that needs both treatments must be encoded.
    if (!ascii) {
        shown = header_words(name, " ");
    } else if (!plain) {
        shown = "\"";
        for (char c : name) {
            if (c == '"' || c == '\\') shown += '\\';
            shown += c;
        }
        shown += "\"";
    }
    return shown + " <" + address + ">";
}

// Writes the header as it stands, so a Bcc field has to be removed before the message gets here.
// The empty line is written even when the body is empty, since it ends the header.
bool write_text(const std::string& body_path, const Message& m) {
    auto out = plat::File::open(body_path, "w");
    if (!out) return false;
    bool ok = true;
    for (const std::string& field : m.header)
        ok = ok && out->write(field + "\n");
    ok = ok && out->write("\n");
    for (const std::string& line : m.body)
        ok = ok && out->write(line + "\n");
    // sync and close stand left of the &&, so both run after a failed write too, and an error they
    // report still makes the result false.
    ok = out->sync() && ok;
    return out->close() && ok;
}

}  // namespace

Caller calling_user() {
    Caller c;
    // The real user id, not the effective one, so a set-user-ID program still sees who called it.
    const uid_t uid = ::getuid();
    const passwd* pw = ::getpwuid(uid);
    c.login = pw ? pw->pw_name : std::to_string(uid);
    if (pw && pw->pw_gecos) {
        c.full_name = pw->pw_gecos;
        // Keeps the part before the first comma: "Ann Lee,Room 4" gives "Ann Lee". Without a comma
        // find returns npos and substr keeps everything.
        c.full_name = c.full_name.substr(0, c.full_name.find(','));
    }
    // A registered user of the tree is known by the address and name of its section.
    const bool registered = registered_user(c.login).value_or(false);
    const std::string address =
        registered ? ini_string(c.login, "MAILADDR", "", kMailAddrReadSize) : "";
    c.address = address.empty() ? c.login + "@" + local_host_name : address;
    if (registered) {
        const std::string full = ini_string(c.login, "FULLNAME", "", kFullNameReadSize);
        if (!full.empty()) c.full_name = full;
    }
    c.may_set_sender = uid == 0 || uid == tree_owner() || trusted(c.login);
    return c;
}

std::string envelope_sender(const Caller& caller, const Submission& s) {
    if (s.sender.empty()) return caller.address;
    // Comes before the "<>" case, so a null sender needs the same permission as any other address.
    if (!caller.may_set_sender) {
        std::fprintf(stderr,
                     "%s: -f %s is not allowed for %s (see TRUSTED in korvo.ini(5)); the sender "
                     "is %s\n",
                     program_name().c_str(), s.sender.c_str(), caller.login.c_str(),
                     caller.address.c_str());
        return caller.address;
    }
    if (s.sender == "<>") return "<>";
    return s.sender;
}

// Adds a field only when the header has none of that name, so the message's own fields win; with a
// From present, neither full name is used.
void complete_header(Message& m, const Caller& caller, const Submission& s,
                     const std::string& sender) {
    // The From is the sender the envelope names (the caller's own for a null one).
    const std::string& address = sender == "<>" ? caller.address : sender;
    if (!has_field(m, "From"))
        m.header.push_back(
            "From: " + mailbox_text(s.full_name.empty() ? caller.full_name : s.full_name, address));
    if (!has_field(m, "Date")) m.header.push_back("Date: " + mail_date(builder_now()));
    if (!has_field(m, "Message-ID")) m.header.push_back("Message-ID: " + last_message_id());
}

int submit(Message& m, const Submission& s) {
    const Caller caller = calling_user();
    const std::string sender = envelope_sender(caller, s);
    spool_pair pair;
    // Nothing was reserved on this path, so there is no pair to discard.
    if (!reserve_spool_pair(spool_pair_kind::client, builder_now(), pair)) {
        report_failure(kExitTempFail, "the message was not queued: the spool " +
                                          mail_config.spool_dir + " cannot be written");
        return exit_status(kExitTempFail);
    }
    // The entry stamps the message, which names its Message-ID; the text follows it under
    // the pair's lock, and only then is the entry given its name.
    bool queued = build_entry(pair.pending_path, pair.body_path, sender, s.recipients) != 0;
    if (queued) {
        complete_header(m, caller, s, sender);
        // The commit runs only after write_text has succeeded, so an entry is never named for text
        // that is incomplete.
        queued = write_text(pair.body_path, m) && commit_spool_pair(pair);
    }
    if (!queued) {
        discard_spool_pair(pair);
        report_failure(kExitTempFail,
                       "the message was not queued: writing " + pair.body_path + " failed");
        return exit_status(kExitTempFail);
    }
    release_spool_pair(pair);
    log_line(0, "Queued %s at %s from %s for %zu recipient(s)", last_message.number.c_str(),
             last_message.time_stamp.c_str(), sender.c_str(), s.recipients.size());
    // 2 or more makes all mail wait; 1 makes only mail with several recipients wait, so one
    // recipient starts the agent and two do not; lower values start it at once.
    const int queue_mail = config_int("_SMTP", "QUEUEMAIL");
    const bool waits =
        queue_mail >= kQueueAllMail || (queue_mail == kQueueSeveral && s.recipients.size() > 1);
    // The pair was released above, so the agent is not handed an entry this process still locks. A
    // failed start is only logged, because the message is already on disk.
    if (!waits && !plat::start_program("korvod1", {pair.entry_path}))
        log_line(0, "[E] korvod1 could not be started for %s; it waits for the queue run",
                 pair.entry_path.c_str());
    return kExitOk;
}

}  // namespace korvo::sendmail
