/*
 * Runs external programs under a time limit, keeps scratch files in a temporary folder, and finds
 * and calls Ghostscript. run_ghostscript builds a command line, hands it to a ProcessRunner and
 * turns the outcome into success or an error message. PosixProcessRunner::run forks, collects the
 * child's stdout and stderr through one pipe until it closes or the limit passes, then reaps the
 * child. Finding the program is a separate step, and its result is passed to run_ghostscript as a
 * path.
 */
#include "tracer/import/process.h"
#include "tracer/import/pdf_import.h"
#include "tracer/import/file_source.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tracer::import {

namespace {

constexpr std::size_t max_output = 64 * 1024;

bool is_regular_file(const std::string& path)
{
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// An unset variable gives nullopt, while one set to nothing gives an empty string.
std::optional<std::string> env_text(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

} // namespace

Result<ProcessOutcome> PosixProcessRunner::run(const std::vector<std::string>& argv, std::chrono::milliseconds limit)
{
    if (argv.empty() || argv[0].empty())
        return fail("no program was given to run");
    int pipe_fds[2];
    // The close-on-exec ends vanish at execv, but the dup2 copies on 1 and 2 survive it, so the
    // started program holds the pipe only as its output.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return fail(std::string("the program can't be started (") + std::strerror(errno) + ")");
    // Built before the fork so the child needn't allocate memory. The pointers borrow argv's
    // strings, and execv needs the closing null.
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t child = ::fork();
    if (child < 0) {
        // Saved first, since close may overwrite errno.
        int error_number = errno;
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return fail(std::string("the program can't be started (") + std::strerror(error_number) + ")");
    }
    // Parent and child both call setpgid, so the group exists whichever runs first. execv returns
    // only on failure; _exit then ends the child without running the parent's exit handlers or
    // flushing its copied buffers.
    if (child == 0) {
        // Own process group, so that anything the program starts is stopped with it.
        ::setpgid(0, 0);
        // Reading from /dev/null gives end of file at once, so the program can't wait on the
        // caller's input.
        int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0)
            ::dup2(null_fd, 0);
        ::dup2(pipe_fds[1], 1);
        ::dup2(pipe_fds[1], 2);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::setpgid(child, child);
    ::close(pipe_fds[1]);
    ProcessOutcome outcome;
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool open = true;
    while (open) {
        // Rounded down to whole milliseconds, so less than one left counts as expired. A limit of
        // zero stops the program before anything is read.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            outcome.timed_out = true;
            break;
        }
        // Cancelling sets timed_out too, which sends it down the same kill path below.
        if (cancel_ && cancel_->load()) {
            outcome.timed_out = outcome.cancelled = true;
            break;
        }
        pollfd entry{pipe_fds[0], POLLIN, 0};
        // The wait is capped so that the loop returns to its checks: with 5000 ms left it is 100
        // ms if there is a cancel flag and 1000 ms if not; with 40 ms left it is 40 either way.
        int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), cancel_ ? 100 : 1000)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        char buffer[4096];
        ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            open = false;
            break;
        }
        // Output past the ceiling is still read but dropped, so a talkative program doesn't block
        // on a full pipe. With 65,000 bytes held, room is 536, and a read of 4096 adds just those.
        std::size_t room = max_output - std::min(max_output, outcome.output.size());
        outcome.output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
    }
    ::close(pipe_fds[0]);
    // The negative pid addresses the whole group; the second call reaches the child even if the
    // group was not made. This comes before waitpid, which would otherwise wait for the program to
    // end by itself.
    if (outcome.timed_out) {
        ::kill(-child, SIGKILL);
        ::kill(child, SIGKILL);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!outcome.timed_out) {
        // The output closed: the program may still be running without it.
        ::kill(-child, SIGKILL);
    }
    // Death by a signal is reported as 128 plus its number, so SIGKILL (9) gives 137.
    if (WIFEXITED(status))
        outcome.exit_code = WEXITSTATUS(status);
    else
        outcome.exit_code = 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    // A program may itself exit with 127, so that code counts as a failed start only when nothing
    // was printed and no such file exists.
    if (!outcome.timed_out && outcome.exit_code == 127 && outcome.output.empty() && !is_regular_file(argv[0]))
        return fail("the program \"" + argv[0] + "\" can't be started (not found)");
    return outcome;
}

Result<ScratchFolder> ScratchFolder::create()
{
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error)
        base = "/tmp";
    std::string pattern = (base / "kestraline-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the real folder name.
    if (::mkdtemp(pattern.data()) == nullptr)
        return fail(std::string("a temporary folder can't be made (") + std::strerror(errno) + ")");
    return ScratchFolder(pattern);
}

ScratchFolder::~ScratchFolder()
{
    if (path_.empty())
        return;
    // With an error code, a failed removal is ignored rather than thrown from the destructor.
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

Result<void> ScratchFolder::write(const std::string& name, std::string_view bytes) const
{
    std::string path = file(name);
    // O_EXCL makes a second write to the same name fail instead of replacing the file; 0600 keeps
    // it to the owner.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(std::string("a temporary file can't be written (") + std::strerror(errno) + ")");
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            int error_number = errno;
            ::close(fd);
            return fail(std::string("a temporary file can't be written (") + std::strerror(error_number) + ")");
        }
        done += static_cast<std::size_t>(put);
    }
    // Some file systems report a failed write only at close.
    if (::close(fd) != 0)
        return fail(std::string("a temporary file can't be written (") + std::strerror(errno) + ")");
    return {};
}

Result<std::string> ScratchFolder::read(const std::string& name, std::size_t max_bytes) const
{
    PosixFileSource files;
    return files.read_file(file(name), max_bytes);
}

GhostscriptSearch ghostscript_search_from_environment()
{
    GhostscriptSearch search;
    search.env_gs = env_text("TESSAVAL_GS");
    search.path_var = env_text("PATH");
    search.install_roots = {"/opt", "/usr/local"};
    return search;
}

// The first regular file wins, in the order configured path, env_gs, PATH, install roots. A
// configured path that isn't one is passed over without an error.
std::optional<std::string> find_ghostscript(const std::optional<std::string>& configured,
                                            const GhostscriptSearch& search)
{
    if (configured && is_regular_file(*configured))
        return *configured;
    if (search.env_gs && is_regular_file(*search.env_gs))
        return *search.env_gs;
    if (search.path_var) {
        std::string_view rest = *search.path_var;
        while (true) {
            std::size_t colon = rest.find(':');
            // Empty entries are skipped: "/usr/bin::/bin/" tries /usr/bin/gs, then /bin/gs.
            std::string_view folder = rest.substr(0, colon);
            if (!folder.empty()) {
                std::string candidate = std::string(folder) + (folder.ends_with('/') ? "gs" : "/gs");
                if (is_regular_file(candidate))
                    return candidate;
            }
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const std::string& root : search.install_roots) {
        std::error_code error;
        std::filesystem::path folder = std::filesystem::path(root) / "gs";
        std::vector<std::string> found;
        // A root without a gs folder sets error, which skips the loop and moves on to the next
        // root.
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            std::string candidate = (it->path() / "bin" / "gs").string();
            if (is_regular_file(candidate))
                found.push_back(candidate);
        }
        // Directory order is unspecified, so the path that sorts last as text is chosen.
        if (!found.empty())
            return *std::max_element(found.begin(), found.end());
    }
    return std::nullopt;
}

std::optional<std::string> find_ghostscript(const std::optional<std::string>& configured)
{
    return find_ghostscript(configured, ghostscript_search_from_environment());
}

// Ghostscript reads % in an output name as a page number format, so "a%b.pdf" is passed as
// "a%%b.pdf" to stand for itself.
std::string ghostscript_output_argument(const std::string& path)
{
    std::string arg = "-sOutputFile=";
    for (char c : path) {
        arg.push_back(c);
        if (c == '%')
            arg.push_back('%');
    }
    return arg;
}

Result<void> run_ghostscript(ProcessRunner& runner, const std::string& gs, const std::vector<std::string>& args,
                             std::chrono::milliseconds limit)
{
    // Without -dBATCH and -dNOPAUSE Ghostscript would prompt between pages and stay at its prompt
    // after the last file.
    std::vector<std::string> argv{gs, "-dSAFER", "-dBATCH", "-dNOPAUSE", "-q"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOutcome outcome = TRY(runner.run(argv, limit));
    // Tested before timed_out, which a cancelled run sets as well.
    if (outcome.cancelled)
        return fail(std::string(kImportStopped));
    if (outcome.timed_out)
        return fail("Ghostscript took longer than 2 minutes and was stopped");
    if (outcome.exit_code != 0) {
        std::string text = outcome.output;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
        if (text.size() > 400)
            text = text.substr(0, 400) + "…";
        std::string message = "Ghostscript failed (exit code " + std::to_string(outcome.exit_code) + ")";
        if (!text.empty())
            message += ": " + text;
        return fail(message);
    }
    return {};
}

} // namespace tracer::import
