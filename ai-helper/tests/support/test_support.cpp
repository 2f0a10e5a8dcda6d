/*
 * Builds what the tests run on: generated model folders, one loaded runtime, open sessions,
 * scratch folders and the helper as a child on three pipes. model_dir makes sure the models exist
 * before it gives a path, and load_variant relies on it and on shared_runtime. With a child, a
 * test sends lines, reads replies, closes the input and then waits. read_line and wait both fill
 * buffer_, so lines that arrive during the wait can still be read after it.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>

extern char** environ;

namespace tessaval::testing {

namespace fs = std::filesystem;

fs::path ort_dir()
{
    const fs::path dir = TESSAVAL_ORT_DIR;
    // A fatal ASSERT_ needs a function that returns void, so this records the failure and still
    // returns the folder.
    EXPECT_TRUE(fs::exists(dir / "libonnxruntime.so.1"))
        << "the ONNX Runtime library is missing from " << dir << "; scripts/install-deps installs it";
    return dir;
}

namespace {

// Generates the stand-in models once; parallel test processes wait on a lock.
void ensure_models()
{
    // The flag covers the threads of this process; the file lock below covers other processes.
    static std::once_flag once;
    std::call_once(once, [] {
        const fs::path root = TESSAVAL_MODEL_ROOT;
        const fs::path script = TESSAVAL_MODEL_SCRIPT;
        fs::create_directories(root.parent_path());
        // The lock lies beside the model folder, not in it, because regeneration deletes that
        // folder and a lock inside would go with it.
        const fs::path lock_path = root.string() + ".lock";
        const int lock = ::open(lock_path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        ASSERT_GE(lock, 0);
        ::flock(lock, LOCK_EX);
        const fs::path stamp = root / "stamp";
        std::error_code ec;
        // Checked under the lock, so a process that had to wait finds the finished models and
        // skips the work. A script newer than the stamp makes them stale.
        const bool fresh = fs::exists(stamp, ec) &&
                           fs::last_write_time(stamp, ec) >= fs::last_write_time(script, ec);
        if (!fresh) {
            // The models are built aside and renamed into place, so a failed or interrupted
            // generator leaves no half-filled folder under the final name. The old folder has to
            // go first, since a rename cannot replace a folder that has contents.
            const fs::path staging = root.string() + ".new";
            fs::remove_all(staging, ec);
            fs::create_directories(staging);
            const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + staging.string() + "'";
            const int rc = std::system(command.c_str());
            if (rc == 0) {
                // The temporary stream is closed at the end of this statement, so the stamp is
                // written before the rename.
                std::ofstream(staging / "stamp") << "generated\n";
                fs::remove_all(root, ec);
                fs::rename(staging, root);
            }
            EXPECT_EQ(rc, 0) << "the stand-in model generator failed: " << command;
        }
        ::flock(lock, LOCK_UN);
        ::close(lock);
    });
}

} // namespace

fs::path model_dir(const std::string& variant)
{
    ensure_models();
    return fs::path(TESSAVAL_MODEL_ROOT) / variant;
}

std::shared_ptr<Runtime> shared_runtime()
{
    // The result is kept for the life of the process, a failure included: later calls then get the
    // same null pointer with no second attempt.
    static std::shared_ptr<Runtime> runtime = [] {
        auto loaded = Runtime::load(ort_dir() / "libonnxruntime.so.1");
        if (!loaded) {
            ADD_FAILURE() << loaded.error().message;
            return std::shared_ptr<Runtime>();
        }
        if (auto env = (*loaded)->create_environment("tessaval-ai"); !env) {
            ADD_FAILURE() << env.error().message;
            return std::shared_ptr<Runtime>();
        }
        return *loaded;
    }();
    return runtime;
}

ModelSessions load_variant(const std::string& variant, HelperOptions options)
{
    // Folders set by the caller are overwritten, but a thread count is kept. Failures become
    // exceptions because a function that returns a value cannot use ASSERT_.
    options.model_dir = model_dir(variant);
    options.runtime_dir = ort_dir();
    if (!options.threads)
        options.threads = 1;
    auto runtime = shared_runtime();
    if (!runtime)
        throw std::runtime_error("no runtime");
    auto sessions = load_model_sessions(runtime, options);
    if (!sessions)
        throw std::runtime_error("loading " + variant + ": " + sessions.error().message);
    return std::move(*sessions);
}

ScratchDir::ScratchDir()
{
    // mkdtemp replaces the six X characters in place, so it needs a writable string, which
    // afterwards holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "tessaval-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("no scratch folder");
    path_ = pattern;
}

ScratchDir::~ScratchDir()
{
    // The overload with an error code does not throw on a failed removal, which matters in a
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

fs::path ScratchDir::write(const std::string& name, const std::vector<std::uint8_t>& bytes) const
{
    const fs::path p = path_ / name;
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
}

std::vector<std::uint8_t> flat_picture(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    std::vector<std::uint8_t> rgb(1024 * 1024 * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = r;
        rgb[i + 1] = g;
        rgb[i + 2] = b;
    }
    return rgb;
}

HelperProcess::HelperProcess(const std::vector<std::string>& args)
{
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. If the child held the write end
    // of its own input, it would not see end of input after close_input. The copies made by dup2
    // lack the flag and stay open as 0, 1 and 2.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
        ::pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipes");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::vector<std::string> argv_text{TESSAVAL_EXE};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // These pointers reach into argv_text, which must not change or go away before the spawn.
    std::vector<char*> argv;
    for (auto& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, TESSAVAL_EXE, &actions, nullptr, argv.data(), environ);
    // The parent now drops the child's ends. If it kept a write end of the output pipes, its reads
    // would not reach end of file when the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    in_ = in_pipe[1];
    out_ = out_pipe[0];
    errfd_ = err_pipe[0];
    if (rc != 0)
        throw std::runtime_error("could not start " + std::string(TESSAVAL_EXE));
    ::signal(SIGPIPE, SIG_IGN);
}

HelperProcess::~HelperProcess()
{
    // A child nobody waited for may still be running, so it is killed first; wait() then drains
    // the pipes and reaps it.
    if (!waited_) {
        close_input();
        ::kill(pid_, SIGKILL);
        wait();
    }
    if (out_ >= 0)
        ::close(out_);
    if (errfd_ >= 0)
        ::close(errfd_);
}

void HelperProcess::send(const std::string& text)
{
    std::size_t done = 0;
    // A pipe may take just part of the text, so the loop goes on from the last byte written.
    while (done < text.size()) {
        const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        // With SIGPIPE ignored by the constructor, writing to a child that has gone fails here
        // instead of ending the test process. The rest of the text is dropped.
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void HelperProcess::close_input()
{
    if (in_ >= 0)
        ::close(in_);
    in_ = -1;
}

void HelperProcess::close_output()
{
    if (out_ >= 0)
        ::close(out_);
    out_ = -1;
}

std::optional<std::string> HelperProcess::read_line(int timeout_ms)
{
    // One fixed deadline covers the whole call, so output that arrives in small pieces does not
    // extend the timeout.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::size_t scanned = 0; // the part of buffer_ known to hold no line feed
    for (;;) {
        // Buffered text is served first: if one read brings three lines, the next two calls return
        // without touching the pipe.
        if (const auto nl = buffer_.find('\n', scanned); nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        scanned = buffer_.size();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        // A timeout and an interrupted poll both go round again, and the deadline check above
        // decides whether to stop.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char chunk[65536];
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n <= 0)
            return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

int HelperProcess::wait()
{
    if (waited_)
        return status_;
    // Drain both outputs while waiting so the child never blocks on a full pipe.
    char chunk[65536];
    bool err_open = true;
    // End of standard error ends the loop; end of standard output just takes that pipe out of it.
    bool out_open = out_ >= 0;
    while (err_open) {
        // poll skips a negative descriptor and reports no events for it, so the array can keep two
        // entries.
        pollfd p[2] = {{errfd_, POLLIN, 0}, {out_open ? out_ : -1, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR)
            break;
        // Any event leads to a read, because a hang-up may come without POLLIN; the read then
        // returns 0 and marks the pipe as ended.
        if (p[0].revents != 0) {
            const ssize_t n = ::read(errfd_, chunk, sizeof chunk);
            if (n <= 0)
                err_open = false;
            else
                err_.append(chunk, static_cast<std::size_t>(n));
        }
        if (out_open && p[1].revents != 0) {
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0)
                out_open = false;
            else
                buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
}

std::vector<std::string> helper_args(const std::string& variant, std::vector<std::string> extra)
{
    std::vector<std::string> args{"--runtime", ort_dir().string(), "--model", model_dir(variant).string(),
                                  "--threads", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

} // namespace tessaval::testing
