// Where direct delivery to a domain connects: its mail exchangers, lowest preference first
// and equal preferences in random order, or the domain itself when it has none (or is an
// address literal). Blocking calls that keep dispatching, as every name lookup of the engine.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "platform/winsock.h"

namespace korvo {

std::vector<std::string> mail_hosts(const std::string& domain);
// Whether the domain names mail exchangers (so it can be delivered to without an address).
bool has_mail_exchanger(const std::string& domain);
// The ordering of mail_hosts, with the random source given.
std::vector<std::string> order_exchangers(std::vector<ws::MxRecord> records, std::mt19937& random);

}  // namespace korvo
