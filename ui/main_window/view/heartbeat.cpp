#include "heartbeat.h"

#include <QEvent>
#include <QQuickWindow>

#include <charconv>
#include <chrono>

namespace kl::ui {

namespace {

constexpr int tick_ms = 4;
// Longer than one frame at 50 Hz: what a user sees as the window stopping.
constexpr double stall_ms = 20;

double now_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

Heartbeat::Heartbeat(QQuickWindow& window, const QString& path) : file_(path)
{
    (void)file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
    last_tick_ = now_ms();
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(tick_ms);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_.start();
    window.installEventFilter(this);
    // Direct: the software renderer swaps on this thread; a threaded one would call
    // from its render thread, where only the file is touched.
    connect(&window, &QQuickWindow::frameSwapped, this, [this] { frame_swapped(); }, Qt::DirectConnection);
}

bool Heartbeat::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::UpdateRequest && frame_from_ < 0)
        frame_from_ = now_ms();
    return QObject::eventFilter(watched, event);
}

void Heartbeat::tick()
{
    const double now = now_ms();
    if (now - last_tick_ > stall_ms)
        write("stall", last_tick_, now);
    last_tick_ = now;
}

void Heartbeat::frame_swapped()
{
    if (frame_from_ < 0)
        return;
    write("frame", frame_from_, now_ms());
    frame_from_ = -1;
}

void Heartbeat::write(const char* kind, double from, double to)
{
    if (!file_.isOpen())
        return;
    char line[96];
    char* p = line;
    for (const char* k = kind; *k; ++k)
        *p++ = *k;
    for (const double v : {from, to}) {
        *p++ = ' ';
        p = std::to_chars(p, line + sizeof line - 2, v, std::chars_format::fixed, 1).ptr;
    }
    *p++ = '\n';
    file_.write(line, p - line);
}

} // namespace kl::ui
