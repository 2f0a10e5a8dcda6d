// The main window on screen: creating it (the QML window over a MainWindow), running
// its event loop, and the small C++ side that the QML calls for its key rules.
#pragma once

#include "main_window/main_window.h"

#include <tracer/error.h>

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QQmlEngine;
class QQuickWindow;
class QQuickItem;

namespace kl::ui {

// Where a display could come from: the environment, and whether a local socket
// path exists. Given as functions so that the rules can be checked without one.
struct DisplayProbe {
    std::function<std::optional<std::string>(const char* name)> env;
    std::function<bool(const std::string& path)> socket_exists;
};

// The probe of this process.
DisplayProbe system_display_probe();

// Success when the windowing layer can be expected to start: a platform chosen
// through QT_QPA_PLATFORM other than the desktop ones, a reachable local X display,
// a remote X display, or a Wayland socket. Otherwise the sentence that says why the
// window cannot be shown (the toolkit itself would abort the program instead).
tracer::Result<void> check_display(const DisplayProbe& probe);

class MainWindowView;

// The main window as the shell holds it.
using MainWindowHandle = std::shared_ptr<MainWindowView>;

// Creates the window: the UI platform (when none is running yet), the theme in its
// dark default, and the QML window over `window` (a new MainWindow when none is
// given), not yet shown, with the keyboard focus on the shortcut scope.
tracer::Result<MainWindowHandle> main_window_new(std::shared_ptr<kl::MainWindow> window = {});

// Shows the window, its first size kept within its screen's free area (window_fit.h),
// runs the event loop until the window is closed, hides it.
tracer::Result<void> main_window_run(MainWindowView& view);

class MainWindowView : public QObject {
    Q_OBJECT
    // The header logo: an image:// address that changes with `logo_image`, or "".
    Q_PROPERTY(QString logo_source READ logo_source NOTIFY logo_source_changed)

public:
    ~MainWindowView() override;

    kl::MainWindow& window() { return *window_; }
    const std::shared_ptr<kl::MainWindow>& shared_window() const { return window_; }
    // The platform window (the window adapter); it exists from creation on.
    QQuickWindow* quick_window() const { return quick_window_; }
    QQmlEngine& engine() { return *engine_; }
    // The theme object of this window's engine.
    QObject* theme() const { return theme_; }
    bool dark() const;
    void set_dark(bool dark);
    // The item of the window's tree named `name` (objectName), or null.
    QQuickItem* item(const QString& name) const;

    QString logo_source() const;

    // The key rules, for the QML key handlers.
    Q_INVOKABLE bool key_pressed(int key, int modifiers);
    Q_INVOKABLE bool header_key_activates(int key, int modifiers) const;
    // 1 for dark, 0 for light, -1 when the key is not taken.
    Q_INVOKABLE int theme_key_choice(int key, bool dark) const;

signals:
    void logo_source_changed();

private:
    friend tracer::Result<MainWindowHandle> main_window_new(std::shared_ptr<kl::MainWindow>);
    MainWindowView() = default;
    void logo_changed();

    std::shared_ptr<kl::MainWindow> window_;
    std::unique_ptr<QQmlEngine> engine_;
    QObject* theme_ = nullptr;
    QQuickWindow* quick_window_ = nullptr; // owned: deleted before the engine
    int logo_revision_ = 0;
};

} // namespace kl::ui
