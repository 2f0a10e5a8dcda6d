// A main window that records what is done to it, for tests of handlers and of the
// controllers: every property write that changed a value and every callback raised,
// in order. It is a real MainWindow, so code under test uses it unchanged; handlers
// installed on it run as usual.
#pragma once

#include "main_window/main_window.h"

#include <QString>
#include <QVariant>

#include <vector>

namespace kl {

struct RecordedEvent {
    enum class Kind { write, call };
    Kind kind;
    QString name;
    QVariantList values; // the written value, or the callback's arguments
};

class RecordingMainWindow : public MainWindow {
public:
    explicit RecordingMainWindow(QObject* parent = nullptr);

    const std::vector<RecordedEvent>& events() const { return events_; }
    void clear() { events_.clear(); }

    // The values written to one property, oldest first.
    QVariantList writes(const QString& property) const;
    // The argument lists of every raise of one callback, oldest first.
    std::vector<QVariantList> calls(const QString& callback) const;
    // The whole record as lines "set name = value" and "call name(arguments)", which
    // reads well in a failed expectation.
    QStringList transcript() const;

private:
    std::vector<RecordedEvent> events_;
};

} // namespace kl
