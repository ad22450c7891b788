// Done marks, kept as lines of the entry's lock file after its own four: "appending at <length>
// to <mailbox>" and "sent to <user>@<host>". They are read back from the lock a cut-off run
// left (lock_broken_text), never from a lock still held. The append mark is written before the
// append's first byte, so no copy is ever in a mailbox without it; the sent mark before QUIT.
// Each costs one small write to the lock's open file.
#include "delivery/done_marks.h"

#include <cstdlib>
#include <utility>

#include "common/lock.h"
#include "common/log.h"
#include "platform/event.h"
#include "platform/text.h"

namespace korvo {

namespace {

constexpr std::string_view kAppendMark = "appending at ";
constexpr std::string_view kAppendTo = " to ";
constexpr std::string_view kSentMark = "sent to ";
constexpr std::string_view kMaildirMark = "delivering ";
constexpr std::string_view kMaildirInto = " into ";

struct MarkState {
    int slot = 0;                      // the entry's lock; 0 outside a queue run
    std::optional<std::string> found;  // the marks of the cut-off run before this one
    std::vector<std::string> claimed;  // append marks matched by this run's recipients
};
MarkState marks;

// Each line of the text that is a mark, in order; line ends taken off.
std::vector<std::string> mark_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with(kAppendMark) || line.starts_with(kSentMark) ||
            line.starts_with(kMaildirMark))
            lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

std::string append_line(std::string_view mailbox_path, std::int64_t length) {
    return std::string(kAppendMark) + std::to_string(length) + std::string(kAppendTo) +
           std::string(mailbox_path);
}

std::string maildir_line(std::string_view maildir_path, std::string_view name) {
    return std::string(kMaildirMark) + std::string(name) + std::string(kMaildirInto) +
           std::string(maildir_path);
}

bool is_claimed(const std::string& line) {
    for (const std::string& c : marks.claimed)
        if (c == line) return true;
    return false;
}

std::string address_of(const recipient_record& r) {
    return r.user + "@" + r.host;
}

}  // namespace

EntryMarks::EntryMarks(int slot)
    : outer_slot_(marks.slot),
      outer_found_(std::move(marks.found)),
      outer_claimed_(std::move(marks.claimed)) {
    marks.slot = slot;
    marks.found = lock_broken_text(slot);
    marks.claimed.clear();
    if (!marks.found) return;
    // Carried into this run's lock in one write, for a run after this one.
    std::string carried;
    for (const std::string& line : mark_lines(*marks.found))
        carried += (carried.empty() ? "" : "\r\n") + line;
    if (!carried.empty() && !lock_note(slot, carried))
        log_line(plat::main_window(), "[E] failed to note in the lock of a queue entry");
}

EntryMarks::~EntryMarks() {
    marks.slot = outer_slot_;
    marks.found = std::move(outer_found_);
    marks.claimed = std::move(outer_claimed_);
}

bool note_append(std::string_view mailbox_path, std::int64_t length) {
    if (marks.slot == 0) return true;
    return lock_note(marks.slot, append_line(mailbox_path, length));
}

CutOffAppends cut_off_appends(std::string_view mailbox_path) {
    CutOffAppends out;
    if (!marks.found) return out;
    out.cut_off = true;
    for (const std::string& line : mark_lines(*marks.found)) {
        if (!line.starts_with(kAppendMark)) continue;
        const auto to = line.find(kAppendTo, kAppendMark.size());
        if (to == std::string::npos || line.substr(to + kAppendTo.size()) != mailbox_path) continue;
        out.noted = true;
        bool claimed = false;
        for (const std::string& c : marks.claimed)
            claimed = claimed || c == line;
        if (!claimed)
            out.places.push_back(std::strtoll(line.c_str() + kAppendMark.size(), nullptr, 10));
    }
    return out;
}

void claim_append(std::string_view mailbox_path, std::int64_t length) {
    marks.claimed.push_back(append_line(mailbox_path, length));
}

bool note_maildir(std::string_view maildir_path, std::string_view name) {
    if (marks.slot == 0) return true;
    return lock_note(marks.slot, maildir_line(maildir_path, name));
}

std::vector<std::string> cut_off_maildir_names(std::string_view maildir_path) {
    std::vector<std::string> names;
    if (!marks.found) return names;
    for (const std::string& line : mark_lines(*marks.found)) {
        if (!line.starts_with(kMaildirMark) || is_claimed(line)) continue;
        // The name holds no blank; the path, after it, may.
        const auto into = line.find(kMaildirInto, kMaildirMark.size());
        if (into == std::string::npos || line.substr(into + kMaildirInto.size()) != maildir_path)
            continue;
        names.push_back(line.substr(kMaildirMark.size(), into - kMaildirMark.size()));
    }
    return names;
}

void claim_maildir(std::string_view maildir_path, std::string_view name) {
    marks.claimed.push_back(maildir_line(maildir_path, name));
}

void note_sent(const std::vector<recipient_record*>& accepted) {
    if (marks.slot == 0 || accepted.empty()) return;
    std::string text;
    for (const recipient_record* r : accepted)
        text += (text.empty() ? "" : "\r\n") + std::string(kSentMark) + address_of(*r);
    if (!lock_note(marks.slot, text))
        log_line(plat::main_window(), "[E] failed to note in the lock of a queue entry");
}

int drop_sent(recipient_list& list) {
    if (!marks.found) return 0;
    const std::vector<std::string> lines = mark_lines(*marks.found);
    int dropped = 0;
    for (recipient_record* r = first_recipient(list.tail); r && r->next;) {
        bool sent = false;
        for (const std::string& line : lines)
            sent = sent || (line.starts_with(kSentMark) &&
                            plat::equal_nocase(std::string_view(line).substr(kSentMark.size()),
                                               address_of(*r)));
        if (!sent) {
            r = r->next;
            continue;
        }
        log_line(plat::main_window(), "message already sent to %s", address_of(*r).c_str());
        r = unlink_recipient(r);
        ++dropped;
    }
    list.first = first_recipient(list.tail);
    return dropped;
}

}  // namespace korvo
