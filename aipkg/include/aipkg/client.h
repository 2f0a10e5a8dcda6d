// The main program's side of the segmentation helper tessaval-ai: finding it,
// starting it hidden with all three standard streams on pipes, turning its output
// lines into a channel of JSON messages, keeping the last lines of its error
// output, writing requests and stopping it again.
//
// The low layer (HelperProcess, HelperSession and the free functions) pairs no
// answers with requests. HelperClient on top keeps the requests that still await
// an answer in order, so an answer is only ever taken for the request it belongs
// to, and a helper that went away or stopped answering is reported and started
// afresh on the next request.
#pragma once

#include "aipkg/catalogue.h"
#include "aipkg/package_folder.h"
#include "platform/child_process.h"
#include "platform/environment.h"
#include "tracer/channel.h"
#include "tracer/error.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace aipkg {

using Json = nlohmann::json;

// The helper program's file name next to the main program.
inline constexpr std::string_view kHelperProgramName = "tessaval-ai";
inline constexpr std::size_t kStderrTailLines = 50;

// The installed folders the helper is started on.
struct HelperFolders {
    std::filesystem::path runtime;
    std::filesystem::path model;
};

inline HelperFolders helper_folders(const AiModelEntry& model)
{
    return {component_dir(ai_runtime_package()), component_dir(model)};
}

// The newest lines of the helper's error output, shared with its reader thread.
class StderrTail {
public:
    void append(std::string line);
    std::vector<std::string> lines() const;
    // The newest line, even if blank; empty when there is none.
    std::string newest() const;
    // The newest line that is not blank, trimmed at both ends.
    std::optional<std::string> newest_non_blank() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
};

struct HelperProcess {
    platform::ChildProcess process;
    platform::UniqueFd request_pipe; // absent (invalid) once closed
    tracer::Receiver<Json> messages;
    std::shared_ptr<StderrTail> stderr_tail;
};

// A helper that has reported ready. Releasing it (destruction or assignment over
// it) stops its helper.
struct HelperSession : HelperProcess {
    std::string backend;
    std::string device;
    Json io;

    HelperSession() = default;
    HelperSession(HelperSession&&) noexcept = default;
    HelperSession& operator=(HelperSession&& other) noexcept;
    ~HelperSession();
};

// TESSAVAL_AI_SIDECAR when it names a file, else the helper beside the running
// program, else none.
std::optional<std::filesystem::path> helper_program_path();
std::optional<std::filesystem::path> helper_program_path(const platform::Environment& env,
                                                         const std::optional<std::filesystem::path>& program_dir);

tracer::Result<HelperProcess> start_ai_helper(const HelperFolders& folders, std::string_view device,
                                              bool self_test);
tracer::Result<HelperSession> run_helper_session(const HelperFolders& folders, std::string_view device,
                                                 std::chrono::nanoseconds limit);
tracer::Result<void> write_helper_request(HelperSession& session, const Json& request);
void stop_helper(HelperSession& session);

// Ends a helper at once and waits for it: used where a start fails.
void terminate_helper(HelperProcess& helper);

inline tracer::Result<HelperProcess> start_ai_helper(const AiModelEntry& model, std::string_view device,
                                                     bool self_test)
{
    return start_ai_helper(helper_folders(model), device, self_test);
}
inline tracer::Result<HelperSession> run_helper_session(const AiModelEntry& model, std::string_view device,
                                                        std::chrono::nanoseconds limit)
{
    return run_helper_session(helper_folders(model), device, limit);
}

// One request and the answer the helper gave to it.
struct HelperAnswer {
    Json request;
    Json answer;
};

class HelperClient {
public:
    using Clock = std::chrono::steady_clock;

    // `answer_limit` bounds the wait for the oldest outstanding request's answer.
    HelperClient(HelperFolders folders, std::string device, std::chrono::nanoseconds start_limit,
                 std::chrono::nanoseconds answer_limit);

    // Writes a request, first starting the helper when none is running. A failed
    // write drops the helper, so the next request starts a new one.
    tracer::Result<void> send(const Json& request);

    // The answer to the oldest outstanding request: nullopt while it is still due;
    // an error when the helper has gone or not answered in time (the helper is
    // stopped and the outstanding requests are dropped).
    tracer::Result<std::optional<HelperAnswer>> poll();

    // Waits for that answer, at most until the answer limit of the request runs out.
    tracer::Result<HelperAnswer> wait();

    std::size_t outstanding() const { return pending_.size(); }
    bool running() const { return session_.has_value(); }
    const HelperSession* session() const { return session_ ? &*session_ : nullptr; }
    void stop();

private:
    struct Pending {
        Json request;
        Clock::time_point due;
    };
    std::unexpected<tracer::Error> lost(std::string text);
    tracer::Result<std::optional<HelperAnswer>> take(tracer::Received<Json> received);

    HelperFolders folders_;
    std::string device_;
    std::chrono::nanoseconds start_limit_;
    std::chrono::nanoseconds answer_limit_;
    std::optional<HelperSession> session_;
    std::deque<Pending> pending_;
};

} // namespace aipkg
