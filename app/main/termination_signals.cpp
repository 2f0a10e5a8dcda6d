#include "termination_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kl {

namespace {

int signal_pipe[2] = {-1, -1};
int watchdog_pipe[2] = {-1, -1};
volatile std::sig_atomic_t last_signal = 0;
std::atomic<bool> answered{false};

// Only async-signal-safe work here: the signal's number and one byte into each pipe.
void on_signal(int sig)
{
    last_signal = sig;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signal_pipe[0], &byte, 1);
    [[maybe_unused]] const ssize_t woken = ::write(watchdog_pipe[1], &byte, 1);
}

// The request to end is answered on the UI thread. A thread held up by long work
// would leave it unanswered for as long as the work runs: after a short grace the
// process ends as the signal's default would end it. Files are replaced through
// temporary siblings, so nothing is left half-written; only this run's settings
// are not saved.
void watch_for_an_unanswered_request()
{
    constexpr auto grace = std::chrono::seconds(3);
    char byte = 0;
    while (::read(watchdog_pipe[0], &byte, 1) != 1) {
    }
    const auto until = std::chrono::steady_clock::now() + grace;
    while (!answered.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (answered.load())
        return;
    const int sig = last_signal;
    std::fputs("The window did not answer the request to end; ending now.\n", stderr);
    std::fflush(nullptr);
    std::signal(sig, SIG_DFL);
    ::kill(::getpid(), sig);
}

} // namespace

void close_on_termination_signals(std::function<void()> close)
{
    if (signal_pipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_pipe) != 0)
        return;
    if (::pipe2(watchdog_pipe, O_CLOEXEC) != 0)
        return;
    ::fcntl(signal_pipe[0], F_SETFL, O_NONBLOCK);
    ::fcntl(watchdog_pipe[1], F_SETFL, O_NONBLOCK);
    auto* notifier = new QSocketNotifier(signal_pipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [close = std::move(close)] {
        // The notifier said there is something to read, so this does not block.
        char bytes[16];
        [[maybe_unused]] const ssize_t got = ::read(signal_pipe[1], bytes, sizeof bytes);
        close();
        // Closing alone is not enough: a window that is not shown yet (or that a
        // timer shows again, as the start-up's maximise does) does not end the
        // loop, and the request would be lost. The loop ends here in every case.
        QCoreApplication::quit();
        answered = true;
    });
    std::thread(watch_for_an_unanswered_request).detach();
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

} // namespace kl
