// Message assembly and queueing: the body text with long lines broken into a temporary file,
// the signature and closing boundary, and the spool pair made of it by the message builder,
// sent at once (command 8002 to the main window) or left for a later queue run.
// Failures are logged (or shown, for the user's own actions) and returned as 0.
// Not re-entrant: works on the program-wide message_fields and attachment list.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/mime_text.h"
#include "platform/types.h"

namespace korvo::client {

inline constexpr std::size_t kWrapThreshold = 74;  // lines this long (with CR LF) stay whole
inline constexpr int kMinSendWrap = 1;
inline constexpr int kSignaturePiece = 80;   // signature lines: pieces of 79 characters
inline constexpr int kSpoolCopyPiece = 512;  // body copy: pieces of 511 characters
inline constexpr std::int64_t kIncludeLimit = 60000;
inline constexpr const char* kTempPrefix = "tmp";

// The fields of a compose window as it hands them over.
struct compose_fields {
    std::string to;
    std::string cc;
    std::string bcc;
    std::string subject;
    std::string body;
};

// The body text with its lines broken (when break_lines), then CR LF.
std::string body_part_text(std::string_view text, bool break_lines);
// Writes the text unchanged into a new temporary file, named in temp_file. 1 when the whole
// text was written.
int write_text_file(std::string_view text, std::string& temp_file);
// Writes body_part_text into a new temporary file, named in temp_file. 1 when written.
int write_body_text(std::string_view text, bool break_lines, std::string& temp_file);

// Appends the closing boundary of a multipart message. False when the write failed.
[[nodiscard]] bool append_closing_boundary(const std::string& temp_file);
// The user's signature text when OPT_SIG is on and the file (SIGFILE, else signatur.txt in
// the user's directory) can be read; nothing otherwise.
std::optional<std::string> read_signature(const std::string& user);
// Appends the signature as a part of its own (when there is one) and the closing boundary of
// a multipart message. False when a write failed.
[[nodiscard]] bool append_signature_part(const std::string& temp_file,
                                         const std::optional<std::string>& signature);

// Tells the user that a send failed at the step ("writing C:\\TMP\\X.TMP"): a message box,
// or in command mode one line on standard error and a non-zero exit status.
void report_send_failure(plat::HWND owner, const std::string& step);

// Builds the spool pair and appends the body file's text; 1 when the pair is complete. form
// is the charset and encoding of the body file's (first) text part.
int queue_message(const std::string& sender, const std::string& to, const std::string& cc,
                  const std::string& bcc, const std::string& subject, bool registered,
                  const std::string& body_file, const text_form& form = {});

// The command line's send of a file (-f or -i) with the message_fields: a text file is the
// message's text, read whole (labelled utf-8 when it is not ASCII, and then quoted-printable
// through a temporary file when OPT_7BIT asks); a file the attachment test finds binary is
// sent as a base64 attachment of an otherwise empty message. 1 when queued.
int send_file(const std::string& path);

// The compose window's Send: message_fields from the window, the temporary body file with
// attachments and signature, then queue_message. 1 when queued.
int send_composed_message(const compose_fields& fields);

// Loads a file (at most 60000 bytes) as the text of a body edit control. 1 when done.
// A file larger than that may be attached instead (the user is asked); a ".tmp" file is
// deleted once read and the path emptied.
int include_file(plat::HWND body_control, std::string& path);
// The same for a caller without an edit control: true when text holds the file's text.
bool read_include_text(plat::HWND owner, std::string& path, std::string& text);

// Text from a stream for -f and -i: "-" names standard input, and a path that names a pipe,
// a FIFO or a character device (/dev/stdin, the /dev/fd/N of a shell's "<(cmd)") is read to
// its end, where alone its size is known. Either is copied once into a temporary file that
// takes the path's place (the send removes it when done, as every temporary body), so the
// steps that read the text more than once all see all of it. A path of a regular file is
// left as it is. False, the path unchanged, when the stream could not be read or copied.
bool take_streamed_text(std::string& path);

// True when the name ends in ".tmp" in any letter case.
bool is_temp_name(std::string_view path);

}  // namespace korvo::client
