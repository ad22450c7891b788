// Where direct delivery to a domain connects, as the name service tells it: its mail
// exchangers, lowest preference first and equal preferences in random order; the domain
// itself when it has none but has an address of its own (or is an address literal). A
// lookup that fails for now never falls back to the domain's address: the mail waits. A
// domain the name server does not know, one with neither exchanger nor address, and one that
// publishes the null exchanger ("0 .", it takes no mail) fail for good. Blocking calls that
// keep dispatching, as every name lookup of the engine.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "platform/winsock.h"

namespace korvo {

enum class route_kind {
    hosts,      // connect to hosts, in order
    try_later,  // the name server failed or did not answer: ask again in a later run
    no_domain,  // no such domain, or one with neither mail exchanger nor address
    no_mail,    // the null exchanger: the domain accepts no mail
};

struct mail_route {
    route_kind kind = route_kind::hosts;
    std::vector<std::string> hosts;
    bool exchangers = false;  // hosts came from MX records
};

mail_route find_mail_route(const std::string& domain);
// The verdict on a domain's MX records alone (no address lookup): hosts with exchangers set
// when it names some, hosts without them when it has none.
mail_route exchanger_route(const std::string& domain);
// What a failed address lookup of a domain without exchangers means for its mail: no_domain
// (the name exists without an address), try_later, or hosts (no name server's answer: the
// connection finds out).
route_kind address_failure_kind(int error);
// The ordering of find_mail_route, with the random source given.
std::vector<std::string> order_exchangers(std::vector<ws::MxRecord> records, std::mt19937& random);
// Whether the records are the null exchanger alone (every record names ".").
bool is_null_exchanger(const std::vector<ws::MxRecord>& records);

}  // namespace korvo
