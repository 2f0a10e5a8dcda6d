// A heartbeat of the window's thread, for the stall benchmark: a timer ticks on the
// UI thread every few milliseconds, and each gap between ticks longer than a frame
// at 50 Hz is a stall; each frame is timed from the window's update request to its
// swap. Both go to a file as lines "stall <from> <to>" and "frame <from> <to>", in
// milliseconds of the monotonic clock (the clock a benchmark's time.monotonic()
// reads), so a benchmark can tell which of its steps they fell in. Written only
// when TESSAVAL_TEST_HEARTBEAT names a file; it drives nothing.
#pragma once

#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

class QQuickWindow;

namespace kl::ui {

class Heartbeat : public QObject {
public:
    Heartbeat(QQuickWindow& window, const QString& path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void tick();
    void frame_swapped();
    void write(const char* kind, double from, double to);

    QFile file_;
    QTimer timer_;
    double last_tick_ = 0;
    double frame_from_ = -1;
};

} // namespace kl::ui
