// The UI's one animation clock: every indeterminate progress bar reads its phase
// from here, so all bars on screen move together and a new bar joins mid-sweep.
// Tests switch it to manual and set the time themselves.
#pragma once

#include <QAbstractAnimation>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kl::ui {

class UiClock : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  // Milliseconds since the clock first ran; only advances while someone listens.
  Q_PROPERTY(double time READ time WRITE set_time NOTIFY time_changed)
  // True: the clock stands still and only set_time moves it (tests, screenshots).
  Q_PROPERTY(bool manual READ manual WRITE set_manual NOTIFY manual_changed)
  Q_PROPERTY(int listeners READ listeners NOTIFY listeners_changed)

public:
  explicit UiClock(QObject* parent = nullptr);

  double time() const { return time_; }
  void set_time(double ms);
  bool manual() const { return manual_; }
  void set_manual(bool manual);
  int listeners() const { return listeners_; }

  // A bar calls acquire when it is created and release when it is dropped, so the
  // clock (and the redraws it causes) runs only while a bar exists.
  Q_INVOKABLE void acquire();
  Q_INVOKABLE void release();

signals:
  void time_changed();
  void manual_changed();
  void listeners_changed();

private:
  class Driver;
  void update_running();
  void driver_tick(int driver_ms);

  Driver* driver_;
  double time_ = 0;
  double base_ = 0;
  bool manual_ = false;
  int listeners_ = 0;
};

} // namespace kl::ui
