// korvo1, the mail client: see client/main_window.h.
#include "client/main_window.h"

int main(int argc, char** argv) {
    return korvo::client::client_main(argc, argv);
}
