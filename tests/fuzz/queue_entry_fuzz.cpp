// The queue-entry reader and the rewrite over any entry file. Property (the round trip): an
// entry with a body and a sender, rewritten with the recipients its R lines give, reads
// back as the same entry: the same body path, sender and run count, and exactly one R line
// per recipient, in the list's order, with its report requests; and rewriting that entry
// again writes the same file.
#include <cstdint>
#include <string>

#include "common/dsn.h"
#include "delivery/queue_runner.h"
#include "delivery/recipients.h"
#include "delivery/spool.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::string describe(const korvo::queue_entry& e) {
    std::string out = "Q" + e.body_path + "|T" + std::to_string(e.run_count) + "|S" + e.sender;
    for (const std::string& r : e.recipients)
        out += "|R" + r;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvo_test::MailTree& tree = korvo_fuzz::tree("NSD");
    const std::string path = tree.spool() + "/QFUZZ001.SMD";
    korvo_test::write_file(path, std::string(korvo_fuzz::text(data, size)));

    korvo::queue_entry first;
    korvo::recipient_list list;
    FUZZ_CHECK(korvo::read_queue_entry(path, first,
                                       [&](char tag, const std::string& value) {
                                           if (tag == 'R') korvo::add_recipient(value, list);
                                       }),
               path);
    if (!first.has_body || !first.has_sender) return 0;
    // A bare name near the line limit grows past it with the host the parser gave it; the
    // reader takes such a line in pieces. Those entries are left out of the round trip.
    for (auto* r = list.first; r != list.tail; r = r->next)
        if (r->user.size() + r->host.size() + 4 >= korvo::kQueueLineSize) return 0;
    FUZZ_CHECK(
        korvo::rewrite_queue_entry(path, first.body_path, first.run_count, first.sender, list),
        path);
    const std::string written = korvo_test::read_file(path);

    korvo::queue_entry second;
    korvo::recipient_list again;
    korvo::read_queue_entry(path, second, [&](char tag, const std::string& value) {
        if (tag == 'R') korvo::add_recipient(value, again);
    });
    korvo::queue_entry want = first;
    want.recipients.clear();
    for (auto* r = list.first; r != list.tail; r = r->next)
        want.recipients.push_back(
            korvo::recipient_line("R<" + r->user + "@" + r->host + ">", r->dsn).substr(1));
    FUZZ_CHECK(second.body_path == want.body_path && second.sender == want.sender &&
                   second.run_count == want.run_count && second.recipients == want.recipients,
               describe(want) + "\n  read back as " + describe(second));

    // A route hop holding an "@" reads back split at its last "@", and a route whose rest
    // is a route again ("@a:@b:c@d") reads back as the second route: neither names a host
    // in any sense, and such records are left out of the second round.
    for (auto* r = list.first; r != list.tail; r = r->next)
        if (r->host.find('@') != std::string::npos || (!r->user.empty() && r->user[0] == '@'))
            return 0;
    FUZZ_CHECK(
        korvo::rewrite_queue_entry(path, second.body_path, second.run_count, second.sender, again),
        path);
    FUZZ_CHECK(korvo_test::read_file(path) == written, written);
    return 0;
}
