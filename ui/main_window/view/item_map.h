// A read-only map of what the window shows, for tests that drive the real program with
// real pointer and key events: they must find a control on screen before they click it.
// Written only when TESSAVAL_TEST_ITEM_MAP names a file; it drives nothing.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

class QQuickWindow;

namespace kl::ui {

// The map as JSON: {"time": ms, "items": [...]} with one entry per element of the
// window's accessibility tree (name, role, rect in screen pixels, states, value,
// description; minimum, maximum and step where it has a value range) and per visible item that has an objectName; `time` is when it was
// made (milliseconds since 1970, the clock a test reads too).
QByteArray item_map_json(QQuickWindow& window);

// Rewrites the map file (through a temporary sibling and a rename) every `period_ms`.
// Each map is made in a frame, once its layouts are done, so it shows the places the
// frame draws: a map made between a change and its layout would show rows that have
// not moved yet. A map is made even when nothing changed, so its time tells a test
// how old it is: while the window's thread is held up no map is made, and a control
// that seems to keep its place in an old map may be moving.
//
// The file is written on a thread of its own: replacing it frees the old map's
// blocks, which a busy disk took hundreds of milliseconds over, and the window's
// thread only makes the map. A map not yet written when a newer one comes is dropped.
class ItemMapWriter : public QObject {
public:
    ItemMapWriter(QQuickWindow& window, QString path, int period_ms = 200);
    ~ItemMapWriter() override;

    // Asks for a frame and writes the map once that frame's layouts are done.
    void request_write();

private:
    void write();
    void write_files();

    QQuickWindow& window_;
    QString path_;
    QTimer timer_;
    bool due_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<QByteArray> pending_; // the newest map not yet written
    bool stopping_ = false;
    std::thread writer_;
};

} // namespace kl::ui
