// korvod1, the delivery agent: processes the spool ("-qr", "-qr -x" or no argument) or one
// queue entry (its path as the argument) and ends on its own.
#include "agent/agent.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    return korvo::agent::run(plat::command_line(argc, argv, false));
}
