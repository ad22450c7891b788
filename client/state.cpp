// The client's program-wide state and the per-user settings it reads at start-up.
// Settings come from the section named by user_id; a missing key gives its default.
// Not re-entrant in any interesting way: plain assignments on the one thread.
#include "client/state.h"

#include "common/config.h"
#include "delivery/builder.h"
#include "delivery/engine.h"
#include "platform/event.h"

namespace korvo::client {

message_fields_t message_fields;
ClientState client_state;

void reset_client_state() {
    message_fields = message_fields_t{};
    client_state = ClientState{};
    set_command_mode(true);
}

void set_command_mode(bool on) {
    client_state.command_mode = on;
    engine.close_after_job = on;
}

void read_user_settings() {
    const std::string& user = program_settings.user_id;
    ClientOptions& o = client_state.options;
    o.opt_wrap = ini_int(user, "OPT_WRAP", 1) != 0;
    o.opt_tab = ini_int(user, "OPT_TAB", 0) != 0;
    o.send_wrap = ini_int(user, "SENDWRAP", kDefaultSendWrap);
    o.opt_bcc = ini_int(user, "OPT_BCC", 0) != 0;
    o.opt_sendprompt = ini_int(user, "OPT_SENDPROMPT", 1) != 0;
    o.opt_sig = ini_int(user, "OPT_SIG", 1) != 0;
    o.opt_sndreg = ini_int(user, "OPT_SNDREG", 0) != 0;
    o.opt_7bit = ini_int(user, "OPT_7BIT", 0) != 0;
    builder_settings.send_wrap = o.send_wrap;
}

void close_main_window() {
    if (client_state.main_window != 0 && plat::is_window(client_state.main_window))
        plat::send_message(client_state.main_window, plat::WM_CLOSE, 0, 0);
}

}  // namespace korvo::client
