// Queueing a message: reserves a free spool pair (its entry locked), has the message builder
// write the header block and the queue entry, appends the prepared body file, and releases
// the lock only then, so no queue run ever sees a message without its text. A pair whose
// text could not be appended is removed again. Then the message is sent at once (command
// 8002 to the main window) or, when queued for later, the program ends.
// Failures are logged ("File send error of ...") and returned as 0, and the user is told:
// a message box in a window, one line on standard error and a non-zero exit status in
// command mode. Not re-entrant.
#include <cstdio>
#include <string>

#include "client/assembly.h"
#include "client/attachments.h"
#include "client/command_line.h"
#include "client/state.h"
#include "client/windowless.h"
#include "common/exit_status.h"
#include "common/log.h"
#include "common/spool_pair.h"
#include "delivery/builder.h"
#include "platform/event.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/ui.h"

namespace korvo::client {
namespace {

constexpr const char* kNotSentText = "Message not sent: %s failed";

// Appends the prepared body file to the spool body file; true when all of it is there.
// failed names the step that failed.
bool append_text(const std::string& body_file, const std::string& spool_body, std::string& failed) {
    plat::HWND w = client_state.main_window;
    failed = "reading " + body_file;
    auto in = plat::File::open(body_file, "r");
    if (!in) {
        log_line(w, "Failed to open %s", body_file.c_str());
        return false;
    }
    failed = "writing " + spool_body;
    auto out = plat::File::open(spool_body, "a");
    if (!out) {
        log_line(w, "Failed to open %s", spool_body.c_str());
        return false;
    }
    std::string piece;
    bool ok = true;
    while (ok && in->gets(piece, kSpoolCopyPiece))
        ok = out->write(piece);
    if (ok && in->error()) {
        failed = "reading " + body_file;
        ok = false;
    }
    ok = out->sync() && ok;
    ok = out->close() && ok;
    if (!ok) log_line(w, "Failed to write %s", spool_body.c_str());
    return ok;
}

}  // namespace

void report_send_failure(plat::HWND owner, const std::string& step) {
    char text[600];
    std::snprintf(text, sizeof text, kNotSentText, step.c_str());
    if (client_state.command_mode || windowless()) {
        // A file the user named that cannot be read, or a spool that cannot be written.
        report_failure(step.starts_with("reading ") ? kExitNoInput : kExitCantCreate, text);
    } else {
        plat::message_box(owner, text, kMainTitle, plat::MB_OK | plat::MB_ICONSTOP);
    }
}

int queue_message(const std::string& sender, const std::string& to, const std::string& cc,
                  const std::string& bcc, const std::string& subject, bool registered,
                  const std::string& body_file, const text_form& form) {
    plat::HWND w = client_state.main_window;
    message_attachments attachments;
    attachments.boundary = kMimeBoundary;
    if (attachment_count != 0)
        for (const attachment& a : attachment_list)
            attachments.files.push_back(a.path);

    bool queued = false;
    spool_pair pair;
    std::string failed = "writing the spool";
    if (reserve_spool_pair(spool_pair_kind::client, builder_now(), pair)) {
        failed = "writing " + pair.entry_path;
        if (build_message(pair.pending_path, pair.body_path, sender, to, cc, bcc, subject,
                          registered, attachment_count != 0 ? &attachments : nullptr, form))
            queued = append_text(body_file, pair.body_path, failed) && commit_spool_pair(pair);
        if (queued)
            release_spool_pair(pair);
        else
            discard_spool_pair(pair);
    }
    clear_attachments();

    if (!queued) {
        log_line(w, "File send error of %s, %s at %s", body_file.c_str(),
                 last_message.number.c_str(), last_message.time_stamp.c_str());
        report_send_failure(w, failed);
        if (client_state.command_mode) close_main_window();
    } else if (client_state.options.queue_later) {
        close_main_window();
    } else {
        log_line(w, "Queued %s at %s", last_message.number.c_str(),
                 last_message.time_stamp.c_str());
        plat::post_message(w, plat::WM_COMMAND, kCmdProcessNumber,
                           static_cast<plat::LPARAM>(pair.number));
    }
    if (is_temp_name(body_file)) plat::remove_file(body_file);
    return queued ? 1 : 0;
}

}  // namespace korvo::client
