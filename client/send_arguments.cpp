// The parser of the client's send options (-t -c -b -s -u -f -i, and -r without a value) and
// the reduction of address fields to bare addresses. Values longer than their field are
// refused with a message box (the field is left empty, so nothing is sent to a cut address);
// a subject is cut to its capacity. Not re-entrant: fills the program-wide message_fields.
#include <string>
#include <string_view>

#include "client/command_line.h"
#include "client/state.h"
#include "common/config.h"
#include "common/exit_status.h"
#include "platform/ui.h"

namespace korvo::client {
namespace {

constexpr char kNoQuote = 127;  // DEL: the quote character of a value that did not open one
constexpr const char* kUnknownArgCaption = "unknown arg";
constexpr const char* kTooLongText = "Command line value too long: ";

bool is_trailing_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void trim_end(std::string& text) {
    while (!text.empty() && is_trailing_space(text.back()))
        text.pop_back();
}

// Refuses a value longer than its field (capacity counts the terminator).
void enforce_capacity(std::string& field, int capacity, const char* option) {
    if (field.size() < static_cast<std::size_t>(capacity)) return;
    plat::message_box(client_state.main_window, std::string(kTooLongText) + option, kMainTitle,
                      plat::MB_OK | plat::MB_ICONEXCLAMATION);
    note_failure(kExitUsage);
    field.clear();
}

// Reduces one address: the text between "<" and ">", cut at "(", trailing blanks removed.
std::string reduce_one(std::string_view text) {
    std::size_t lt = text.find('<');
    if (lt != std::string_view::npos) {
        text.remove_prefix(lt + 1);
        std::size_t gt = text.find('>');
        if (gt != std::string_view::npos) text = text.substr(0, gt);
    }
    std::size_t paren = text.find('(');
    if (paren != std::string_view::npos) text = text.substr(0, paren);
    std::string out(text);
    trim_end(out);
    return out;
}

// Steps after the options: configured BCC, user-ID, sender, bare addresses, capacities.
void finish_fields(const std::string& previous_user) {
    trim_end(program_settings.user_id);
    if (program_settings.user_id.size() >= static_cast<std::size_t>(kUserIdCapacity))
        enforce_capacity(program_settings.user_id, kUserIdCapacity, "-u");
    if (program_settings.user_id.empty()) program_settings.user_id = previous_user;
    ClientOptions& o = client_state.options;
    const std::string& user = program_settings.user_id;
    if (o.opt_bcc) {
        std::string auto_bcc = ini_string(user, "BCC", "", kBccKeyCapacity);
        if (!auto_bcc.empty()) {
            if (!message_fields.bcc.empty()) message_fields.bcc += ",";
            message_fields.bcc += auto_bcc;
        }
    }
    message_fields.sender = ini_string(user, "MAILADDR", user.c_str(), kSenderCapacity);
    strip_address(message_fields.to);
    strip_address(message_fields.cc);
    strip_address(message_fields.bcc);
    enforce_capacity(message_fields.to, kAddressCapacity, "-t");
    enforce_capacity(message_fields.cc, kAddressCapacity, "-c");
    enforce_capacity(message_fields.bcc, kAddressCapacity, "-b");
    enforce_capacity(message_fields.include_path, kIncludePathCapacity, "-f");
    if (message_fields.subject.size() >= static_cast<std::size_t>(kSubjectCapacity))
        message_fields.subject.resize(kSubjectCapacity - 1);
}

}  // namespace

std::size_t strip_address(std::string& text) {
    if (text.empty()) return 0;
    // Each address of a comma-separated field is reduced on its own. A comma separates two
    // addresses once the text before it holds an "@" or a closed "<...>" or "(...)"; so the
    // comma of a display name ("Bloggs, Joe <joe@x>") does not, and commas inside brackets
    // never do.
    std::string out;
    std::size_t start = 0;
    int angle = 0, paren = 0;
    bool address_seen = false;
    bool first = true;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        char c = i < text.size() ? text[i] : ',';
        if (c == '<') ++angle;
        if (c == '>' && angle > 0 && --angle == 0) address_seen = true;
        if (c == '(') ++paren;
        if (c == ')' && paren > 0 && --paren == 0) address_seen = true;
        if (c == '@') address_seen = true;
        bool split = i == text.size() || (c == ',' && angle == 0 && paren == 0 && address_seen);
        if (!split) continue;
        std::string one = reduce_one(std::string_view(text).substr(start, i - start));
        start = i + 1;
        address_seen = false;
        if (one.find_first_not_of(" \t") == std::string::npos) continue;
        if (!first) out += ',';
        out += one;
        first = false;
    }
    text = out;
    return text.size();
}

namespace {

// The field that receives the value of an option letter; nullptr for an unknown letter.
// "-r" takes no value and is handled by the caller.
std::string* option_field(char letter) {
    switch (letter) {
        case 't':
            return &message_fields.to;
        case 'c':
            return &message_fields.cc;
        case 'b':
            return &message_fields.bcc;
        case 's':
            return &message_fields.subject;
        case 'u':
            return &program_settings.user_id;
        case 'f':
        case 'i':
            return &message_fields.include_path;
        default:
            return nullptr;
    }
}

// Copies one option value from text[i] on into out and returns where the copy stopped: at
// the next "-" outside quotes, or at the end. A value may open with a double quote, an
// apostrophe or DEL; its closing quote is dropped with the blanks and quotes after it, and
// the copy goes on in the same field.
std::size_t copy_value(std::string_view text, std::size_t i, std::string& out) {
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ')
        ++i;
    char quote = kNoQuote;
    bool open = false;
    if (i < n && (text[i] == '"' || text[i] == '\'' || text[i] == kNoQuote)) {
        quote = text[i++];
        open = true;
    }
    while (i < n) {
        char c = text[i];
        if (!open && c == '-') break;
        ++i;
        if (c != quote) {
            out += c;
        } else if (open) {
            open = false;
            while (i < n && (text[i] == ' ' || text[i] == quote))
                ++i;
        } else {
            open = true;
        }
    }
    return i;
}

}  // namespace

void parse_send_arguments(std::string_view text) {
    if (program_settings.user_id.empty()) {
        load_config(client_state.main_window, kProgramTag);
        read_program_settings();
    }
    std::string previous_user = program_settings.user_id;
    std::string* field = nullptr;  // text after a leading "-r" goes nowhere
    std::string discard;
    bool registered = false;
    message_fields = message_fields_t{};

    std::size_t lf = text.find('\n');
    if (lf != std::string_view::npos) text = text.substr(0, lf);
    std::size_t i = text.find('-');
    // Each round starts at a "-"; a "-" at the very end or an unknown letter ends the parse.
    while (i != std::string_view::npos && i + 1 < text.size()) {
        char letter = text[i + 1];
        if (letter == 'r') {
            registered = true;
        } else if (std::string* chosen = option_field(letter)) {
            field = chosen;
            field->clear();
        } else {
            plat::message_box(client_state.main_window, std::string(text.substr(i)),
                              kUnknownArgCaption, plat::MB_OK);
            note_failure(kExitUsage);
            break;
        }
        i = copy_value(text, i + 2, field != nullptr ? *field : discard);
        if (i >= text.size()) break;
    }
    message_fields.registered = registered;
    finish_fields(previous_user);
}

}  // namespace korvo::client
