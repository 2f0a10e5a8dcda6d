// A termination signal ends the run whatever the window is doing: not shown yet,
// shown again by a timer right after the close (as the start-up's maximise does),
// or shown.
#include "termination_signals.h"

#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>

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
    safety.start(3s);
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

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // No display is needed, nor wanted, also when the test list is gathered.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
