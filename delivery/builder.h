// The message builder: writes a new message into the spool, the RFC 822 header block of its
// body file (and, for a client message with attachments, the start of its first MIME part)
// and its complete queue entry with the envelope sender and every recipient after alias and
// list expansion. The caller appends the text to the body file afterwards.
// Failures are logged here and returned as 0. Not re-entrant (last_message is program-wide).
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "common/mime_text.h"
#include "platform/file.h"

namespace korvo {

inline constexpr int kDefaultSendWrap = 72;   // the client's fold width unless SENDWRAP says
inline constexpr int kAgentFoldWidth = 78;    // korvod1 always folds here
inline constexpr int kFullNameReadSize = 80;  // FULLNAME: at most 79 characters
inline constexpr std::size_t kAttachmentHeaderLimit = 800;
inline constexpr const char* kMailerName = "KORVO";
inline constexpr const char* kFoldIndent = "         ";   // nine blanks
inline constexpr const char* kPostmaster = "postmaster";  // a from of this name, any case

// The client's attachments as the builder needs them. A message is multipart when files is
// not empty; files holds the attachment paths newest first (the order of "X-Attachments:")
// and boundary the MIME boundary text the caller also uses for its own parts.
struct message_attachments {
    std::vector<std::string> files;
    std::string boundary;
    // A delivery report (both programs): multipart/report of delivery-status, no files; the
    // caller writes the text of its first part, then its status part and the closing boundary.
    bool report = false;
};

// Program-wide inputs of the builder besides its arguments.
struct BuilderSettings {
    int send_wrap = kDefaultSendWrap;  // the client's SENDWRAP; korvod1 ignores it (78)
    std::time_t (*clock)() = nullptr;  // time source; nullptr: the real clock
    unsigned owner = 0;                // message number source; 0: the process id
};
extern BuilderSettings builder_settings;

// What the last build_message derived, kept for the caller's log lines.
struct MessageStamp {
    std::string number;      // "AA%05u"
    std::string time_stamp;  // "%02d%02d%02d%02d%02d": years since 1900, month, day, hour, minute
    // Messages built with this time stamp and number: from the second on, the Message-Id
    // carries the count, so that no two messages of one program share an id.
    unsigned same_stamp_count = 0;
};
extern MessageStamp last_message;

// The builder's current time (builder_settings.clock or the real clock); spool pair numbers
// come from it too.
std::time_t builder_now();
// "postmaster@<local host name>", the from of a postmaster message (its envelope sender is
// the null reverse path "<>": it is a delivery report).
std::string postmaster_address();
// The fold width of the running program: 78 in korvod1, send_wrap in the client.
int builder_fold_width();

// Writes both files; 1 when both were written, 0 otherwise (logged). attachments is ignored in
// korvod1 and for nullptr; text is the form of the (first) text part the caller appends.
// Header texts are cut at their first line break; a non-ASCII subject, full name or display
// name is written as encoded words.
int build_message(const std::string& entry_path, const std::string& body_path,
                  std::string_view from, std::string_view to, std::string_view cc,
                  std::string_view bcc, std::string_view subject, bool registered,
                  const message_attachments* attachments = nullptr, const text_form& text = {});

// The queue entry alone, for a message whose header block and text the caller writes whole
// (the sendmail interface): the envelope sender as given and each recipient list expanded
// as build_message expands To, Cc and Bcc. The message is stamped as build_message stamps
// it (last_message). 1 when the entry was written and synced, 0 otherwise (logged).
int build_entry(const std::string& entry_path, const std::string& body_path,
                std::string_view sender, const std::vector<std::string>& recipients);
// The Message-Id of the message last stamped: "<time stamp.number@local host name>".
std::string last_message_id();

// Writes "label text" as one header line, or folded at the separator over several lines
// (each continuation indented by nine blanks) when it does not fit in width. False when the
// write failed.
[[nodiscard]] bool fold_header(plat::File& stream, std::string_view label, std::string_view text,
                               char separator, int width);

}  // namespace korvo
