// What the compose window's Send and its file inclusion do: the message_fields taken from
// the window's fields, the temporary body file with the text, the attachments and the
// signature, then queue_message; the command line's send of a file; and a file loaded as the
// body text (a binary one is attached instead). Signature and
// attachment files that cannot be opened are left out without a message; a write that fails
// fails the send (nothing is queued, the user is told).
// Not re-entrant (program-wide message_fields and attachment list).
#include <optional>
#include <string>

#include "client/assembly.h"
#include "client/attachments.h"
#include "client/compose_window.h"
#include "client/state.h"
#include "client/windows.h"
#include "common/config.h"
#include "common/log.h"
#include "common/mime_text.h"
#include "platform/event.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/ui.h"

namespace korvo::client {
namespace {

// How much of each compose field is taken.
constexpr std::size_t kComposeAddressLimit = 499;
constexpr std::size_t kComposeSubjectLimit = 79;

// At most limit characters of the text (UTF-8: a character is never split).
std::string cut(const std::string& text, std::size_t limit) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars++ == limit) return text.substr(0, i);
    }
    return text;
}

}  // namespace

bool append_closing_boundary(const std::string& temp_file) {
    auto out = plat::File::open(temp_file, "a");
    if (!out) return false;
    const bool ok = out->printf("\n--%s--\n", kMimeBoundary);
    return out->close() && ok;
}

std::optional<std::string> read_signature(const std::string& user) {
    if (!client_state.options.opt_sig) return std::nullopt;
    std::string path = ini_string(user, "SIGFILE", "", kSigFileCapacity);
    if (path.empty()) path = mail_config.users_dir + "\\" + user + "\\signatur.txt";
    auto sig = plat::File::open(path, "r");
    if (!sig) return std::nullopt;
    std::string text, piece;
    while (sig->gets(piece, kSignaturePiece))
        text += piece;
    return text;
}

bool append_signature_part(const std::string& temp_file,
                           const std::optional<std::string>& signature) {
    if (signature) {
        auto out = plat::File::open(temp_file, "a");
        if (!out) return false;
        const text_form form = text_form_of(*signature, client_state.options.opt_7bit);
        bool ok = out->printf("--%s\n", kMimeBoundary) && out->write(text_part_header(form)) &&
                  out->write("\n") && out->write(encode_text(*signature, form));
        if (!out->close() || !ok) return false;
    }
    return append_closing_boundary(temp_file);
}

int send_composed_message(const compose_fields& fields) {
    plat::HWND w = client_state.main_window;
    message_fields.to = cut(fields.to, kComposeAddressLimit);
    message_fields.subject = cut(fields.subject, kComposeSubjectLimit);
    message_fields.cc = cut(fields.cc, kComposeAddressLimit);
    message_fields.bcc = cut(fields.bcc, kComposeAddressLimit);
    message_fields.sender = ini_string(program_settings.user_id, "MAILADDR", "", kSenderCapacity);

    log_line(w, "bodylen %u", static_cast<unsigned>(fields.body.size() + 3));
    // The first part: the text, and without attachments the signature right after it. Its
    // charset and encoding follow what it holds.
    std::string part = body_part_text(fields.body, client_state.options.opt_wrap);
    const std::optional<std::string> signature = read_signature(program_settings.user_id);
    if (attachment_count == 0 && signature) part += *signature;
    const text_form form = text_form_of(part, client_state.options.opt_7bit);
    std::string temp_file;
    bool written = write_text_file(encode_text(part, form), temp_file) != 0;
    if (written && attachment_count != 0)
        written = append_attachments(client_state.compose_window, temp_file) &&
                  append_signature_part(temp_file, signature);
    if (!written) {
        // Nothing of a message that could not be written whole is queued.
        if (!temp_file.empty()) plat::remove_file(temp_file);
        clear_attachments();
        report_send_failure(w, "writing " + (temp_file.empty() ? "the message" : temp_file));
        return 0;
    }
    int result = queue_message(message_fields.sender, message_fields.to, message_fields.cc,
                               message_fields.bcc, message_fields.subject,
                               message_fields.registered, temp_file, form);
    clear_attachments();
    return result;
}

namespace {

// A text file of the command line as its quoted-printable copy in a new temporary file.
bool quoted_copy(const std::string& path, std::string& temp_file) {
    auto in = plat::File::open(path, "r");
    if (!in) return false;
    std::string text, piece;
    while (in->gets(piece, kSpoolCopyPiece))
        text += piece;
    return !in->error() && write_text_file(quoted_printable(text), temp_file) != 0;
}

}  // namespace

int send_file(const std::string& path) {
    const message_fields_t& m = message_fields;
    if (path.empty() || !is_binary_file(path)) {
        text_form form;
        form.utf8 = !is_ascii_file(path);
        form.quoted_printable = form.utf8 && client_state.options.opt_7bit;
        if (!form.quoted_printable)
            return queue_message(m.sender, m.to, m.cc, m.bcc, m.subject, m.registered, path, form);
        std::string temp_file;
        if (!quoted_copy(path, temp_file)) {
            if (!temp_file.empty()) plat::remove_file(temp_file);
            report_send_failure(client_state.main_window, "reading " + path);
            if (client_state.command_mode) close_main_window();
            return 0;
        }
        if (is_temp_name(path)) plat::remove_file(path);
        return queue_message(m.sender, m.to, m.cc, m.bcc, m.subject, m.registered, temp_file, form);
    }
    // Binary bytes are no text: the file goes as an attachment of an empty text part.
    plat::HWND w = client_state.main_window;
    clear_attachments();
    if (add_attachment(w, path)) ++attachment_count;
    std::string temp_file;
    bool written = write_body_text("", false, temp_file) != 0 && append_attachments(w, temp_file) &&
                   append_closing_boundary(temp_file);
    if (!written) {
        if (!temp_file.empty()) plat::remove_file(temp_file);
        clear_attachments();
        report_send_failure(w, "writing " + (temp_file.empty() ? "the message" : temp_file));
        if (client_state.command_mode) close_main_window();
        return 0;
    }
    return queue_message(m.sender, m.to, m.cc, m.bcc, m.subject, m.registered, temp_file);
}

bool read_include_text(plat::HWND owner, std::string& path, std::string& text) {
    // A binary file loaded as text would be cut and garbled: it is attached instead.
    if (is_binary_file(path)) {
        if (add_attachment(owner, path)) ++attachment_count;
        refresh_attachment_line(client_state.compose_window);
        return false;
    }
    std::int64_t size = plat::file_size(path).value_or(0);
    if (size > kIncludeLimit) {
        int answer = plat::message_box(
            owner,
            "Included file will be trunctated at 60000 characters.\n Include as attachment "
            "instead?",
            kMainTitle, plat::MB_YESNO | plat::MB_ICONSTOP);
        if (answer == plat::IDYES) {
            if (add_attachment(owner, path)) ++attachment_count;
            refresh_attachment_line(client_state.compose_window);
            return false;
        }
        size = kIncludeLimit;
    }
    bool loaded = false;
    auto in = plat::File::open(path, "rb");
    if (!in) {
        plat::message_box(owner, "failed to alloc and lock", "KORVO", plat::MB_OK);
    } else {
        text.assign(static_cast<std::size_t>(size), '\0');
        int got = size > 0 ? in->read(text.data(), static_cast<int>(size)) : 0;
        text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
        // A text cut at the limit ends before the character the limit falls in.
        if (got == kIncludeLimit) text.resize(utf8_whole(text));
        loaded = true;
    }
    if (is_temp_name(path)) {
        plat::remove_file(path);
        path.clear();
    }
    return loaded;
}

int include_file(plat::HWND body_control, std::string& path) {
    std::string text;
    if (!read_include_text(body_control, path, text)) return 1;
    // A text the body cannot hold is refused whole, never cut short.
    if (text.size() > static_cast<std::size_t>(body_text_limit()))
        report_text_too_long(body_control);
    else
        plat::set_window_text(body_control, text);
    return 1;
}

}  // namespace korvo::client
