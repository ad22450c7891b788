// The fixed texts of the WinSock error numbers the programs log and show (one table), for the
// network layer and the TLS layer beside it.
#pragma once

#include <string>

namespace korvo {

// With buffer nullptr: the table text, or "error %u" in one shared static buffer.
const char* winsock_error_text(int number, std::string* buffer = nullptr);

}  // namespace korvo
