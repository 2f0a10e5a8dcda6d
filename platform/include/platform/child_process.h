// A child process whose standard input, output and error are pipes to us: started
// with an argument list (never a command shell), polled or waited for, and ended at
// once when asked. In place of the hidden console child of the Windows build.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace platform {

// A file descriptor with one owner; closed when the owner goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void reset();

private:
    int fd_ = -1;
};

// Writes all of `data`; false when the other end is gone or any other write error
// happens. A broken pipe never raises a signal in this process.
bool write_all(const UniqueFd& fd, std::string_view data);

// Reads up to `size` bytes (a retry on interruption); 0 at the end of the stream,
// -1 on a read error.
long read_some(const UniqueFd& fd, char* buffer, std::size_t size);

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    // A child still running when its owner goes is ended and reaped, so none is left
    // behind and no zombie stays.
    ~ChildProcess();

    // Starts `program` with `args` (without the program name itself), inheriting the
    // working folder and the environment. The error is the system's text.
    static std::expected<ChildProcess, std::string> start(const std::filesystem::path& program,
                                                          const std::vector<std::string>& args);

    // The pipe ends, each handed out once.
    UniqueFd take_stdin() { return std::move(stdin_); }
    UniqueFd take_stdout() { return std::move(stdout_); }
    UniqueFd take_stderr() { return std::move(stderr_); }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // True once the process has ended (it is reaped then); never waits.
    bool try_wait();
    // Waits without limit until the process has ended.
    void wait();
    // Ends the process at once; ignored when it has already ended.
    void terminate();

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    UniqueFd stdin_;
    UniqueFd stdout_;
    UniqueFd stderr_;
};

} // namespace platform
