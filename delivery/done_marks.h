// Done marks: what a queue run has delivered, noted in its queue entry's lock file for the run
// that follows should this one be cut off (killed, ended by a fault) before it rewrites or
// removes the entry. A local delivery notes, before its append, the mailbox and the length it
// appends at: the next run looks at that one place of the mailbox, however much mail has been
// appended since, and finds there this run's copy or not. An SMTP session notes the recipients
// the peer took right after the peer's 250 for the data, before QUIT: the next run does not
// offer them again. A run after a cut-off one carries the marks it found into its own lock, so
// a second cut-off loses none of them.
//
// A mark is one write to the lock's open file, not synced: what a program has written survives
// its end however it ends, and the lock itself is no more durable than that (see lock.h). A
// crash of the whole machine may take marks with it; local delivery then falls back to its
// search of the mailbox's end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/recipients.h"

namespace korvo {

// The marks of the run over one queue entry, whose lock is held in slot: set up for the run's
// length (a nested run, korvo1's, gives the outer run its own back at its end).
class EntryMarks {
  public:
    explicit EntryMarks(int slot);
    ~EntryMarks();
    EntryMarks(const EntryMarks&) = delete;
    EntryMarks& operator=(const EntryMarks&) = delete;

  private:
    int outer_slot_;
    std::optional<std::string> outer_found_;
    std::vector<std::string> outer_claimed_;
};

// Notes that the message is about to be appended to the mailbox at this length; false when the
// note could not be written (the append may still go ahead: a double is then possible, never a
// loss). Outside a queue run nothing is noted.
bool note_append(std::string_view mailbox_path, std::int64_t length);
// What the cut-off run before this one left about a mailbox: whether there was such a run,
// whether its lock names any place in this mailbox, and the places (lengths) at which it began
// to append the message that no recipient of this run has matched yet. A caller that finds its
// copy at one of them claims it with claim_append, so two recipients with one mailbox need two
// copies.
struct CutOffAppends {
    bool cut_off = false;
    bool noted = false;
    std::vector<std::int64_t> places;
};
CutOffAppends cut_off_appends(std::string_view mailbox_path);
void claim_append(std::string_view mailbox_path, std::int64_t length);

// The same for a Maildir: the name of the message's file, noted before it appears in new/;
// the names the cut-off run noted for this Maildir that no recipient has matched yet.
bool note_maildir(std::string_view maildir_path, std::string_view name);
std::vector<std::string> cut_off_maildir_names(std::string_view maildir_path);
void claim_maildir(std::string_view maildir_path, std::string_view name);

// Notes the recipients a peer took (its 250 for the data came).
void note_sent(const std::vector<recipient_record*>& accepted);
// Takes out of the list the recipients whose peer took the message in a cut-off run; the
// number taken out.
int drop_sent(recipient_list& list);

}  // namespace korvo
