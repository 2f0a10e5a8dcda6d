// How the engine starts a program: an argument vector (never a shell) and a
// time limit, so tests can stand a fake in for the real program.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tracer/error.h"

namespace tracer::import {

struct ProcessOutcome {
    int exit_code = 0;
    bool timed_out = false;  // stopped at the time limit
    std::string output;      // standard error and output, cut at 64 KiB
    bool cancelled = false;  // stopped (as at the limit) because the caller's cancel flag was set
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Runs argv[0] (a path) with the arguments; fails only when it can't start.
    virtual Result<ProcessOutcome> run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) = 0;
};

// fork and exec with the arguments as given; stopped with SIGKILL at the limit,
// or within 100 ms of the cancel flag (when given) being set.
class PosixProcessRunner final : public ProcessRunner {
public:
    explicit PosixProcessRunner(const std::atomic<bool>* cancel = nullptr) : cancel_(cancel) {}
    Result<ProcessOutcome> run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) override;

private:
    const std::atomic<bool>* cancel_;
};

// Where Ghostscript is looked for, apart from the configured path.
struct GhostscriptSearch {
    std::optional<std::string> env_gs;   // TESSAVAL_GS
    std::optional<std::string> path_var; // PATH
    std::vector<std::string> install_roots; // folders holding versioned "gs" installs
};

// The search as the running program sees it: the environment and
// /usr/local/lib/ghostscript-style install folders under /opt and /usr/local.
GhostscriptSearch ghostscript_search_from_environment();

// The first existing file (never a folder): the configured path, TESSAVAL_GS,
// "gs" in each PATH folder in order, then the last-sorting "<root>/gs/*/bin/gs".
std::optional<std::string> find_ghostscript(const std::optional<std::string>& configured,
                                            const GhostscriptSearch& search);
std::optional<std::string> find_ghostscript(const std::optional<std::string>& configured = std::nullopt);

// A private folder under the system's temporary folder for the files a
// program run reads and writes; removed with everything in it.
class ScratchFolder {
public:
    static Result<ScratchFolder> create();
    ScratchFolder(ScratchFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    ScratchFolder& operator=(ScratchFolder&&) = delete;
    ScratchFolder(const ScratchFolder&) = delete;
    ~ScratchFolder();
    [[nodiscard]] std::string file(const std::string& name) const { return path_ + "/" + name; }
    Result<void> write(const std::string& name, std::string_view bytes) const;
    Result<std::string> read(const std::string& name, std::size_t max_bytes) const;

private:
    explicit ScratchFolder(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

// How long a Ghostscript run may take.
inline constexpr std::chrono::milliseconds ghostscript_time_limit{120'000};

// "-sOutputFile=" and the path, with "%" doubled: Ghostscript would read it as
// a page-number template.
std::string ghostscript_output_argument(const std::string& path);

// Runs Ghostscript with the arguments (after -dSAFER -dBATCH -dNOPAUSE -q);
// the limit is stopped with the plain message; a failure carries its output.
Result<void> run_ghostscript(ProcessRunner& runner, const std::string& gs, const std::vector<std::string>& args,
                             std::chrono::milliseconds limit = ghostscript_time_limit);

} // namespace tracer::import
