// The client's dialogs of the compose window and the pieces they share: the message and
// send options, the address book, the attachment chooser, the body font, centring a dialog
// over a window and the signature editor. Each dialog returns 1 for OK and 0 for Cancel or
// the close box; settings are written to the user's section of KORVO.INI as they are taken.
// Modal: may be re-entered only through another dialog they open.
#pragma once

#include <string>

#include "platform/types.h"

namespace korvo::client {

// DLG_MSGOPT "Message Options".
int message_options_dialog(plat::HWND owner);
// DLG_SEND "Send Message"; 1 means send.
int send_options_dialog(plat::HWND owner);
// DLG_ADDRESS "Address Book"; on OK result holds the chosen entries joined by ",".
int address_book(plat::HWND owner, std::string& result);
// The file chooser "Attach File"; 1 when a file was chosen and added to the attachments.
int choose_attachment(plat::HWND owner);

// The body font chosen by the user's FONT key, set on the edit; also gives the average
// character width that places the wrap margin.
struct BodyFont {
    std::string face;
    int height = 0;  // pixels; 0 leaves the back end's size
    int weight = 400;
    bool fixed = true;
    int average_width = 8;
};
BodyFont body_font(plat::HWND body);
// Forgets the user's own font (the compose window closed).
void release_body_font();

// Moves dialog so that its centre lies on the centre of reference's client area, offset
// added to the top.
void center_window(plat::HWND reference, plat::HWND dialog, int offset);

// Starts the user's text editor on the file ($VISUAL, else $EDITOR, else xdg-open), with
// the path as its one argument and no shell. Reports nothing when it fails.
void start_signature_editor(const std::string& path);

}  // namespace korvo::client
