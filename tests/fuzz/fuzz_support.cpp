// The shared tree and the property check of the harnesses (see fuzz_support.h).
#include "tests/fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/config.h"

namespace korvo_fuzz {

korvo_test::MailTree& tree(const char* program_tag) {
    static std::unique_ptr<korvo_test::MailTree> shared;
    if (!shared) {
        shared = std::make_unique<korvo_test::MailTree>(std::vector<std::string>{"alice", "bob"});
        shared->hosts({"127.0.0.1 korvo.test", "10.9.9.9 remote.test"});
        shared->load(program_tag);  // removed at the normal end of a run, kept after a crash
    }
    return *shared;
}

void fail(const char* property, std::string_view detail) {
    std::fprintf(stderr, "property broken: %s\n  %.*s\n", property, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

}  // namespace korvo_fuzz
