/*
 * Starts a program with its standard streams on pipes and holds on to it until it is reaped. The
 * parent's pipe ends move into the returned object, and the child's ends close here when start()
 * returns, so the parent can see the end of the output. Once the process is reaped its pid may be
 * given to another one, so reaped_ stops further signals and waits.
 */
#include "platform/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

// POSIX leaves this declaration to the program; it is passed on so that the child inherits the
// environment.
extern char** environ;

namespace platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    // Without this check a self-move would close the descriptor it is meant to keep.
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

int UniqueFd::release()
{
    return std::exchange(fd_, -1);
}

void UniqueFd::reset()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

namespace {

// SIGPIPE is blocked on this thread while writing, and one raised by our write is
// consumed before the mask is restored, so a gone reader only fails the write.
class SigpipeGuard {
public:
    // Notes whether a SIGPIPE was already pending, so that the destructor does not swallow one
    // that our write did not raise.
    SigpipeGuard()
    {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigpipeGuard()
    {
        if (broke_ && !was_pending_) {
            const timespec zero{0, 0};
            // The zero timeout takes the signal without blocking. It must be gone before the mask
            // is restored, or it would be delivered then.
            while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    void broke() { broke_ = true; }

private:
    sigset_t pipe_{};
    sigset_t old_{};
    bool was_pending_ = false;
    bool broke_ = false;
};

std::string system_text(int error)
{
    return std::strerror(error);
}

} // namespace

bool write_all(const UniqueFd& fd, std::string_view data)
{
    if (!fd.valid())
        return false;
    SigpipeGuard guard;
    while (!data.empty()) {
        const ssize_t n = ::write(fd.get(), data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EPIPE)
                guard.broke();
            return false;
        }
        // A write may take only part of the data: if 60 of 100 bytes went out, the next round
        // sends the other 40.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

long read_some(const UniqueFd& fd, char* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, size);
        if (n < 0 && errno == EINTR)
            continue;
        return static_cast<long>(n);
    }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), reaped_(std::exchange(other.reaped_, false)),
      stdin_(std::move(other.stdin_)), stdout_(std::move(other.stdout_)), stderr_(std::move(other.stderr_))
{
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        // The old child is ended and reaped before its pid is overwritten; afterwards nothing
        // could wait for it.
        if (started() && !reaped_) {
            terminate();
            wait();
        }
        pid_ = std::exchange(other.pid_, -1);
        reaped_ = std::exchange(other.reaped_, false);
        stdin_ = std::move(other.stdin_);
        stdout_ = std::move(other.stdout_);
        stderr_ = std::move(other.stderr_);
    }
    return *this;
}

ChildProcess::~ChildProcess()
{
    if (started() && !reaped_) {
        terminate();
        wait();
    }
}

std::expected<ChildProcess, std::string> ChildProcess::start(const std::filesystem::path& program,
                                                             const std::vector<std::string>& args)
{
    int in[2], out[2], err[2];
    // Close-on-exec from the start keeps these ends out of other children. A stray copy of the
    // stdin write end would keep the child from seeing the end of its input.
    if (::pipe2(in, O_CLOEXEC) != 0)
        return std::unexpected(system_text(errno));
    // Owned at once, so an early return further down closes them.
    UniqueFd in_read(in[0]), in_write(in[1]);
    if (::pipe2(out, O_CLOEXEC) != 0)
        return std::unexpected(system_text(errno));
    UniqueFd out_read(out[0]), out_write(out[1]);
    if (::pipe2(err, O_CLOEXEC) != 0)
        return std::unexpected(system_text(errno));
    UniqueFd err_read(err[0]), err_write(err[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lose close-on-exec and survive into the program, while the originals
    // close.
    posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);

    // The child starts with default signal handling, whatever this process ignores.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // A signal mask outlives exec, so without an empty one the child would inherit whatever this
    // thread blocks.
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const std::string path = program.string();
    std::vector<char*> argv;
    // The pointers borrow from path and args, which both outlive the spawn call.
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    // The path is used as given, with no PATH search. The error comes back as the result, not in
    // errno.
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return std::unexpected(system_text(rc));

    ChildProcess child;
    child.pid_ = pid;
    child.stdin_ = std::move(in_write);
    child.stdout_ = std::move(out_read);
    child.stderr_ = std::move(err_read);
    return child;
}

bool ChildProcess::try_wait()
{
    // A child that was never started counts as ended.
    if (!started() || reaped_)
        return true;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    // ECHILD means there is nothing left to collect; without it a polling caller would never see
    // the end.
    if (r == pid_ || (r < 0 && errno == ECHILD))
        reaped_ = true;
    return reaped_;
}

void ChildProcess::wait()
{
    if (!started() || reaped_)
        return;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    reaped_ = true;
}

// Only sends the signal; the process still has to be reaped by wait() or try_wait().
void ChildProcess::terminate()
{
    if (started() && !reaped_)
        ::kill(pid_, SIGKILL);
}

} // namespace platform
