// The client's command line: the choice of job and the parser of the send options, over any
// text. Properties: every field holds less than its capacity (a longer value is refused, a
// subject cut), the user-ID is never empty, no field holds a line feed (the line ends at the
// first), and a line of three characters or fewer is the interactive mode.
#include <cstdint>
#include <string>

#include "client/command_line.h"
#include "client/state.h"
#include "common/config.h"
#include "platform/ui.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void check_capacity(const std::string& field, int capacity, const char* name) {
    FUZZ_CHECK(field.size() < static_cast<std::size_t>(capacity), std::string(name) + ": " + field);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvo_fuzz::tree("GSC");
    const std::string line(korvo_fuzz::text(data, size));
    using namespace korvo::client;

    const CommandChoice choice = choose_command(line);
    if (line.size() <= kInteractiveLimit) FUZZ_CHECK(choice.command == 0, line);

    korvo::program_settings.user_id = "alice";
    korvo_fuzz::quietly([&] { parse_send_arguments(line); });
    plat::headless::clear_scripts();
    const message_fields_t& f = message_fields;
    check_capacity(f.to, kAddressCapacity, "to");
    check_capacity(f.cc, kAddressCapacity, "cc");
    check_capacity(f.bcc, kAddressCapacity, "bcc");
    check_capacity(f.subject, kSubjectCapacity, "subject");
    check_capacity(f.include_path, kIncludePathCapacity, "include path");
    check_capacity(korvo::program_settings.user_id, kUserIdCapacity, "user");
    FUZZ_CHECK(!korvo::program_settings.user_id.empty(), line);
    for (const std::string* field : {&f.to, &f.cc, &f.bcc, &f.subject, &f.include_path})
        FUZZ_CHECK(field->find('\n') == std::string::npos, line);
    return 0;
}
