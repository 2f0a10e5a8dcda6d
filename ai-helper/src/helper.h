// The helper program: start-up, the request loop over standard input and output,
// and the exact form of every line that crosses the pipes.
#pragma once

#include "decode.h"
#include "json_out.h"
#include "model_sessions.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdio>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tessaval {

// Where answer lines go. Each line is written whole and flushed under a lock.
class LineSink {
public:
    virtual ~LineSink() = default;
    virtual void write_line(std::string_view text) = 0;
};

class FileLineSink final : public LineSink {
public:
    explicit FileLineSink(std::FILE* file) : file_(file) {}
    void write_line(std::string_view text) override;

private:
    std::mutex lock_;
    std::FILE* file_;
};

// Writes one JSON value as one line; failures to write are ignored.
void write_json_line(LineSink& out, const json::Object& value);

// The points of a decode request; malformed elements are skipped.
std::vector<Point> read_points(const nlohmann::json& request);

// True when the line is valid UTF-8.
bool is_valid_utf8(std::string_view line);
// True when every character of the (valid UTF-8) line is Unicode white space.
bool is_blank(std::string_view line);

// The answer to one request line, or nothing (blank lines and "quit"); `quit` is set
// by "quit".
std::optional<json::Object> answer_request(ModelSessions& sessions, std::string_view line, bool& quit);

// Answers request lines from `in` until end of input, a read failure or "quit".
void serve_requests(ModelSessions& sessions, std::FILE* in, LineSink& out);

enum ExitStatus : int { kExitOk = 0, kExitArgs = 2, kExitRuntime = 3, kExitLoad = 4 };

// The whole program after its own path: parses `args`, loads the runtime and the
// models, then serves `in` or runs the self-test. Returns the exit status.
int helper_main(std::span<const std::string_view> args, std::FILE* in, LineSink& out,
                std::FILE* err);

} // namespace tessaval
