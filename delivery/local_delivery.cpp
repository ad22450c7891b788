// Local delivery: appends one message (a body file) to one mailbox of a user of this machine,
// under the mailbox's lock file, in the mbox form the mail readers of this platform read: a
// "From " separator line, the message with every line that begins with "From " quoted as
// ">From " (a line already ">From " is left alone), its last line ended, and an empty line.
// Mailboxes have LF line ends; [_GLOBAL] MBOXCRLF=1 keeps CR LF for a DOS reader.
// The message is on disk (fsync) before success is reported; an append that fails part way
// cuts the mailbox back to its old length, so a mailbox never holds half a message, and the
// recipient waits for the next run. Each append is first noted as the entry's done mark (see
// done_marks.h): when the entry's earlier run was cut off after its append, before it could
// rewrite the entry, the mailbox does not get the message a second time. Names that could
// leave the user's directory, and mailbox names that name no mailbox file, are refused as unknown
// users. Failures are results (local_result), logged here.
#include "delivery/local_delivery.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/config.h"
#include "common/local_names.h"
#include "common/lock.h"
#include "common/log.h"
#include "common/mailbox_name.h"
#include "delivery/done_marks.h"
#include "delivery/lookup.h"
#include "delivery/mailbox_bound.h"
#include "delivery/maildir.h"
#include "platform/event.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/shared_file.h"

namespace korvo {

namespace {

constexpr int kMailboxNameLimit = 8;
constexpr int kUnixUserSize = 64;      // the UNIXUSER key: an account name
constexpr int kMailboxPathSize = 144;  // the MAILBOX key: at most 143 characters
constexpr int kBodyPieceSize = 80;     // the body is copied in pieces of up to 79 characters
constexpr const char* kMainMailbox = "main";
constexpr const char* kDayNames = "SunMonTueWedThuFriSat";
constexpr const char* kMonthNames = "JanFebMarAprMayJunJulAugSepOctNovDec";
constexpr std::size_t kSeparatorTimeSize = 24;  // "Mon Jan 05 14:03:09 1995"
// The spool's folder of dotlock files kept from one delivery to the next (see shared_file.h).
constexpr const char* kKeptDotlocksFolder = "/.dotlocks";
// How far back from a mailbox's end a run after a cut-off one looks for that run's copy when
// the run's lock names no place for it.
constexpr std::int64_t kCutOffSearchBytes = 4 * 1024 * 1024;
// The line a mailbox lock carries with the mailbox's length before the holder's append.
constexpr const char* kLengthNote = "mailbox length ";
constexpr const char* kFileNote = " file ";
// A part copy left by an ended delivery is read in pieces of this size.
constexpr std::int64_t kPartCopyPiece = 64 * 1024;

struct MailboxName {
    std::string user;
    std::string mailbox;
};

// "user", "user-box" or "user=box"; the mailbox is cut at its first "." and to 8 characters.
MailboxName split_name(const std::string& name) {
    auto at = name.find('-');
    if (at == std::string::npos) at = name.find('=');
    MailboxName out{name, kMainMailbox};
    if (at != std::string::npos) {
        out.user = name.substr(0, at);
        out.mailbox = name.substr(at + 1);
        out.mailbox = out.mailbox.substr(0, out.mailbox.find('.'));
        if (out.mailbox.size() > kMailboxNameLimit) out.mailbox.resize(kMailboxNameLimit);
    }
    return out;
}

bool holds_any(const std::string& text, const char* chars) {
    return text.find_first_of(chars) != std::string::npos;
}

// Names come from the network: a user name that could name a path outside the users
// directory is refused (the mailbox name has its own rule, checked before the split).
bool is_safe_name(const MailboxName& name) {
    if (name.user.empty() || holds_any(name.user, "/\\:")) return false;
    // "." would be the users directory itself.
    return name.user != "." && name.user.find("..") == std::string::npos;
}

std::string separator_time() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char text[32];
    std::snprintf(text, sizeof text, "%.3s %.3s %02d %02d:%02d:%02d %04d",
                  kDayNames + 3 * t.tm_wday, kMonthNames + 3 * t.tm_mon, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_sec, t.tm_year + 1900);
    return text;
}

// Mailbox dotlocks are kept in the spool between deliveries, so a delivery makes no inode for
// one; the spool's Linux path is mapped once for each spool directory the configuration names.
void keep_dotlocks_in_spool() {
    static std::string spool, kept;
    if (spool != mail_config.spool_dir) {
        spool = mail_config.spool_dir;
        // No spool named: no folder made in whatever the current directory is.
        kept = spool.empty() ? std::string() : plat::host_path(spool) + kKeptDotlocksFolder;
        plat::set_kept_dotlock_directory(kept);
    }
}

// Cuts the mailbox back to the length it had before this delivery; false when that failed
// (logged: the mailbox may then end in part of a message).
bool cut_back(plat::SharedFile& mailbox, const std::string& path, std::int64_t length) {
    const bool ok = mailbox.truncate(length) && mailbox.sync();
    if (!ok)
        log_line(plat::main_window(), "[E] failed to cut back %s: %s", path.c_str(),
                 std::strerror(mailbox.error()));
    return ok;
}

// True when the file is empty or its last byte ends a line.
bool ends_a_line(const plat::SharedFile& mailbox, std::int64_t length) {
    std::string last;
    return length <= 0 || !mailbox.read_at(length - 1, 1, last) || last == "\n";
}

enum class Append { done, try_later };

// The line end of mailboxes: LF, or CR LF with [_GLOBAL] MBOXCRLF=1.
std::string_view mailbox_line_end() {
    return ini_int("_GLOBAL", "MBOXCRLF", 0) == 1 ? "\r\n" : "\n";
}

// A mailbox that cannot be opened for these reasons may open at the next run (a full disk, an
// I/O error, too many open files); any other (no such directory, no permission, a name that
// names no file) stays until someone mends it.
bool is_passing_error(int error) {
    return error == ENOSPC || error == EDQUOT || error == EIO || error == EMFILE ||
           error == ENFILE || error == ENOMEM || error == EINTR || error == EAGAIN;
}

// The result, logged with its reason, of a mailbox that could not be opened under its locks.
int refused_open(plat::SharedOpen opened, int error, const std::string& path) {
    const plat::HWND window = plat::main_window();
    switch (opened) {
        case plat::SharedOpen::busy:
            log_line(window, "lock failed %s (held by another program)", path.c_str());
            return local_lock_busy;
        case plat::SharedOpen::refused:
            log_line(window, "[E] %s is not a regular file of one link: not written", path.c_str());
            return local_failed;
        default:
            log_line(window, "[E] failed to open %s: %s", path.c_str(), std::strerror(error));
            return is_passing_error(error) ? local_try_later : local_failed;
    }
}

// The body's text as it goes into the mailbox: the mailbox's line ends, "From " quoted at
// every line start, the last line ended, and the empty line that ends the message; for a
// Maildir (mbox false) only the line ends and the last line ended. False when the body could
// not be read.
bool render_body(plat::File& body, std::string_view eol, std::string& text, bool mbox = true) {
    std::string piece;
    bool line_start = true;
    while (body.gets(piece, kBodyPieceSize)) {
        if (mbox && line_start && piece.starts_with("From ")) text += '>';
        line_start = piece.back() == '\n';
        if (line_start) piece.pop_back();
        text += piece;
        if (line_start) text += eol;
    }
    if (!line_start) text += eol;
    if (mbox) text += eol;
    return !body.error();
}

// True when the mailbox holds, at this length, the copy a cut-off run of the entry began to
// append there (its done mark names the place): the separator line for this sender (after the
// line end it gives a mailbox whose last line had none), then exactly this text. Mail appended
// since lies after it and costs nothing: only the copy's own bytes are read.
bool appended_at(const plat::SharedFile& mailbox, std::int64_t at, std::int64_t length,
                 std::string_view head, std::string_view text, std::string_view eol) {
    const std::string lead(ends_a_line(mailbox, at) ? "" : eol);
    const std::size_t time_at = lead.size() + head.size();
    const std::size_t text_at = time_at + kSeparatorTimeSize + eol.size();
    const auto need = static_cast<std::int64_t>(text_at + text.size());
    if (at < 0 || length - at < need) return false;
    std::string copy;
    if (!mailbox.read_at(at, static_cast<std::size_t>(need), copy)) return false;
    const std::string_view seen(copy);
    return seen.starts_with(lead + std::string(head)) &&
           seen.substr(text_at - eol.size(), eol.size()) == eol && seen.substr(text_at) == text;
}

// True when the mailbox's last kCutOffSearchBytes (and the message's own length) hold this
// message: a separator line for this sender, then exactly this text, up to the next
// separator or the end. Asked only when the entry's earlier run was cut off and its lock
// names no place in this mailbox (a lock that lost its notes in a crash of the machine):
// then that is its copy, appended before it could rewrite the queue entry.
bool already_appended(const plat::SharedFile& mailbox, std::int64_t length, std::string_view head,
                      std::string_view text, std::string_view eol) {
    const std::int64_t separator =
        static_cast<std::int64_t>(head.size() + kSeparatorTimeSize + eol.size());
    const std::int64_t need = separator + static_cast<std::int64_t>(text.size());
    if (length < need) return false;
    const std::int64_t from = std::max<std::int64_t>(0, length - need - kCutOffSearchBytes);
    std::string tail;
    if (!mailbox.read_at(from, static_cast<std::size_t>(length - from), tail)) return false;
    const auto sep = static_cast<std::size_t>(separator);
    for (std::size_t at = tail.rfind(text); at != std::string::npos && at >= sep;
         at = at == 0 ? std::string::npos : tail.rfind(text, at - 1)) {
        const std::size_t line = at - sep;
        const bool starts_line = line == 0 ? from == 0 : tail[line - 1] == '\n';
        const std::size_t after = at + text.size();
        const bool ends_message =
            after == tail.size() || std::string_view(tail).substr(after).starts_with("From ");
        if (starts_line && ends_message && std::string_view(tail).substr(line).starts_with(head) &&
            std::string_view(tail).substr(at - eol.size(), eol.size()) == eol)
            return true;
    }
    return false;
}

// The cut-off run's copy of the message in this mailbox, if it made one: found at a place its
// lock names and claimed, so that a second recipient of the entry with the same mailbox still
// gets its own; without such a place, searched for at the mailbox's end.
bool found_cut_off_copy(const plat::SharedFile& mailbox, const std::string& mailbox_path,
                        std::int64_t length, std::string_view head, std::string_view text,
                        std::string_view eol) {
    const CutOffAppends cut = cut_off_appends(mailbox_path);
    if (!cut.noted) return cut.cut_off && already_appended(mailbox, length, head, text, eol);
    for (const std::int64_t at : cut.places) {
        if (!appended_at(mailbox, at, length, head, text, eol)) continue;
        claim_append(mailbox_path, at);
        return true;
    }
    return false;
}

// Appends separator, message and empty line to the locked mailbox, unless a cut-off run already
// did. Anything that fails part way cuts the mailbox back. A separator always starts a line: an
// older mailbox whose last line has no line end gets one, or the message would be glued to it.
Append append_message(plat::SharedFile& mailbox, const std::string& mailbox_path,
                      const std::string& body_path, std::string_view sender) {
    const plat::HWND window = plat::main_window();
    auto body = plat::File::open(body_path, "r");
    if (!body) {
        log_line(window, "[E] failed to open file %s", body_path.c_str());
        return Append::try_later;
    }
    const std::string_view eol = mailbox_line_end();
    std::string text;
    if (!render_body(*body, eol, text)) {
        log_line(window, "[E] failed to read file %s", body_path.c_str());
        return Append::try_later;
    }
    // The separator names the sender's address; SMTP parameters after its ">" are no part
    // of it and would push the date out of its place.
    const auto gt = sender.find('>');
    const std::string_view address =
        gt == std::string_view::npos ? sender : sender.substr(0, gt + 1);
    const std::string head = "From " + std::string(address) + " ";

    const std::int64_t old_length = mailbox.size();
    if (old_length < 0) {
        log_line(window, "[E] failed to read %s: %s", mailbox_path.c_str(), std::strerror(errno));
        return Append::try_later;
    }
    if (found_cut_off_copy(mailbox, mailbox_path, old_length, head, text, eol)) {
        log_line(window, "message already in %s", mailbox_path.c_str());
        return Append::done;
    }
    // Noted before the first byte goes in, so that no copy is ever there without it.
    (void)note_append(mailbox_path, old_length);  // a lost note risks a double, never a loss
    std::string separator(ends_a_line(mailbox, old_length) ? "" : eol);
    separator += head + separator_time();
    separator += eol;
    bool ok = mailbox.append(separator + text) && mailbox.sync();
    // A new mailbox's name must survive a crash as well as its contents.
    if (ok && mailbox.created()) ok = plat::sync_directory_of(mailbox_path);
    if (ok) return Append::done;
    log_line(window, "[E] failed to write %s: %s", mailbox_path.c_str(),
             std::strerror(mailbox.error()));
    (void)cut_back(mailbox, mailbox_path, old_length);  // logged; the delivery failed anyway
    return Append::try_later;
}

// The note a delivery leaves in its lock before it appends: the mailbox's length and which file
// it is, "mailbox length N file DEVICE:INODE".
std::string length_note(const plat::SharedFile& mailbox) {
    return kLengthNote + std::to_string(mailbox.size()) + kFileNote +
           std::to_string(mailbox.id().device) + ":" + std::to_string(mailbox.id().inode);
}

// Whether text is a separator line's time as separator_time() writes it.
bool is_separator_time(std::string_view text) {
    const auto is_name = [](std::string_view names, std::string_view name) {
        for (std::size_t at = 0; at + 3 <= names.size(); at += 3)
            if (names.substr(at, 3) == name) return true;
        return false;
    };
    static constexpr std::string_view kForm = "Www Mmm dd dd:dd:dd dddd";
    if (text.size() != kForm.size() || !is_name(kDayNames, text.substr(0, 3)) ||
        !is_name(kMonthNames, text.substr(4, 3)))
        return false;
    for (std::size_t i = 7; i < kForm.size(); ++i)
        if (kForm[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i]))
                            : text[i] != kForm[i])
            return false;
    return true;
}

// Whether the mailbox's bytes from `from` to its end `to` can only be what a delivery that ended
// in its append left there: one separator line of this system's form at `from` (after the line
// end it gives a mailbox whose last line had none), no other line that starts "From " (a copy
// quotes those), and no empty line at the end (a whole message may be anyone's). Asked for a
// lock whose note cannot say which file it was (an older build's): a reader's rewrite since
// would have had to leave exactly one part message at exactly the noted length.
bool is_lone_part_copy(const plat::SharedFile& mailbox, std::int64_t from, std::int64_t to,
                       std::string_view eol) {
    std::string piece;
    const auto first = static_cast<std::size_t>(std::min<std::int64_t>(to - from, kPartCopyPiece));
    if (!mailbox.read_at(from, first, piece)) return false;
    std::string_view seen(piece);
    std::size_t line = 0;
    if (seen.starts_with(eol)) line = eol.size();
    const std::size_t end = seen.find(eol, line);
    if (end == std::string_view::npos) return false;
    const std::string_view separator = seen.substr(line, end - line);
    if (!separator.starts_with("From ") || separator.size() < 5 + 1 + kSeparatorTimeSize ||
        separator[separator.size() - kSeparatorTimeSize - 1] != ' ' ||
        !is_separator_time(separator.substr(separator.size() - kSeparatorTimeSize)))
        return false;
    // The rest, piece by piece, each read from a little before the last one ended so that a
    // line start cut between two pieces is still seen.
    constexpr std::string_view kLineStart = "\nFrom ";
    std::int64_t at = from + static_cast<std::int64_t>(end);
    std::string last;
    while (at < to) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(to - at, kPartCopyPiece));
        if (!mailbox.read_at(at, n, piece)) return false;
        if (piece.find(kLineStart) != std::string::npos) return false;
        at += static_cast<std::int64_t>(n);
        last = piece.substr(piece.size() - std::min(piece.size(), 2 * eol.size()));
        if (at < to) at -= static_cast<std::int64_t>(kLineStart.size() - 1);
    }
    const std::string closing = std::string(eol) + std::string(eol);
    return !last.ends_with(closing) && !last.ends_with("\n\n");
}

// The mailbox lock of a program that ended in its append names the mailbox's length before
// it and its file: whatever lies beyond that length in that file is that append's part message
// (its entry still holds the recipient, whose next run delivers it whole). Cut back to that
// length, under the readers' locks, and only in the very file noted at no more than its length:
// a mailbox that a reader has since replaced, or rewritten shorter, is not the one noted.
void cut_crashed_append(plat::SharedFile& mailbox, const std::string& path,
                        const std::optional<std::string>& lock_text) {
    if (!lock_text) return;
    const auto at = lock_text->find(kLengthNote);
    if (at == std::string::npos || (at != 0 && (*lock_text)[at - 1] != '\n')) return;
    char* end = nullptr;
    const std::int64_t length =
        std::strtoll(lock_text->c_str() + at + std::strlen(kLengthNote), &end, 10);
    unsigned long long device = 0, inode = 0;
    const std::string file_note = std::string(kFileNote) + "%llu:%llu";
    const bool file_noted = std::sscanf(end, file_note.c_str(), &device, &inode) == 2;
    if (file_noted && mailbox.id() != plat::FileId{device, inode}) return;
    const std::int64_t size = mailbox.size();
    if (size <= length) return;
    if (!file_noted && !is_lone_part_copy(mailbox, length, size, mailbox_line_end())) return;
    log_line(plat::main_window(), "[E] cut back %s to %lld, where a delivery that ended stopped",
             path.c_str(), static_cast<long long>(length));
    (void)cut_back(mailbox, path, length);  // logged when it fails
}

// Mailboxes whose lock this program waited for in vain, and when.
constexpr auto kBusyLockMemory = std::chrono::seconds(60);
std::map<std::string, std::chrono::steady_clock::time_point> busy_locks;

bool lock_busy_lately(const std::string& path) {
    const auto it = busy_locks.find(path);
    if (it == busy_locks.end()) return false;
    if (std::chrono::steady_clock::now() - it->second < kBusyLockMemory) return true;
    busy_locks.erase(it);
    return false;
}

void note_lock_busy(const std::string& path) {
    busy_locks[path] = std::chrono::steady_clock::now();
}

// The Unix account that owns the user's new mailboxes (UNIXUSER), in owner; false (logged)
// when the key names no account of this system.
bool mailbox_owner(const std::string& user, std::optional<std::pair<uid_t, gid_t>>& owner) {
    const std::string account = ini_string(user, "UNIXUSER", "", kUnixUserSize);
    if (account.empty() || (owner = plat::unix_account(account))) return true;
    log_line(plat::main_window(), "[E] UNIXUSER %s of %s is no account of this system",
             account.c_str(), user.c_str());
    return false;
}

// An existing mailbox of the user's own directory, made before the user had an account here
// (by delivery or an administrator, as root), goes to that account so its readers can open it.
// One another account owns stays as it is: the mail still goes in, and the log says why the
// user may not read it. Delivery goes on whatever this finds.
void give_mailbox_to_owner(plat::SharedFile& mailbox, const std::string& path,
                           std::pair<uid_t, gid_t> owner, const std::string& user) {
    const plat::HWND window = plat::main_window();
    switch (mailbox.give_to(owner)) {
        case plat::SharedFile::Handover::given:
            log_line(window, "%s given to the UNIXUSER of %s", path.c_str(), user.c_str());
            break;
        case plat::SharedFile::Handover::foreign:
            log_line(window,
                     "[E] %s is owned by another account than the UNIXUSER of %s: left as it is",
                     path.c_str(), user.c_str());
            break;
        case plat::SharedFile::Handover::failed:
            log_line(window, "[E] failed to give %s to the UNIXUSER of %s: %s", path.c_str(),
                     user.c_str(), std::strerror(mailbox.error()));
            break;
        case plat::SharedFile::Handover::kept:
            break;
    }
}

// A message into a Maildir: no locks (see maildir.h); the result as deliver_local's.
int deliver_into_maildir(const std::string& path, const std::string& body_path,
                         std::string_view sender, const std::string& user) {
    std::optional<std::pair<uid_t, gid_t>> owner;
    if (!mailbox_owner(user, owner)) return local_failed;
    auto body = plat::File::open(body_path, "r");
    std::string text;
    if (!body || !render_body(*body, "\n", text, false)) {
        log_line(plat::main_window(), "[E] failed to %s file %s", body ? "read" : "open",
                 body_path.c_str());
        return local_try_later;
    }
    // The copy a cut-off run of the entry linked into the Maildir is not delivered again.
    for (const std::string& name : cut_off_maildir_names(path)) {
        if (!maildir_holds(path, name)) continue;
        claim_maildir(path, name);
        log_line(plat::main_window(), "message already in %s", path.c_str());
        return local_delivered;
    }
    const auto note = [&](std::string_view name) { (void)note_maildir(path, name); };
    switch (deliver_to_maildir(path, sender, text, owner, note)) {
        case MaildirResult::delivered:
            return local_delivered;
        case MaildirResult::try_later:
            return local_try_later;
        default:
            return local_failed;
    }
}

void notify_mail_reader() {
    if (const plat::HWND reader = plat::find_window("KORVO")) {
        plat::post_message(reader, plat::WM_COMMAND, kNewMailCommand, 0);
    }
}

}  // namespace

int deliver_local(std::string_view body_path, std::string_view sender, std::string_view name) {
    const plat::HWND window = plat::main_window();
    std::string target(name);
    std::string alias;
    if (find_alias(target, kLocalAliasSize, alias)) target = alias;
    // A list alias reaches local delivery only when its list gave nobody to deliver to
    // (the queue run's reader stands a good list for its members).
    if (names_list_file(target)) {
        const ListFault fault = read_list(target).fault;
        log_line(window, "[E] alias %s: the list %s %s", std::string(name).c_str(), target.c_str(),
                 list_fault_text(fault));
        return fault == ListFault::unreadable || fault == ListFault::none ? local_try_later
                                                                          : local_failed;
    }

    if (!has_valid_mailbox(target)) return local_failed;
    MailboxName box = split_name(target);
    if (!is_safe_name(box) || !is_registered_user(box.user)) return local_failed;

    const std::string from(sender);
    log_line(window, "Local delivery to %s (%s) from %s", box.user.c_str(), box.mailbox.c_str(),
             from.c_str());

    const std::string user_dir = mail_config.users_dir + "\\" + box.user;
    if (!equal_nocase(box.mailbox, kMainMailbox) &&
        !plat::file_exists(user_dir + "\\" + box.mailbox + ".mbx") &&
        !may_create_mailbox(user_dir, box.mailbox)) {
        log_line(window, "no new mailbox %s for %s: main mailbox", box.mailbox.c_str(),
                 box.user.c_str());
        box.mailbox = kMainMailbox;
    }
    std::string path;
    if (equal_nocase(box.mailbox, kMainMailbox)) {
        path = ini_string(box.user, "MAILBOX", "", kMailboxPathSize);
        if (!path.empty()) log_line(window, "altmbx=%s", path.c_str());
    }
    if (path.empty() && equal_nocase(box.mailbox, kMainMailbox)) {
        // A default for every user's main mailbox: a Maildir of that name in the user's directory.
        const std::string shared = ini_string("_GLOBAL", "MAILBOX", "", kMailboxPathSize);
        if (is_maildir(shared) && is_valid_mailbox_name(shared.substr(0, shared.size() - 1)))
            path = user_dir + "\\" + shared;
    }
    if (path.empty()) path = user_dir + "\\" + box.mailbox + ".mbx";
    if (is_maildir(path)) {
        const int result = deliver_into_maildir(path, std::string(body_path), sender, box.user);
        log_line(window, "Local %s to %s(%s) from %s",
                 result == local_delivered ? "successful" : "failed", box.user.c_str(),
                 box.mailbox.c_str(), from.c_str());
        if (result == local_delivered) notify_mail_reader();
        return result;
    }

    // A mailbox whose lock was waited for in vain lately is only tried: the entries after
    // this one, other users' among them, are not held up by a holder that does not let go.
    const bool busy_lately = lock_busy_lately(path);
    const int slot = busy_lately ? lock_try(plat::owner_number(), path)
                                 : lock_acquire(plat::owner_number(), path);
    if (slot == 0) {
        if (!busy_lately) note_lock_busy(path);
        log_line(window, "lock failed %s", path.c_str());
        // A directory that is missing or may not be written is no busy mailbox: it stays so.
        if (const int error = plat::create_error_in_directory_of(path)) {
            log_line(window, "[E] cannot create files beside %s: %s", path.c_str(),
                     std::strerror(error));
            return local_failed;
        }
        return local_lock_busy;
    }
    // A user who reads mail as a Unix account of this system owns the mailboxes made for it.
    std::optional<std::pair<uid_t, gid_t>> owner;
    if (!mailbox_owner(box.user, owner)) {
        lock_release(slot);
        return local_failed;
    }
    keep_dotlocks_in_spool();
    plat::SharedFile mailbox;
    // The same for the readers' locks: a reader that keeps them is waited for once a minute.
    const plat::SharedOpen opened = mailbox.open_locked(path, !busy_lately, owner);
    int result = local_delivered;
    if (opened != plat::SharedOpen::locked) {
        if (opened == plat::SharedOpen::busy && !busy_lately) note_lock_busy(path);
        result = refused_open(opened, mailbox.error(), path);
    } else {
        if (owner && path == user_dir + "\\" + box.mailbox + ".mbx")
            give_mailbox_to_owner(mailbox, path, *owner, box.user);
        cut_crashed_append(mailbox, path, lock_broken_text(slot));
        // Should this program end in the append, the next holder cuts the mailbox back to here.
        (void)lock_note(slot, length_note(mailbox));
        if (append_message(mailbox, path, std::string(body_path), sender) != Append::done)
            result = local_try_later;
        mailbox.unlock();
    }
    lock_release(slot);
    const bool delivered = result == local_delivered;
    log_line(window, "Local %s to %s(%s) from %s", delivered ? "successful" : "failed",
             box.user.c_str(), box.mailbox.c_str(), from.c_str());
    if (delivered) notify_mail_reader();
    return result;
}

}  // namespace korvo
