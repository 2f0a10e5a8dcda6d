// The one offscreen application of a UI test program, drawing with the
// software renderer, and a message handler that keeps every warning so that a
// fixture can fail on any. Header-only: the UI test programs of several folders
// include it by its path.
#pragma once

#include <QGuiApplication>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <string>

namespace kl::ui::test {

namespace offscreen_detail {

inline QMutex warnings_lock;
inline QStringList warnings;

inline void keep_warning(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtDebugMsg || type == QtInfoMsg)
    return;
  // The offscreen platform reports window operations it cannot do.
  if (message.contains(QLatin1String("This plugin does not support")) ||
      message.startsWith(QLatin1String("QStandardPaths:")))
    return;
  std::fprintf(stderr, "warning: %s\n", qPrintable(message));
  QMutexLocker lock(&warnings_lock);
  warnings.push_back(message);
}

} // namespace offscreen_detail

enum class Warnings { kept, left_to_qt };

// Creates the application, named `name`, on first use; it lives until the
// process ends. With Warnings::kept the warning handler is installed first.
inline void ensure_offscreen_app(const char* name, Warnings warnings = Warnings::kept) {
  if (QGuiApplication::instance())
    return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  static std::string program = name;
  static int argc = 1;
  static char* argv[] = {program.data(), nullptr};
  if (warnings == Warnings::kept)
    qInstallMessageHandler(offscreen_detail::keep_warning);
  new QGuiApplication(argc, argv);
}

// The warnings kept since the last call.
inline QStringList take_warnings() {
  QMutexLocker lock(&offscreen_detail::warnings_lock);
  QStringList out;
  out.swap(offscreen_detail::warnings);
  return out;
}

} // namespace kl::ui::test
