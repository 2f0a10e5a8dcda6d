/*
 * Keeps a time in milliseconds that advances with the animation driver while there are listeners
 * and manual mode is off. Changes to either condition pass through update_running(), which starts
 * or stops the driver; its ticks return through driver_tick() to set_time().
 */
#include "ui_clock.h"

namespace kl::ui {

// Ticks with the toolkit's animation driver, which is synchronised with frames.
class UiClock::Driver : public QAbstractAnimation {
public:
  explicit Driver(UiClock* clock) : QAbstractAnimation(clock), clock_(clock) {}
  // A duration of -1 is undefined, so the driver runs until stopped.
  int duration() const override { return -1; }

protected:
  void updateCurrentTime(int current_ms) override { clock_->driver_tick(current_ms); }

private:
  UiClock* clock_;
};

UiClock::UiClock(QObject* parent) : QObject(parent), driver_(new Driver(this)) {}

void UiClock::set_time(double ms) {
  if (ms == time_)
    return;
  time_ = ms;
  emit time_changed();
}

void UiClock::set_manual(bool manual) {
  if (manual == manual_)
    return;
  manual_ = manual;
  update_running();
  emit manual_changed();
}

void UiClock::acquire() {
  ++listeners_;
  update_running();
  emit listeners_changed();
}

void UiClock::release() {
  // A surplus release is ignored, so the count never goes negative.
  if (listeners_ == 0)
    return;
  --listeners_;
  update_running();
  emit listeners_changed();
}

void UiClock::update_running() {
  const bool run = !manual_ && listeners_ > 0;
  if (run && driver_->state() != QAbstractAnimation::Running) {
    base_ = time_; // a restarted driver counts from 0 again; keep the clock monotonic
    driver_->start();
  } else if (!run && driver_->state() == QAbstractAnimation::Running) {
    driver_->stop();
  }
}

void UiClock::driver_tick(int driver_ms) {
  // If the clock stood at 500 when the driver restarted, a tick of 16 gives 516.
  if (!manual_)
    set_time(base_ + driver_ms);
}

} // namespace kl::ui
