// One HTTPS GET for the delivery engine (MTA-STS policies), done by a module of its own
// (korvo-https.so, libcurl behind it) that is opened on the first fetch, so that a program
// that never fetches never loads libcurl. The certificate must verify for the URL's host;
// redirects are not followed; the body is refused past its limit. Runs on any thread once
// https_module_ready() was called on the loop's thread.
#pragma once

#include <string>

namespace korvo {

struct HttpsRequest {
    std::string url;
    std::string connect_to;  // "HOST:PORT:ADDRESS:PORT" (curl's form): where HOST:PORT goes
    std::string ca_file;     // trust only these authorities ("" for the system's store)
    long timeout_seconds = 10;
    std::size_t limit = 0;
};

struct HttpsReply {
    bool ok = false;  // a 200 with a body within the limit
    std::string body;
    std::string content_type;
    std::string error;  // why not, when not ok
};

// The module's table: one C entry, "korvo_https_entry", returns it.
struct HttpsEntry {
    void (*get)(const HttpsRequest& request, HttpsReply& reply);
};
inline constexpr const char* kHttpsModuleFile = "korvo-https.so";
inline constexpr const char* kHttpsEntryName = "korvo_https_entry";
using HttpsEntryFunction = const HttpsEntry* (*)();

// Opens the module (and sets up its library) if need be; nullptr with the reason in error.
const HttpsEntry* https_module_ready(std::string& error);

}  // namespace korvo
