// The HTTPS module (see https_fetch.h): libcurl with verification on, https only, no
// redirects, a time limit for the whole transfer and a size limit for the body. Built into
// korvo-https.so only; its one visible symbol is the entry.
#include <curl/curl.h>

#include <string>

#include "delivery/https_fetch.h"

namespace {

struct Sink {
    std::string* body;
    std::size_t limit;
};

// libcurl calls this for each piece of the body; returning fewer bytes than it gave makes the
// transfer fail with CURLE_WRITE_ERROR. With a limit of 100 and 60 bytes held, a piece of 50 is
// refused whole and the 60 stay in the body, so a reply that is not ok may hold part of one.
std::size_t take(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t bytes = size * count;
    if (sink->body->size() + bytes > sink->limit) return 0;  // ends the transfer
    sink->body->append(data, bytes);
    return bytes;
}

void get(const korvo::HttpsRequest& request, korvo::HttpsReply& reply) {
    reply = korvo::HttpsReply{};
    CURL* curl = curl_easy_init();
    if (!curl) {
        reply.error = "no HTTPS session";
        return;
    }
    Sink sink{&reply.body, request.limit};
    curl_slist* connect_to = nullptr;
    // libcurl does not copy this list, so it must outlive the transfer and is freed only at the
    // end.
    if (!request.connect_to.empty())
        connect_to = curl_slist_append(nullptr, request.connect_to.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Fetches may run on any thread, where libcurl's use of signals for timeouts would not be
    // safe.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, request.timeout_seconds);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands a certificate that names the URL's host, also when connect_to leads to
    // another address.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
    if (connect_to) curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, take);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    const CURLcode done = curl_easy_perform(curl);
    long status = 0;
    char* type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    // The string belongs to the curl handle, so it is copied before the cleanup.
    if (type) reply.content_type = type;
    if (done == CURLE_WRITE_ERROR) {
        reply.error = "more than " + std::to_string(request.limit) + " bytes";
    } else if (done != CURLE_OK) {
        reply.error = curl_easy_strerror(done);
    } else if (status != 200) {
        // A redirect ends here as well, since it is not followed.
        reply.error = "HTTP status " + std::to_string(status);
    } else {
        reply.ok = true;
    }
    curl_slist_free_all(connect_to);
    curl_easy_cleanup(curl);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const korvo::HttpsEntry* korvo_https_entry() {
    // Runs once for the program; a failure is remembered, and later calls return nullptr too.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    static const korvo::HttpsEntry table{get};
    return initialised ? &table : nullptr;
}
