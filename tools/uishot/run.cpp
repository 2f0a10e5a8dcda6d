// The whole uishot command, shared by uishot and the tools that link more QML
// modules in (they pass a function that registers them).
#include "run.h"

#include "renderer.h"
#include "state_file.h"
#include "text_fit.h"

#include <common_module.h>

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QQmlEngine>

#include <QTest>

#include <cstdio>

namespace uishot {

// Returns 0 when at least one picture was written, 2 when no state file was named and 1 for other
// failures. The first failure ends the run, and pictures finished by then stay in the folder.
int run(int argc, char** argv, void (*register_modules)()) {
  // Only defaults: a platform or backend already set in the environment is kept. They must come
  // before the application object, which reads the platform in its constructor.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
    qputenv("QT_QUICK_BACKEND", "software");
  QGuiApplication app(argc, argv);
  if (register_modules)
    register_modules();

  QCommandLineParser parser;
  parser.setApplicationDescription("Renders QML components in named states to PNG.");
  parser.addHelpOption();
  parser.addOption({"states", "The state file (JSON).", "file"});
  parser.addOption({"out", "Folder for the pictures.", "folder", "."});
  parser.addOption({"state", "Render only this state.", "name"});
  parser.addOption({"theme", "Render only this theme (light or dark).", "theme"});
  parser.addOption({"cut-texts", "List the texts that do not fit their width (\"CUT\" lines)."});
  parser.addOption({"fitting-texts", "With --cut-texts, also the elidable texts that fit (\"FIT\" lines)."});
  parser.addOption({"ui-font", "Lay the UI font's texts out in this family instead.", "family"});
  // For --help or an unknown option, process() prints its text and exits the program itself.
  parser.process(app);
  if (!parser.isSet("states")) {
    std::fputs("uishot: give a state file with --states.\n", stderr);
    return 2;
  }

  const QString path = parser.value("states");
  auto scene = uishot::load_scene(path);
  if (!scene) {
    std::fprintf(stderr, "uishot: %s\n", qPrintable(scene.error()));
    return 1;
  }
  const QDir out(parser.value("out"));
  if (!out.exists() && !QDir().mkpath(out.path())) {
    std::fprintf(stderr, "uishot: cannot create %s\n", qPrintable(out.path()));
    return 1;
  }

  QQmlEngine engine;
  kl::ui::add_common_import_path(engine);
  QString ui_family;
  // As the main window does: its text defaults to the theme's UI family at 13 px.
  if (QObject* theme = kl::ui::common_singleton(engine, QStringLiteral("Theme"))) {
    ui_family = theme->property("ui_font").toString();
    // This reaches only texts that use the application font. Texts that name the theme's UI family
    // themselves are switched later, by replace_family in the inspect callback.
    QFont font(parser.isSet("ui-font") ? parser.value("ui-font") : ui_family);
    font.setPixelSize(13);
    QGuiApplication::setFont(font);
  }
  const bool list_cut = parser.isSet("cut-texts");
  const QString family = parser.value("ui-font");
  // Drops only the last suffix, so "pane.wide.json" gives "pane.wide" and pictures such as
  // pane.wide-focused-dark.png.
  const QString base = QFileInfo(path).completeBaseName();
  int written = 0;
  for (const auto& state : scene->states) {
    // Filters compare whole names. A name that matches nothing is no error here; it shows up as
    // zero written pictures at the end.
    if (parser.isSet("state") && state.name != parser.value("state"))
      continue;
    for (const auto& theme : scene->themes) {
      if (parser.isSet("theme") && theme != parser.value("theme"))
        continue;
      // Passed to render, which calls it once the scene has settled. The font is replaced first
      // and given 100 ms to lay out, so the measuring below and the picture both see the new
      // family.
      const auto inspect = [&](QQuickItem* root) {
        if (!family.isEmpty() && family != ui_family) {
          uishot::replace_family(root, ui_family, family);
          QTest::qWait(100);
        }
        if (!list_cut)
          return;
        // One tab-separated line per text, for example CUT, pane/focused, title, 88 in 80, then
        // the text. Line breaks in the text become slashes so that it stays on one line.
        for (const auto& cut : uishot::cut_texts(root, parser.isSet("fitting-texts")))
          std::printf("%s\t%s/%s\t%s\t%.0f in %.0f\t%s\n", cut.cut ? "CUT" : "FIT", qPrintable(base),
                      qPrintable(state.name), qPrintable(cut.item), cut.needed, cut.width,
                      qPrintable(QString(cut.text).replace(QLatin1Char('\n'), QStringLiteral(" / "))));
      };
      // Comparing with "dark" is enough, since parse_scene lets only "light" and "dark" through.
      auto image = uishot::render(engine, *scene, state, theme == "dark", inspect);
      if (!image) {
        std::fprintf(stderr, "uishot: %s, state \"%s\": %s\n", qPrintable(path),
                     qPrintable(state.name), qPrintable(image.error()));
        return 1;
      }
      const QString file = out.filePath(QStringLiteral("%1-%2-%3.png").arg(base, state.name, theme));
      // Write beside the target and rename, so a failed run leaves no half picture.
      const QString part = file + ".part";
      // The format is named because the ".part" suffix does not tell it. QFile::rename does not
      // overwrite, so the old picture is removed first; the comma drops that result, as there may
      // be no old picture.
      if (!image->save(part, "PNG") || !(QFile::remove(file), QFile::rename(part, file))) {
        QFile::remove(part);
        std::fprintf(stderr, "uishot: cannot write %s\n", qPrintable(file));
        return 1;
      }
      // Paths go to standard output and errors to standard error, so a script can collect the
      // written files.
      std::printf("%s\n", qPrintable(file));
      ++written;
    }
  }
  if (written == 0) {
    std::fputs("uishot: no state matched.\n", stderr);
    return 1;
  }
  return 0;
}

} // namespace uishot
