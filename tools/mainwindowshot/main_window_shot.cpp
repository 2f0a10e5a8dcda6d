// Renders the main window offscreen in a few named states, in the light and the
// dark theme, to PNG files "<state>-<theme>.png" in the folder given as argument.
// The window carries the program's own logo and version, as it does at start-up.
#include "main_window_view.h"

#include "app/update_offer.h"
#include "startup.h"

#include <QGuiApplication>
#include <QImage>
#include <QQuickWindow>
#include <QTest>

#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace {

using Setup = std::function<void(kl::MainWindow&)>;

// The order here is the order of rendering, and the name becomes the first part of the file name.
// With four entries and two themes a full run writes eight pictures.
const std::vector<std::pair<const char*, Setup>>& states()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for the loop in main.
    static const std::vector<std::pair<const char*, Setup>> list = {
        {"fresh", [](kl::MainWindow&) {}},
        {"advanced_update_toast",
         [](kl::MainWindow& w) {
             w.set_wizard_mode(false);
             w.set_update_state(3);
             w.set_update_message(QStringLiteral("Version 1.1.0 is available — click to install"));
             w.set_dev_tools(true);
             w.set_status_text(QStringLiteral("Saved the prepared design to sticker-sheet.pdf."));
         }},
        {"checking_updates", [](kl::MainWindow& w) { w.set_update_state(1); }},
        {"varov_azar_open_busy",
         [](kl::MainWindow& w) {
             w.set_nest_open(true);
             w.set_busy(true);
         }},
    };
    return list;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: main_window_shot <output folder>\n", stderr);
        return 2;
    }
    // Both variables must be set before the application object exists, because Qt picks its
    // platform plugin in that constructor. Values from the caller's environment are overwritten.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    for (const auto& [name, setup] : states()) {
        for (const bool dark : {false, true}) {
            // A new window for each picture keeps the settings of one state from leaking into the
            // next state or theme.
            auto made = kl::ui::main_window_new();
            if (!made) {
                std::fprintf(stderr, "%s\n", made.error().message.c_str());
                return 1;
            }
            kl::ui::MainWindowView& view = **made;
            view.window().set_logo_image(kl::render_window_icon());
            // Length and pointer are passed together, so the version text needs no terminating
            // zero.
            view.window().set_version_text(
                QString::fromUtf8(kl::program_version.data(), qsizetype(kl::program_version.size())));
            // Runs after logo and version are in place and before the window is shown, so the
            // first frame already has the state's values.
            setup(view.window());
            view.set_dark(dark);
            QQuickWindow* window = view.quick_window();
            window->show();
            if (!QTest::qWaitForWindowExposed(window))
                return 1;
            QTest::qWait(300); // colour fades settle
            // For the state "fresh" in folder "shots" this gives shots/fresh-light.png, then
            // shots/fresh-dark.png. An existing picture of that name is replaced.
            const QString file = QStringLiteral("%1/%2-%3.png").arg(out, QString::fromLatin1(name),
                                                                   dark ? "dark" : "light");
            if (!window->grabWindow().save(file)) {
                std::fprintf(stderr, "could not write %s\n", qPrintable(file));
                return 1;
            }
        }
    }
    return 0;
}
