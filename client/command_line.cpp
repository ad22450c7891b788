// Which job a command line asks for. The forms are tested in the order of the table, each by
// substring search anywhere in the text; the first that matches wins. Option strings carry
// their trailing blank, so "-qr" alone (three characters) is the interactive mode.
#include "client/command_line.h"

#include <array>

#include "platform/types.h"

namespace korvo::client {
namespace {

struct CommandForm {
    const char* needle;  // nullptr: exactly "SEND"
    CommandChoice choice;
};

// clang-format off
constexpr std::array<CommandForm, 6> kForms = {{
    {nullptr, {kCmdCreateMessage, false, false, true, ShowRule::minimised_unless}},
    {"-qr ",  {kCmdProcessAll, true, true, false, ShowRule::min_no_activate}},
    {"-sq ",  {kCmdShowQueues, true, false, true, ShowRule::minimised_unless}},
    {"-f ",   {kCmdSendFile, true, false, true, ShowRule::minimised_unless}},
    {"-i ",   {kCmdCompose, true, false, true, ShowRule::minimised_unless}},
    {"-t ",   {kCmdCompose, true, false, true, ShowRule::minimised_unless}},
}};
// clang-format on
constexpr CommandChoice kQueuePath = {kCmdProcessPath, true, false, true,
                                      ShowRule::min_no_activate};

}  // namespace

std::string client_command_line(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (i > 1) line += ' ';
        // A lone "-" (standard input for -f) is a value, not the start of an option.
        bool quote = argc > 2 && (arg.find(' ') != std::string_view::npos ||
                                  arg.find('-', 1) != std::string_view::npos || arg == "-");
        if (quote) line += '"';
        line += arg;
        if (quote) line += '"';
    }
    return line;
}

CommandChoice choose_command(std::string_view line) {
    if (line.size() <= kInteractiveLimit) return CommandChoice{};
    for (const CommandForm& form : kForms) {
        bool match = form.needle == nullptr ? line == "SEND"
                                            : line.find(form.needle) != std::string_view::npos;
        if (match) return form.choice;
    }
    return kQueuePath;
}

int show_command_for(const CommandChoice& choice, int asked, bool debug) {
    switch (choice.show) {
        case ShowRule::as_asked:
            return asked;
        case ShowRule::min_no_activate:
            return plat::SW_SHOWMINNOACTIVE;
        case ShowRule::minimised_unless:
            if (debug || asked == plat::SW_SHOWMINNOACTIVE) return asked;
            return plat::SW_SHOWMINIMIZED;
    }
    return asked;
}

}  // namespace korvo::client
