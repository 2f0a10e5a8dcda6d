/*
 * Performs HTTP GET requests with libcurl and streams the answer to a receiver. During
 * curl_easy_perform, on_body passes each block on through a Transfer, which announces the status
 * before the first block and remembers whether the receiver stopped. The get method then uses that
 * state to tell a deliberate stop from a failure.
 */
#include "update/http_transport.h"

#include <curl/curl.h>

#include <mutex>

namespace update {

namespace {

// One redirect more than this ends the transfer with an error.
constexpr long max_redirects = 5;

struct Transfer {
    CURL* handle = nullptr;
    HttpReceiver* receiver = nullptr;
    bool begun = false;
    bool stopped = false; // by the receiver, not a failure

    // Calls begin once, with the status of the latest response; later calls only repeat the
    // receiver's decision.
    bool start()
    {
        if (begun)
            return !stopped;
        begun = true;
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        if (!receiver->begin(status))
            stopped = true;
        return !stopped;
    }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // Returning fewer bytes than were offered makes curl abort the transfer, which is how the
    // receiver stops it.
    if (!t->start())
        return 0;
    if (!t->receiver->data(std::span<const char>(data, n))) {
        t->stopped = true;
        return 0;
    }
    return n;
}

class CurlTransport final : public HttpTransport {
public:
    std::expected<long, std::string> get(const HttpGet& request, HttpReceiver& receiver) override
    {
        static std::once_flag global;
        // The global set-up must run once before any handle is used, even when several threads
        // make their first request together.
        std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

        CURL* handle = curl_easy_init();
        if (!handle)
            return std::unexpected(std::string("the HTTP client could not start"));
        // curl keeps plain pointers to this object and to the error buffer, so both must live
        // until the handle is cleaned up.
        Transfer transfer{handle, &receiver};
        char error[CURL_ERROR_SIZE] = {};
        std::string range;
        if (request.range)
            range = std::to_string(request.range->first) + "-" + std::to_string(request.range->second);

        curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(handle, CURLOPT_USERAGENT, request.user_agent.c_str());
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, max_redirects);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(request.time_limit.count()));
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 30L);
        // Keeps curl's time-outs from using signals, which would affect the whole process.
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        // The body is taken as sent: a compressed answer would defeat the size limits.
        curl_easy_setopt(handle, CURLOPT_HTTP_CONTENT_DECODING, 0L);
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
        if (!range.empty())
            curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str());

        const CURLcode code = curl_easy_perform(handle);
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        std::expected<long, std::string> result;
        // Tested before the curl code, because a stop by the receiver also surfaces as a write
        // error. An HTTP error such as 404 is no failure either: its status is returned as the
        // value.
        if (transfer.stopped) {
            result = status;
        } else if (code != CURLE_OK) {
            result = std::unexpected(error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code)));
        } else {
            // on_body never ran in that case, so the receiver learns the status here. After a body
            // this call changes nothing.
            transfer.start(); // an answer without a body
            result = status;
        }
        curl_easy_cleanup(handle);
        return result;
    }
};

} // namespace

HttpTransport& curl_transport()
{
    // One object can serve all callers, since get keeps its handle and state in local variables.
    static CurlTransport transport;
    return transport;
}

} // namespace update
