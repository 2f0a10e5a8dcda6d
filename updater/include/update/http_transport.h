// The HTTP client the update client fetches with: one GET at a time, with a
// User-Agent, an optional byte range and an overall time limit, delivering the
// status before the body so that a caller can refuse a body it does not want.
// TLS certificates are always verified, only http and https are spoken (also
// after a redirect), and redirects are limited.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace update {

struct HttpGet {
    std::string url;
    std::string user_agent;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> range; // first and last byte, inclusive
    std::chrono::seconds time_limit{60};
};

// Receives one answer. `begin` comes first with the final status (after
// redirects); returning false stops the transfer without reading the body.
// `data` returning false stops it too. Neither is an error of the transfer.
class HttpReceiver {
public:
    virtual ~HttpReceiver() = default;
    virtual bool begin(long status) = 0;
    virtual bool data(std::span<const char> bytes) = 0;
};

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // The final status, also when the receiver stopped the transfer; otherwise
    // the client's description of a failed transfer (name, connection, TLS,
    // time limit, a broken body).
    virtual std::expected<long, std::string> get(const HttpGet& request, HttpReceiver& receiver) = 0;
};

// The libcurl client. Safe to use from several threads (each call has its own handle).
HttpTransport& curl_transport();

} // namespace update
