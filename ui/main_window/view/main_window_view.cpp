/*
 * Builds the QML window over a kl::MainWindow, runs its event loop and serves the calls the QML
 * makes back into C++. main_window_new sets up the application object, engine, theme and window in
 * that order, since the later ones rely on the earlier, and its result goes to main_window_run.
 * The view is handed to the QML as `glue`: key presses pass through it to the shared key rules,
 * and logo changes reach the QML as a new image address that leads back to LogoProvider.
 */
#include "main_window_view.h"

#include "heartbeat.h"
#include "item_map.h"
#include "main_window_keys.h"
#include "window_fit.h"

#include <advanced_module.h>
#include <common_module.h>
#include <hosts_module.h>
#include <panels_module.h>
#include <settings_module.h>

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

// This unit is linked wherever the window is made, so the static QML module of the
// window is registered exactly once.
Q_IMPORT_QML_PLUGIN(Kestraline_MainWindowPlugin)

namespace kl::ui {

namespace {

constexpr char no_display[] =
    "Kestraline cannot show its window because no display was found. Start it from a "
    "desktop session (DISPLAY or WAYLAND_DISPLAY must name a running display).";

// Prefixes are compared, so "wayland-egl" counts as a desktop platform while "offscreen" does not.
// Empty means that no platform was chosen.
bool is_desktop_platform(std::string_view name)
{
    return name.empty() || name.starts_with("xcb") || name.starts_with("wayland");
}

// ":1", ":1.0", "unix:1" are local displays with a socket /tmp/.X11-unix/X<n>;
// anything naming a host is reached over the network and is left to the toolkit.
std::optional<std::string> local_x_socket(std::string_view display)
{
    // Four characters go and the colon stays: "unix:1" becomes ":1", which the next test accepts.
    if (display.starts_with("unix:"))
        display.remove_prefix(4);
    if (!display.starts_with(':'))
        return std::nullopt;
    display.remove_prefix(1);
    // Without a dot, `end` is npos and substr takes the whole rest: both "1.0" and "1" give "1".
    const auto end = display.find('.');
    const std::string_view number = display.substr(0, end);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return "/tmp/.X11-unix/X" + std::string(number);
}

QImage to_qimage(const kl::Image& image)
{
    const tracer::RgbaRaster* raster = image.raster();
    if (!raster || raster->pixel_count() == 0)
        return {};
    // This QImage only borrows the raster's bytes, and the raster belongs to the window. The
    // explicit stride of width * 4 says that the rows are packed without padding.
    QImage out(reinterpret_cast<const uchar*>(raster->data.data()), int(raster->width),
               int(raster->height), int(raster->width) * 4, QImage::Format_RGBA8888);
    return out.copy(); // detaches from the shared buffer
}

// Serves the header logo from the window's `logo_image`.
class LogoProvider final : public QQuickImageProvider {
public:
    explicit LogoProvider(std::weak_ptr<kl::MainWindow> window)
        : QQuickImageProvider(QQuickImageProvider::Image), window_(std::move(window))
    {
    }

    // The id and the requested size are ignored: whatever address is asked for, the answer is the
    // current logo at its own size.
    QImage requestImage(const QString&, QSize* size, const QSize&) override
    {
        QImage image;
        // The provider does not keep the window alive. Once the window is gone, the answer is a
        // null image.
        if (auto window = window_.lock())
            image = to_qimage(window->get_logo_image());
        if (size)
            *size = image.size();
        return image;
    }

private:
    std::weak_ptr<kl::MainWindow> window_;
};

QString errors_of(const QQmlComponent& component)
{
    QStringList lines;
    for (const auto& e : component.errors())
        lines << e.toString();
    return lines.join(QLatin1Char('\n'));
}

// True while main_window_new is building a window; Guard below sets and clears it.
bool creating = false;

} // namespace

DisplayProbe system_display_probe()
{
    return DisplayProbe{
        [](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            return value ? std::optional<std::string>(value) : std::nullopt;
        },
        [](const std::string& path) {
            struct stat info {};
            return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
        },
    };
}

tracer::Result<void> check_display(const DisplayProbe& probe)
{
    const std::string platform = probe.env("QT_QPA_PLATFORM").value_or("");
    if (!is_desktop_platform(platform))
        return {}; // offscreen, vnc, eglfs...: the toolkit needs no desktop display

    // With no platform chosen both routes are open and Wayland is tried first. With "xcb",
    // WAYLAND_DISPLAY is not looked at.
    const bool may_wayland = platform.empty() || platform.starts_with("wayland");
    const bool may_x = platform.empty() || platform.starts_with("xcb");
    if (may_wayland) {
        const std::string name = probe.env("WAYLAND_DISPLAY").value_or("");
        if (!name.empty()) {
            if (name.starts_with('/'))
                return probe.socket_exists(name) ? tracer::Result<void>{} : tracer::fail(no_display);
            // A relative name is looked up in the runtime directory: "wayland-0" with
            // "/run/user/1000" gives "/run/user/1000/wayland-0". If that is no socket, the X rules
            // below may still succeed.
            const std::string dir = probe.env("XDG_RUNTIME_DIR").value_or("");
            if (!dir.empty() && probe.socket_exists(dir + "/" + name))
                return {};
        }
    }
    if (may_x) {
        const std::string display = probe.env("DISPLAY").value_or("");
        if (!display.empty()) {
            const auto socket = local_x_socket(display);
            // No socket path means that nothing can be checked here, so "host:0" passes, while
            // ":1" passes only if /tmp/.X11-unix/X1 is a socket.
            if (!socket || probe.socket_exists(*socket))
                return {};
        }
    }
    return tracer::fail(no_display);
}

// Members are destroyed after this body, in reverse order of declaration: the engine still exists
// during the delete, and window_ is released after the engine.
MainWindowView::~MainWindowView()
{
    // The window's items refer to the engine's types: they go first.
    delete quick_window_;
    quick_window_ = nullptr;
}

bool MainWindowView::dark() const
{
    return theme_ && theme_->property("dark").toBool();
}

void MainWindowView::set_dark(bool dark)
{
    if (theme_)
        theme_->setProperty("dark", dark);
}

QQuickItem* MainWindowView::item(const QString& name) const
{
    if (!quick_window_)
        return nullptr;
    QQuickItem* root = quick_window_->contentItem();
    if (root->objectName() == name)
        return root;
    // Delegates of repeaters have no object parent: walk the visual tree.
    QList<QQuickItem*> pending{root};
    // Breadth first: if several items share a name, the one nearest the root is found.
    while (!pending.isEmpty()) {
        QQuickItem* at = pending.takeFirst();
        if (at->objectName() == name)
            return at;
        pending.append(at->childItems());
    }
    return nullptr;
}

QString MainWindowView::logo_source() const
{
    if (window_->get_logo_image().empty())
        return {};
    // Qt Quick caches images by address, so the same address would keep showing the old logo. The
    // number makes it new: ".../logo/1", then ".../logo/2".
    return QStringLiteral("image://kl_main_window/logo/%1").arg(logo_revision_);
}

void MainWindowView::logo_changed()
{
    // The count must rise before the signal, because bindings read logo_source again as soon as it
    // is emitted.
    ++logo_revision_;
    emit logo_source_changed();
    if (quick_window_) {
        const QImage image = to_qimage(window_->get_logo_image());
        quick_window_->setIcon(image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image)));
    }
}

bool MainWindowView::key_pressed(int key, int modifiers)
{
    return main_window_key_pressed(*window_, key, Qt::KeyboardModifiers(modifiers));
}

bool MainWindowView::header_key_activates(int key, int modifiers) const
{
    return kl::header_button_key_activates(key, Qt::KeyboardModifiers(modifiers));
}

int MainWindowView::theme_key_choice(int key, bool dark) const
{
    const auto choice = kl::theme_switch_key_choice(key, dark);
    // The test asks whether there is a choice, not which one: a chosen light theme gives 0, not
    // -1.
    return choice ? int(*choice) : -1;
}

tracer::Result<MainWindowHandle> main_window_new(std::shared_ptr<kl::MainWindow> window)
{
    // Only a nested call ends the program; a second window after the first call has returned is
    // fine.
    if (creating) {
        std::fputs("The main window was created again while it was being created.\n", stderr);
        std::abort();
    }
    if (!QCoreApplication::instance()) {
        // This must come before the QGuiApplication constructor, which cannot report a failure to
        // its caller.
        TRY(check_display(system_display_probe()));
        // QGuiApplication keeps references to argc and argv, so they must live as long as it does;
        // hence the statics.
        static int argc = 1;
        static char name[] = "kestraline";
        static char* argv[] = {name, nullptr};
        new QGuiApplication(argc, argv); // the platform lives as long as the program
    } else if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        return tracer::fail("Kestraline cannot show its window from a program without a "
                            "graphical user interface.");
    }
    // Clearing the flag in a destructor covers the early error returns below as well.
    struct Guard {
        Guard() { creating = true; }
        ~Guard() { creating = false; }
    } guard;

    if (!window)
        window = std::make_shared<kl::MainWindow>();
    MainWindowHandle view(new MainWindowView());
    // Set before the QML is loaded, because its bindings may call logo_source, which dereferences
    // window_.
    view->window_ = window;
    view->engine_ = std::make_unique<QQmlEngine>();
    add_common_import_path(*view->engine_);
    register_hosts_module();
    register_panels_module(); // the panel parts the workspace views place
    register_settings_module();
    register_advanced_module();
    // The engine takes ownership of the provider. The name must match the one in the address that
    // logo_source builds.
    view->engine_->addImageProvider(QStringLiteral("kl_main_window"),
                                    new LogoProvider(std::weak_ptr<kl::MainWindow>(window)));

    view->theme_ = common_singleton(*view->engine_, QStringLiteral("Theme"));
    if (!view->theme_)
        return tracer::fail("Kestraline cannot show its window: its theme could not be loaded.");
    // Done before the component is created, so that its bindings start out with the dark theme.
    view->set_dark(true);

    QQmlComponent component(view->engine_.get(),
                            QUrl(QStringLiteral("qrc:/qt/qml/Kestraline/MainWindow/qml/MainWindowView.qml")));
    if (!component.isReady())
        return tracer::fail("Kestraline cannot show its window: " +
                            errors_of(component).toStdString());
    // Initial properties are set before the bindings are first evaluated, so the QML does not
    // start with `mw` or `glue` unset.
    QObject* object = component.createWithInitialProperties(
        {{QStringLiteral("mw"), QVariant::fromValue<QObject*>(window.get())},
         {QStringLiteral("glue"), QVariant::fromValue<QObject*>(view.get())}});
    auto* quick = qobject_cast<QQuickWindow*>(object);
    // Reached when creation failed (null, which delete accepts) or when the root object is not a
    // window.
    if (!quick) {
        delete object;
        return tracer::fail("Kestraline cannot show its window: " +
                            errors_of(component).toStdString());
    }
    view->quick_window_ = quick;
    // With the view as context object the connection ends when the view is destroyed, so the
    // captured raw pointer is not used after that.
    QObject::connect(window.get(), &kl::MainWindow::logo_image_changed, view.get(),
                     [v = view.get()] { v->logo_changed(); });
    // The connection reports later changes only; this call takes over a logo that was set earlier.
    view->logo_changed();
    return view;
}

tracer::Result<void> main_window_run(MainWindowView& view)
{
    QQuickWindow* window = view.quick_window();
    if (!window)
        return tracer::fail("Kestraline cannot show its window: the window was not created.");
    // Before show(), so that the window opens at its final size instead of jumping to it.
    fit_window_to_screen(*window);
    window->show();
    if (!window->isVisible())
        return tracer::fail("Kestraline cannot show its window: the display refused it.");
    // Tests that drive the window with real input read where its controls are.
    std::unique_ptr<ItemMapWriter> item_map;
    if (const char* path = std::getenv("TESSAVAL_TEST_ITEM_MAP"); path && *path)
        item_map = std::make_unique<ItemMapWriter>(*window, QString::fromLocal8Bit(path));
    // The stall benchmark reads how long the window's thread was held up.
    std::unique_ptr<Heartbeat> heartbeat;
    if (const char* path = std::getenv("TESSAVAL_TEST_HEARTBEAT"); path && *path)
        heartbeat = std::make_unique<Heartbeat>(*window, QString::fromLocal8Bit(path));
    const int code = QGuiApplication::exec();
    // Both helpers were given the window, so they end before it is hidden.
    heartbeat.reset();
    item_map.reset();
    window->hide();
    if (code != 0)
        return tracer::fail("The window's event loop ended with the code " + std::to_string(code) + ".");
    return {};
}

} // namespace kl::ui
