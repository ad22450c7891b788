// korvod, the SMTP server: listens, takes mail into the spool and hands it to korvod1. Its
// command line is ignored.
#include "server/program.h"

int main() {
    return korvo::server::run();
}
