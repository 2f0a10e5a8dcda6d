// A read-only map of what the window shows, for tests that drive the real program with
// real pointer and key events: they must find a control on screen before they click it.
// Written only when TESSAVAL_TEST_ITEM_MAP names a file; it drives nothing.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class QQuickWindow;

namespace kl::ui {

// The map as JSON: {"items": [...]} with one entry per element of the window's
// accessibility tree (name, role, rect in screen pixels, states, value, description)
// and per visible item that has an objectName.
QByteArray item_map_json(QQuickWindow& window);

// Rewrites the map file (through a temporary sibling and a rename) every `period_ms`
// while its content changes.
class ItemMapWriter : public QObject {
public:
    ItemMapWriter(QQuickWindow& window, QString path, int period_ms = 200);

    // Writes now when the map changed since the last write.
    void write_if_changed();

private:
    QQuickWindow& window_;
    QString path_;
    QByteArray last_;
    QTimer timer_;
};

} // namespace kl::ui
