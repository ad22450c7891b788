// What the harnesses share: one temporary mail tree for the whole run, made at the first
// call and removed at exit (users alice and bob; this host korvo.test at 127.0.0.1 and
// remote.test at 10.9.9.9 in the stack's HOSTS file; KORVO_RESOLVER=hosts, so no lookup ever
// leaves the machine's files), and the check that stops a run when a property fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tests/support/support.h"

namespace korvo_fuzz {

// The tree, loaded as the program with this tag loads its configuration.
korvo_test::MailTree& tree(const char* program_tag);

// Reports the broken property with the input that broke it, then aborts (libFuzzer keeps the
// input as a crash file).
[[noreturn]] void fail(const char* property, std::string_view detail);

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Runs fn with standard error sent to /dev/null (message boxes of the headless back end).
template <typename Fn>
void quietly(Fn fn);

}  // namespace korvo_fuzz

#define FUZZ_CHECK(condition, detail) \
    ((condition) ? (void)0 : korvo_fuzz::fail(#condition, (detail)))

#include "tests/fuzz/fuzz_support_impl.h"
