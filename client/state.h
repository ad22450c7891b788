// The client's program-wide state: its windows, the command-line job flags, the per-user
// settings read at start-up and changed by the dialogs, and message_fields, the one record
// of the message being prepared. One instance each for the whole run; reset_client_state()
// restores the initial values (tests). Not thread-safe; the client has one thread.
#pragma once

#include <string>

#include "delivery/builder.h"
#include "platform/types.h"

namespace korvo::client {

// Capacities of the message_fields record (characters, including the terminator of the
// original buffers: a field holds at most capacity - 1).
inline constexpr int kSenderCapacity = 80;
inline constexpr int kSubjectCapacity = 256;
inline constexpr int kAddressCapacity = 512;
inline constexpr int kIncludePathCapacity = 144;
inline constexpr int kUserIdCapacity = 20;
inline constexpr int kBccKeyCapacity = 100;
inline constexpr int kSigFileCapacity = 144;

inline constexpr const char* kMainClass = "KORVO1";
inline constexpr const char* kMainTitle = "KORVO SMTP Client";
inline constexpr const char* kProgramTag = "GSC";

struct message_fields_t {
    std::string sender;
    std::string subject;
    std::string to;
    std::string cc;
    std::string bcc;
    std::string include_path;
    bool registered = false;
};
extern message_fields_t message_fields;

// Per-user settings kept in memory (the dialogs change them for the rest of the run).
struct ClientOptions {
    bool opt_wrap = true;
    bool opt_tab = false;
    int send_wrap = kDefaultSendWrap;
    bool opt_bcc = false;
    bool opt_sendprompt = true;
    bool opt_sig = true;
    bool opt_attach = false;
    bool opt_sndreg = false;
    bool opt_7bit = false;     // text that is not ASCII goes as quoted-printable
    bool queue_later = false;  // the queue-for-later flag, set only by DLG_SEND
};

struct ClientState {
    plat::HWND main_window = 0;
    plat::HWND compose_window = 0;
    bool command_mode = true;
    bool exit_after_run = false;
    bool winsock_started = false;
    std::string command_text;  // the command line handed to the posted job
    std::string last_input;    // the text last entered in input_prompt
    ClientOptions options;
};
extern ClientState client_state;

void reset_client_state();

// command_mode is also the delivery engine's "close the main window after the job" flag.
void set_command_mode(bool on);

// Reads the per-user settings of the start-up table (and OPT_SIG, OPT_SNDREG) from the
// section of the current user_id into client_state.options.
void read_user_settings();

// Closes the main window (the program then ends).
void close_main_window();

}  // namespace korvo::client
