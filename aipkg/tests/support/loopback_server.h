// A small HTTP/1.1 server on 127.0.0.1 for the download tests: each request is
// answered by a callback that decides the status line, headers and body bytes,
// and may cut the connection after some of the body or stall until released.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace aipkg::testing {

// Header values are stored without the spaces after the colon; a header that was not sent leaves
// its field empty.
struct SeenRequest {
    std::string path;
    std::string range;      // empty when none was sent
    std::string user_agent;
};

struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<std::size_t> declared_length; // Content-Length; the body size when unset
    std::optional<std::size_t> cut_after;       // close after this many body bytes
    bool stall = false;                         // send the headers, then wait for release()
};

// One thread accepts and answers, so requests are served one after another, and a stalled reply
// holds up later ones until release().
class LoopbackServer {
public:
    using Handler = std::function<Reply(const SeenRequest&)>;

    explicit LoopbackServer(Handler handler) : handler_(std::move(handler))
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The port stays 0, which lets the system pick a free one; getsockname then reads back the
        // number that url() needs.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, when the socket listens and the members are all initialised, because run()
        // uses them at once.
        thread_ = std::thread([this] { run(); });
    }
    ~LoopbackServer()
    {
        // The order matters: the flag is set before a stalled reply is woken, so the thread leaves
        // its loop next. Without release() the join could wait for ever, and the socket may only
        // be closed once the thread no longer polls it.
        stop_ = true;
        release();
        thread_.join();
        ::close(fd_);
    }

    std::string url(std::string_view path) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    std::vector<SeenRequest> requests() const
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        // Stays set from then on, so later stalled replies end without waiting.
        released_ = true;
        cv_.notify_all();
    }

private:
    void run()
    {
        while (!stop_) {
            // The 50 ms limit lets the loop look at `stop_` again even when no client connects.
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                serve(client);
                ::close(client);
            }
        }
    }

    static std::string header_value(const std::string& head, std::string name)
    {
        // Starts at the first line break, which skips the request line.
        for (std::size_t pos = head.find("\r\n"); pos != std::string::npos;) {
            const std::size_t next = head.find("\r\n", pos + 2);
            const std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
            // Names match in any letter case, and the colon must follow directly, so "Range" does
            // not match a header such as "Range-Unit".
            if (line.size() > name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0 &&
                line[name.size()] == ':')
                return line.substr(line.find_first_not_of(' ', name.size() + 1));
            pos = next;
        }
        return {};
    }

    void send_all(int client, std::string_view bytes)
    {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL turns a client that hung up into an error return; otherwise SIGPIPE
            // would end the test program. A send may also take only part of the bytes, hence the
            // loop.
            const ssize_t n = ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    void serve(int client)
    {
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            head.append(buf, static_cast<std::size_t>(n));
        }
        SeenRequest req;
        const std::size_t sp = head.find(' ');
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so two characters from 4 on give "/a".
        req.path = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
        req.range = header_value(head, "Range");
        req.user_agent = header_value(head, "User-Agent");
        {
            std::lock_guard lock(mutex_);
            // Stored before the reply goes out, so a client that has its answer also finds its
            // request in requests(). The lock is dropped before the handler runs, so a handler may
            // call requests() or release() itself.
            seen_.push_back(req);
        }
        const Reply reply = handler_(req);
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nConnection: close\r\n";
        for (const auto& [k, v] : reply.headers)
            out += k + ": " + v + "\r\n";
        // The declared length ignores `cut_after`: a body of 10 bytes cut after 4 still announces
        // 10, and the client sees the connection close early.
        out += "Content-Length: " + std::to_string(reply.declared_length.value_or(reply.body.size())) + "\r\n\r\n";
        send_all(client, out);
        if (reply.stall) {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return released_; });
            return;
        }
        send_all(client, std::string_view(reply.body).substr(0, reply.cut_after.value_or(reply.body.size())));
    }

    Handler handler_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
    std::vector<SeenRequest> seen_;
};

} // namespace aipkg::testing
