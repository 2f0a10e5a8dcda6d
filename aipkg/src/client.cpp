/*
 * Starts the helper program, exchanges one JSON value per line with it over pipes and shuts it
 * down. Two detached threads per helper do the reading: one parses standard output into a channel,
 * the other keeps the latest error-output lines in a shared, locked tail used for error texts.
 * run_helper_session takes the first message as the ready answer and turns the process into a
 * session, whose destructor stops the helper. HelperClient sits on top: it starts a session at the
 * first send, pairs answers with requests purely by order, and drops the session and all waiting
 * requests when the helper ends or is late.
 */
#include "aipkg/client.h"

#include "aipkg/self_test.h"
#include "helper_texts.h"

#include <array>
#include <cctype>
#include <exception>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace aipkg {

// ---- error-output tail ------------------------------------------------------

void StderrTail::append(std::string line)
{
    // The collector thread appends while other threads read, so every access to lines_ takes this
    // lock. The oldest line goes once the count passes kStderrTailLines, which bounds the memory
    // for a talkative helper.
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    if (lines_.size() > kStderrTailLines)
        lines_.pop_front();
}

std::vector<std::string> StderrTail::lines() const
{
    std::lock_guard lock(mutex_);
    return {lines_.begin(), lines_.end()};
}

std::string StderrTail::newest() const
{
    std::lock_guard lock(mutex_);
    // An empty text means either no line yet or an empty last line; newest_non_blank tells the two
    // apart.
    return lines_.empty() ? std::string() : lines_.back();
}

std::optional<std::string> StderrTail::newest_non_blank() const
{
    std::lock_guard lock(mutex_);
    // Searches from the newest line back and trims the one it finds: after "load failed " and a
    // line of spaces, the result is "load failed".
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
        const auto first = it->find_first_not_of(" \t\r\n\f\v");
        if (first == std::string::npos)
            continue;
        const auto last = it->find_last_not_of(" \t\r\n\f\v");
        return it->substr(first, last - first + 1);
    }
    return std::nullopt;
}

// ---- reader threads ---------------------------------------------------------

namespace {

// Strict check: besides broken sequences it refuses overlong forms, surrogates and values above
// U+10FFFF. `min` is the smallest value that needs the given length, so C0 80 decodes to 0, falls
// below 0x80 and is refused.
bool valid_utf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra;
        char32_t min;
        char32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, min = 0x80, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, min = 0x800, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, min = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        // i + extra is the index of the sequence's last byte. For a text that ends after E2 82, i
        // = 0 and extra = 2 reach the size 2, so the cut-off character is refused before any read
        // past the end.
        if (i + extra >= s.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Calls `on_line` with each line of `fd` (line feed and one carriage return
// stripped, the last line also without a line feed) until the stream ends, a read
// fails, a line is not UTF-8 or `on_line` returns false.
template <typename OnLine>
void read_lines(const platform::UniqueFd& fd, OnLine on_line)
{
    std::array<char, 8192> buffer;
    // Holds the unfinished line between reads: the chunks "ab" and "c\nd" deliver "abc" and leave
    // "d" waiting for the next chunk.
    std::string line;
    const auto deliver = [&](std::string& text) {
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        if (!valid_utf8(text))
            return false;
        return on_line(std::move(text));
    };
    for (;;) {
        const long n = platform::read_some(fd, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
        while (!chunk.empty()) {
            const auto lf = chunk.find('\n');
            if (lf == std::string_view::npos) {
                line.append(chunk);
                break;
            }
            line.append(chunk.substr(0, lf));
            chunk.remove_prefix(lf + 1);
            std::string complete = std::move(line);
            // A moved-from string has an unspecified value, so it is cleared before the next line
            // is gathered in it.
            line.clear();
            if (!deliver(complete))
                return;
        }
    }
    if (!line.empty())
        deliver(line);
}

void read_helper_messages(platform::UniqueFd fd, tracer::Sender<Json> sender)
{
    // An exception leaving a thread's function would end the whole program. Caught here, it merely
    // ends the reading, and the receiver sees a closed channel.
    try {
        read_lines(fd, [&](std::string line) {
            // With exceptions switched off, a failed parse returns a discarded value. Returning
            // true for it keeps stray output, including empty lines, from ending the stream;
            // send's result stops the loop when it is false.
            Json value = Json::parse(line, nullptr, false);
            if (value.is_discarded())
                return true; // not one JSON value: dropped, reading goes on
            return sender.send(std::move(value));
        });
    } catch (...) {
    }
    // fd and sender go here: the channel reports the end after its values.
}

// Holds its own share of the tail, since this detached thread may still be appending after the
// session has let go of it.
void collect_helper_stderr(platform::UniqueFd fd, std::shared_ptr<StderrTail> tail)
{
    try {
        read_lines(fd, [&](std::string line) {
            tail->append(std::move(line));
            return true;
        });
    } catch (...) {
    }
}

std::optional<fs::path> own_program_dir()
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !self.has_parent_path())
        return std::nullopt;
    return self.parent_path();
}

// Fractions are cut off, not rounded: 1500 ms gives "1".
std::string whole_seconds(std::chrono::nanoseconds limit)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

std::string helper_gone_text(const StderrTail* tail)
{
    std::string text = "the AI sidecar stopped unexpectedly";
    if (tail) {
        if (const auto line = tail->newest_non_blank())
            text += " (" + *line + ")";
    }
    return text;
}

} // namespace

// ---- finding and starting the helper ----------------------------------------

std::optional<fs::path> helper_program_path(const platform::Environment& env,
                                            const std::optional<fs::path>& program_dir)
{
    std::error_code ec;
    // A set variable wins only when it names a regular file; otherwise the search goes on beside
    // the program. The error_code overloads make an unreadable path count as not found instead of
    // throwing.
    if (const auto set = env.get("TESSAVAL_AI_SIDECAR"); set && !set->empty()) {
        const fs::path candidate(*set);
        if (fs::is_regular_file(candidate, ec))
            return candidate;
    }
    if (program_dir) {
        const fs::path beside = *program_dir / kHelperProgramName;
        if (fs::is_regular_file(beside, ec))
            return beside;
    }
    return std::nullopt;
}

std::optional<fs::path> helper_program_path()
{
    return helper_program_path(platform::process_environment(), own_program_dir());
}

tracer::Result<HelperProcess> start_ai_helper(const HelperFolders& folders, std::string_view device,
                                              bool self_test)
{
    const auto program = helper_program_path();
    if (!program)
        return tracer::fail(texts::kHelperMissing);

    std::vector<std::string> args{"--runtime", folders.runtime.string(), "--model", folders.model.string(),
                                  "--device", std::string(device)};
    if (self_test)
        args.emplace_back("--selftest");

    auto child = platform::ChildProcess::start(*program, args);
    if (!child)
        return tracer::fail("the AI sidecar could not be started (" + child.error() + ")");

    HelperProcess helper;
    helper.process = std::move(*child);
    helper.request_pipe = helper.process.take_stdin();
    helper.stderr_tail = std::make_shared<StderrTail>();
    auto channel = tracer::make_channel<Json>();
    helper.messages = std::move(channel.receiver);
    // std::thread throws when the system cannot create another thread. The child already runs by
    // then, so it has to be ended here; if the first thread did start, it finishes once its pipe
    // ends.
    try {
        std::thread(read_helper_messages, helper.process.take_stdout(), std::move(channel.sender)).detach();
        std::thread(collect_helper_stderr, helper.process.take_stderr(), helper.stderr_tail).detach();
    } catch (const std::system_error& e) {
        terminate_helper(helper);
        return tracer::fail(std::string("the AI sidecar could not be started (") + e.what() + ")");
    }
    return helper;
}

// The hard stop, without a quit request. The process is told to end before the wait, which could
// otherwise block on a running helper. Messages and error tail are left alone, because
// run_helper_session still quotes the tail afterwards.
void terminate_helper(HelperProcess& helper)
{
    helper.process.terminate();
    helper.request_pipe.reset();
    helper.process.wait();
}

// Blocks until the helper's first message or the limit. On every failure after the start the
// helper is terminated before the error is returned, so the caller has nothing to clean up.
tracer::Result<HelperSession> run_helper_session(const HelperFolders& folders, std::string_view device,
                                                 std::chrono::nanoseconds limit)
{
    HelperProcess helper = TRY(start_ai_helper(folders, device, false));
    auto first = helper.messages.recv_for(limit);
    if (!first.has_value()) {
        terminate_helper(helper);
        return tracer::fail("the AI sidecar did not start within " + whole_seconds(limit) + " s " +
                           helper.stderr_tail->newest());
    }
    const Json& ready = *first.value;
    // Only a JSON true counts; 1 or "true" is refused. The object and contains tests must come
    // first, since operator[] on a const value requires the key to exist.
    if (!ready.is_object() || !ready.contains("ok") || ready["ok"] != Json(true)) {
        terminate_helper(helper);
        return tracer::fail(describe_helper_error(ready, *helper.stderr_tail));
    }
    HelperSession session;
    // Moves only the process part; the session's own fields are filled in below. `ready` refers
    // into `first`, not into `helper`, so it stays usable after this move.
    static_cast<HelperProcess&>(session) = std::move(helper);
    if (const auto it = ready.find("backend"); it != ready.end() && it->is_string())
        session.backend = it->get<std::string>();
    session.device = std::string(device);
    if (const auto it = ready.find("io"); it != ready.end())
        session.io = *it;
    return session;
}

tracer::Result<void> write_helper_request(HelperSession& session, const Json& request)
{
    // The pipe is closed once a stop has begun. Otherwise the request goes out as one line: dump()
    // escapes line feeds inside strings, so the one appended is the only one and marks the end of
    // the request.
    if (!session.request_pipe.valid())
        return tracer::fail("sidecar closed");
    // std::map keys: compact, keys in ascending byte order.
    const std::string line = request.dump() + "\n";
    if (!platform::write_all(session.request_pipe, line))
        return tracer::fail("the AI sidecar stopped unexpectedly");
    return {};
}

// The gentle stop: a quit request, then the end of the helper's input, then up to 40 checks 25 ms
// apart, about one second, before it is terminated. A failed write is ignored because the helper
// may be gone already. Without a started process it returns at once, which lets the destructor run
// on an empty session.
void stop_helper(HelperSession& session)
{
    if (!session.process.started())
        return;
    (void)write_helper_request(session, Json{{"cmd", "quit"}});
    session.request_pipe.reset();
    bool ended = false;
    for (int i = 0; i < 40; ++i) {
        if (session.process.try_wait()) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!ended) {
        session.process.terminate();
        session.process.wait();
    }
    // Dropping the receiver and this share of the tail frees what the session held; the reader
    // threads own their ends and finish by themselves.
    session.process = platform::ChildProcess();
    session.messages = tracer::Receiver<Json>();
    session.stderr_tail.reset();
}

HelperSession& HelperSession::operator=(HelperSession&& other) noexcept
{
    // The helper held so far must be stopped before its handles are overwritten. Without the self
    // check, assigning a session to itself would stop its own helper.
    if (this != &other) {
        stop_helper(*this);
        static_cast<HelperProcess&>(*this) = std::move(static_cast<HelperProcess&>(other));
        backend = std::move(other.backend);
        device = std::move(other.device);
        io = std::move(other.io);
    }
    return *this;
}

HelperSession::~HelperSession()
{
    // May block for about a second, or longer if the helper must be terminated, so take care where
    // a session is destroyed.
    stop_helper(*this);
}

// ---- requests paired with their answers -------------------------------------

HelperClient::HelperClient(HelperFolders folders, std::string device, std::chrono::nanoseconds start_limit,
                           std::chrono::nanoseconds answer_limit)
    : folders_(std::move(folders)), device_(std::move(device)), start_limit_(start_limit),
      answer_limit_(answer_limit)
{
}

void HelperClient::stop()
{
    // Destroying the session stops the helper. The waiting requests go with it: answers are
    // matched by order, so leftovers would be paired with the answers of the next helper.
    session_.reset();
    pending_.clear();
}

// Takes the finished text by value: callers build it from the session's error tail, which stop()
// then releases.
std::unexpected<tracer::Error> HelperClient::lost(std::string text)
{
    stop();
    return tracer::fail(std::move(text));
}

tracer::Result<void> HelperClient::send(const Json& request)
{
    // The first send, or the first after a loss, starts a helper and may block up to start_limit_.
    // When that start fails, session_ stays empty and the next send tries again.
    if (!session_) {
        pending_.clear();
        session_.emplace(TRY(run_helper_session(folders_, device_, start_limit_)));
    }
    if (auto written = write_helper_request(*session_, request); !written)
        return lost(helper_gone_text(session_->stderr_tail.get()));
    // Queued only after the write succeeded, so each entry stands for a request that was really
    // sent. The time limit runs from this moment.
    pending_.push_back({request, Clock::now() + answer_limit_});
    return {};
}

tracer::Result<std::optional<HelperAnswer>> HelperClient::take(tracer::Received<Json> received)
{
    // A value is looked at before the deadline, so an answer that arrives late but is already in
    // the channel is still accepted.
    if (received.has_value()) {
        if (pending_.empty())
            return std::optional<HelperAnswer>(); // nothing asked: not an answer of ours
        HelperAnswer answer{std::move(pending_.front().request), std::move(*received.value)};
        pending_.pop_front();
        return std::optional<HelperAnswer>(std::move(answer));
    }
    if (received.closed())
        return lost(helper_gone_text(session_->stderr_tail.get()));
    // Checking the front is enough: requests are queued in sending order with the same limit, so
    // the oldest is due first.
    if (!pending_.empty() && Clock::now() >= pending_.front().due)
        return lost("the AI sidecar did not answer within " + whole_seconds(answer_limit_) + " s");
    return std::optional<HelperAnswer>();
}

// Does not wait for an answer. An empty optional means there is nothing to hand over yet, or no
// session; an error means the session has been dropped.
tracer::Result<std::optional<HelperAnswer>> HelperClient::poll()
{
    if (!session_)
        return std::optional<HelperAnswer>();
    return take(session_->messages.try_recv());
}

tracer::Result<HelperAnswer> HelperClient::wait()
{
    for (;;) {
        if (!session_ || pending_.empty())
            return tracer::fail("no request is waiting for an answer");
        // Worked out anew on each pass, so repeated passes do not extend the limit. Once it has
        // passed, the wait is held at zero and take() reports the missed deadline unless a value
        // or the channel's end comes first.
        const auto left = pending_.front().due - Clock::now();
        auto received = session_->messages.recv_for(std::max(left, Clock::duration::zero()));
        auto taken = TRY(take(std::move(received)));
        if (taken)
            return std::move(*taken);
    }
}

} // namespace aipkg
