// A scripted HTTP server on 127.0.0.1 for tests of the update client: each
// request gets the reply a test function makes, bodies can be cut off in the
// middle, and every request is recorded. Bounded in requests and in time.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace update::testing {

// Serves scripted HTTP replies from one background thread, one connection at a time. The
// constructor binds and listens before starting the thread, so a client can connect as soon as the
// object exists. For each connection the thread reads the request head, records it, asks the
// handler for a reply, sends it and closes the socket. The handler therefore runs on the server's
// thread, while requests() copies the shared record under a mutex from any other thread. Request
// bodies are not read.
struct HttpRequestSeen {
    std::string target;                         // path and query
    std::map<std::string, std::string> headers; // names in lower case

    // Looks up the name exactly as given, so it must be passed in lower case. A missing header
    // gives an empty string, the same as a header without a value.
    std::string header(const std::string& name) const
    {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    // Without a question mark, find gives npos and substr returns the whole target.
    std::string path() const { return target.substr(0, target.find('?')); }
};

struct HttpReply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // The connection is closed after this many body bytes (Content-Length still tells the whole body).
    std::optional<std::size_t> cut_after;
};

// `content` served as a range server does: 206 with the asked bytes, 200 without a Range.
inline HttpReply range_reply(const std::string& content, const HttpRequestSeen& request)
{
    // For ten bytes of content, "bytes=2-100" gives first 2 and last 100; last is clamped to 9, so
    // eight bytes go out with "bytes 2-9/10".
    const std::string range = request.header("range");
    if (!range.starts_with("bytes="))
        return {200, content, {}, std::nullopt};
    const auto dash = range.find('-');
    std::size_t first = 0, last = 0;
    std::from_chars(range.data() + 6, range.data() + dash, first);
    std::from_chars(range.data() + dash + 1, range.data() + range.size(), last);
    // This also catches empty content, for which size() - 1 below would wrap around.
    if (first >= content.size())
        return {416, "", {}, std::nullopt};
    last = std::min(last, content.size() - 1);
    HttpReply reply{206, content.substr(first, last - first + 1), {}, std::nullopt};
    reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                    std::to_string(content.size()));
    return reply;
}

class LoopbackServer {
public:
    using Handler = std::function<HttpReply(const HttpRequestSeen&)>;

    explicit LoopbackServer(Handler handler, std::size_t max_requests = 200)
        : handler_(std::move(handler)), max_requests_(max_requests)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port, which getsockname reads back below, so servers
        // running side by side do not collide.
        addr.sin_port = 0;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 16) != 0)
            throw std::runtime_error("the loopback server cannot listen");
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The thread holds a pointer to this object, so it must not be copied or moved.
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    ~LoopbackServer()
    {
        // The thread must be joined before the listener is closed, since it still polls and
        // accepts on that descriptor.
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    std::vector<HttpRequestSeen> requests() const
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    void serve()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            pollfd p{listener_, POLLIN, 0};
            // The short wait bounds how long an idle server takes to notice stop_ or the deadline.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            handle(fd);
            ::close(fd);
        }
    }

    // Reads one byte at a time until the blank line, waiting up to five seconds for each byte. A
    // closed connection, a timeout or a head above 64 KiB gives false, and the request is then
    // neither recorded nor answered.
    static bool read_head(int fd, std::string& head)
    {
        char c;
        while (head.find("\r\n\r\n") == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0 || ::read(fd, &c, 1) != 1)
                return false;
            head += c;
            if (head.size() > 65536)
                return false;
        }
        return true;
    }

    static void send_all(int fd, std::string_view data)
    {
        while (!data.empty()) {
            // MSG_NOSIGNAL keeps a client that hangs up early from ending the test process with
            // SIGPIPE; the send just fails and the rest is dropped.
            const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    void handle(int fd)
    {
        std::string head;
        if (!read_head(fd, head))
            return;
        HttpRequestSeen request;
        const auto line_end = head.find("\r\n");
        const std::string line = head.substr(0, line_end);
        const auto s1 = line.find(' '), s2 = line.rfind(' ');
        // In "GET /a?b HTTP/1.1" the spaces are at 3 and 8, so four characters from position 4 are
        // taken: "/a?b".
        request.target = line.substr(s1 + 1, s2 - s1 - 1);
        for (std::size_t pos = line_end + 2; pos < head.size();) {
            const auto end = head.find("\r\n", pos);
            const std::string h = head.substr(pos, end - pos);
            pos = end + 2;
            const auto colon = h.find(':');
            // The blank line that ends the head has no colon and is passed over here.
            if (colon == std::string::npos)
                continue;
            std::string name = h.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
            std::string value = h.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            // When a header is repeated, the last value wins.
            request.headers[name] = value;
        }
        HttpReply reply;
        {
            std::lock_guard lock(mutex_);
            // Recorded before the limit is checked, so refused requests are in requests() too:
            // with a limit of 200, the 201st is recorded and answered with 503.
            seen_.push_back(request);
            if (seen_.size() > max_requests_)
                reply = {503, "too many requests for this test", {}, std::nullopt};
        }
        // Called outside the lock, so a handler may itself call requests().
        if (reply.status != 503)
            reply = handler_(request);
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\nContent-Length: " +
                          std::to_string(reply.body.size()) + "\r\nConnection: close\r\n";
        for (const auto& [name, value] : reply.headers)
            out += name + ": " + value + "\r\n";
        out += "\r\n";
        send_all(fd, out);
        // The head above already announced the full body size, so a smaller cut_after leaves the
        // client short of bytes when the connection closes. A value beyond the body's size sends
        // all of it.
        send_all(fd, std::string_view(reply.body).substr(0, reply.cut_after.value_or(reply.body.size())));
    }

    Handler handler_;
    std::size_t max_requests_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<HttpRequestSeen> seen_;
};

} // namespace update::testing
