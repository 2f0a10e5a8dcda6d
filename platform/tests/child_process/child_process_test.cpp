/*
 * Runs real programs to check the child process wrapper: its pipes, start errors, writes to a
 * closed pipe, and the reaping of children. The tests rely on /bin/sh and /bin/sleep.
 */
#include "platform/child_process.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <thread>

using platform::ChildProcess;

namespace {

std::string read_all(const platform::UniqueFd& fd)
{
    // Gathers output until a read gives zero or less, so a read error looks the same as the end of
    // the stream.
    std::string out;
    char buffer[256];
    for (;;) {
        const long n = platform::read_some(fd, buffer, sizeof buffer);
        if (n <= 0)
            return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace

TEST(ChildProcess, ThreeStreamsOnPipes)
{
    // After the script, sh takes "sh" as $0 and the next argument as $1; its spaces show that
    // arguments are not split.
    auto child = ChildProcess::start("/bin/sh", {"-c", "read -r line; echo \"out:$line\"; echo \"err:$1\" >&2", "sh",
                                                  "arg with space"});
    ASSERT_TRUE(child) << child.error();
    auto in = child->take_stdin();
    auto out = child->take_stdout();
    auto err = child->take_stderr();
    ASSERT_TRUE(platform::write_all(in, "hello\n"));
    in.reset();
    EXPECT_EQ(read_all(out), "out:hello\n");
    EXPECT_EQ(read_all(err), "err:arg with space\n");
    child->wait();
    // Asking again after wait must still report the child as ended.
    EXPECT_TRUE(child->try_wait());
}

TEST(ChildProcess, MissingProgramIsTheSystemText)
{
    const auto child = ChildProcess::start("/nonexistent/program", {});
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), "No such file or directory");
}

TEST(ChildProcess, WriteToAGoneReaderFailsWithoutASignal)
{
    auto child = ChildProcess::start("/bin/sh", {"-c", "exit 0"});
    ASSERT_TRUE(child);
    auto in = child->take_stdin();
    // The child must be gone before the write, or the pipe could still have a reader and accept
    // some of the data.
    child->wait();
    // The process survives SIGPIPE: the write only reports failure.
    EXPECT_FALSE(platform::write_all(in, std::string(1 << 16, 'x')));
    // A SIGPIPE that was merely blocked would still be pending here, so this shows that none is
    // left behind.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(ChildProcess, TerminateEndsAHungChildAndOwnerLeavingReapsIt)
{
    pid_t pid = -1;
    {
        auto child = ChildProcess::start("/bin/sleep", {"30"});
        ASSERT_TRUE(child);
        EXPECT_FALSE(child->try_wait());
        child->terminate();
        child->wait();
        EXPECT_TRUE(child->try_wait());

        auto left = ChildProcess::start("/bin/sleep", {"30"});
        ASSERT_TRUE(left);
        // Kept outside the block, because left is destroyed at its end without terminate or wait
        // being called.
        pid = left->pid();
    }
    // Signal 0 only asks whether the process exists. An unreaped zombie would still be found, so
    // failure shows that the child was both ended and collected.
    EXPECT_NE(::kill(pid, 0), 0);
}
