// A termination signal ends the run whatever the window is doing: not shown yet,
// shown again by a timer right after the close (as the start-up's maximise does),
// or shown; and whatever the UI thread is doing, also when long work holds it.
#include "termination_signals.h"

#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;

enum class Shown { never, by_a_timer_after_the_signal, before_the_signal };

// Runs the event loop once with the window in the given state and a signal sent
// at its start; the loop's exit code (7 when the signal was lost and the safety
// timer had to end it).
int run_with_signal(Shown shown)
{
    QWindow window;
    window.resize(200, 100);
    int closes = 0;
    static bool installed = false;
    static std::function<void()> on_close;
    on_close = [&] {
        ++closes;
        window.close();
    };
    if (!installed) {
        kl::close_on_termination_signals([] { on_close(); });
        installed = true;
    }
    if (shown == Shown::before_the_signal)
        window.show();
    QTimer::singleShot(0, [] { ::raise(SIGTERM); });
    if (shown == Shown::by_a_timer_after_the_signal)
        QTimer::singleShot(50ms, &window, [&] { window.showMaximized(); });
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    safety.start(30s);
    const int code = QGuiApplication::exec();
    EXPECT_EQ(closes, 1);
    on_close = [] {};
    return code;
}

TEST(TerminationSignals, EndTheRunAtAnyMoment)
{
    for (const Shown shown : {Shown::never, Shown::by_a_timer_after_the_signal, Shown::before_the_signal})
        EXPECT_EQ(run_with_signal(shown), 0) << int(shown);
}

// This program started again with this argument installs the handling, says so
// on its standard output and holds its UI thread for a minute, as long work would.
constexpr const char* kHeldUp = "--held-up-ui-thread";

int held_up_ui_thread()
{
    kl::close_on_termination_signals([] {});
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    std::this_thread::sleep_for(60s);
    return 0;
}

TEST(TerminationSignals, EndTheProcessWhileLongWorkHoldsTheUiThread)
{
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string self = "/proc/self/exe";
    char* args[] = {self.data(), const_cast<char*>(kHeldUp), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), &actions, nullptr, args, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char ready[8] = {};
    ASSERT_EQ(::read(out[0], ready, 6), 6);
    ::close(out[0]);
    ASSERT_EQ(std::string(ready), "ready\n");
    ::kill(pid, SIGTERM);
    // Well before the minute its UI thread is held for; the bound catches a request
    // that waits for the work.
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 300 && ended == 0; ++i) {
        ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == 0)
            std::this_thread::sleep_for(100ms);
    }
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the signal waited for the held-up UI thread";
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], kHeldUp) == 0) {
        QCoreApplication app(argc, argv);
        return held_up_ui_thread();
    }
    ::testing::InitGoogleTest(&argc, argv);
    // No display is needed, nor wanted, also when the test list is gathered.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
