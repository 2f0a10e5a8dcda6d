// uishot: state files are read strictly, and a state renders the component in
// the asked theme with its properties, focus and clock applied.
#include "renderer.h"
#include "state_file.h"
#include "../../../ui/common/tests/offscreen_app.h"

#include <common_module.h>

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QQmlEngine>

#include <gtest/gtest.h>

namespace {

// Called first in the tests that render, since windows need a running application. The tests that
// only parse do without it.
void ensure_app() { kl::ui::test::ensure_offscreen_app("uishot_tests", kl::ui::test::Warnings::left_to_qt); }

// No such file has to exist; parse_scene uses the address only to resolve "qml".
const QUrl kBase = QUrl::fromLocalFile("/scenes/x.json");

// Each case must fail with the message of its own check, so the expected part is a piece of text
// that tells the checks apart. The type "A" need not exist, because parsing looks up no types.
TEST(UishotStateFile, RejectsBadFiles) {
  struct Case {
    const char* json;
    const char* error_part;
  };
  const Case cases[] = {
      {"{", "not valid JSON"},
      {"[]", "one JSON object"},
      {R"({"component": "PushButton"})", "names no states"},
      {R"({"states": {"a": {}}})", "exactly one of"},
      {R"({"component": "A", "qml": "a.qml", "states": {"a": {}}})", "exactly one of"},
      {R"({"component": "A", "colour": 1, "states": {"a": {}}})", "unknown key \"colour\""},
      {R"({"component": "A", "states": {"a": {"focused": "x"}}})", "unknown key \"focused\""},
      {R"({"component": "A", "states": {"a": {"clock": "850"}}})", "must be a number"},
      {R"({"component": "A", "size": [10], "states": {"a": {}}})", "two positive"},
      {R"({"component": "A", "themes": ["sepia"], "states": {"a": {}}})", "Unknown theme"},
  };
  for (const auto& c : cases) {
    // Names the JSON of the failing case, which the shared assertions below could not show.
    SCOPED_TRACE(c.json);
    const auto scene = uishot::parse_scene(c.json, kBase);
    // Must stop the test here, since reading error() from a result that holds a value is
    // undefined.
    ASSERT_FALSE(scene);
    EXPECT_TRUE(scene.error().contains(QLatin1String(c.error_part))) << scene.error().toStdString();
  }
}

TEST(UishotStateFile, ReadsStates) {
  const auto scene = uishot::parse_scene(
      R"({"qml": "Sheet.qml", "size": [200, 60], "themes": ["dark"],
          "states": {"focused": {"properties": {"label": "Fit"}, "focus": "focus_scope", "clock": 850}}})",
      kBase);
  ASSERT_TRUE(scene) << scene.error().toStdString();
  EXPECT_EQ(scene->qml, QUrl::fromLocalFile("/scenes/Sheet.qml"));
  EXPECT_EQ(scene->size, QSize(200, 60));
  // Also shows that the list in the file replaces the default pair of themes.
  EXPECT_EQ(scene->themes, QStringList{"dark"});
  ASSERT_EQ(scene->states.size(), 1u);
  EXPECT_EQ(scene->states[0].properties.value("label").toString(), "Fit");
  EXPECT_EQ(scene->states[0].focus, "focus_scope");
  // Compares the optional with a number, so a missing clock would fail too.
  EXPECT_EQ(scene->states[0].clock, 850);
}

TEST(UishotRender, ThemePropertiesAndFocus) {
  ensure_app();
  QQmlEngine engine;
  kl::ui::add_common_import_path(engine);
  const auto scene = uishot::parse_scene(
      R"({"component": "PushButton", "margin": 10,
          "states": {"focused": {"properties": {"label": "Open log file", "width": 140},
                                  "focus": "focus_scope"}}})",
      kBase);
  ASSERT_TRUE(scene);
  // Both themes go through one engine, so the second pass also shows that the theme is switched
  // between calls.
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark);
    const auto image = uishot::render(engine, *scene, scene->states[0], dark);
    ASSERT_TRUE(image) << image.error().toStdString();
    // The state sets the width to 140 and the margin of 10 is added on both sides, giving 160. The
    // button's own height of 32 gives 52 in the same way.
    EXPECT_EQ(image->width(), 140 + 20);
    EXPECT_EQ(image->height(), 32 + 20);
    // The face at its left inner edge, the ring 2 px outside, the window corner.
    EXPECT_EQ(image->pixelColor(13, 26), dark ? QColor(0x1B, 0x1E, 0x24) : QColor(0xF6, 0xF7, 0xF9));
    // The button's top edge lies at y = 10, so y = 8 is 2 px above it; x = 80 is the middle of the
    // picture.
    EXPECT_EQ(image->pixelColor(80, 8), dark ? QColor(0x80, 0x91, 0xFF) : QColor(0x54, 0x66, 0xEE));
    // The corner lies in the margin, so it shows the view's surface colour.
    EXPECT_EQ(image->pixelColor(0, 0), dark ? QColor(0x15, 0x17, 0x1C) : QColor(0xFF, 0xFF, 0xFF));
  }
}

// A whole window renders itself, with its own size and the state's properties.
TEST(UishotRender, WindowScene) {
  ensure_app();
  // The folder and the QML file in it are deleted when the test ends, after the render.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile file(dir.filePath("Window.qml"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("import QtQuick\nimport Kestraline.Common\n"
             "Window { width: 120; height: 80; property bool busy: false;"
             " color: busy ? Theme.danger : Theme.surface }\n");
  // Closing flushes the text to disk; the engine opens the file by itself during render.
  file.close();
  QQmlEngine engine;
  kl::ui::add_common_import_path(engine);
  // The base names a states.json that is never written. It only makes "Window.qml" resolve into
  // the temporary folder.
  const auto scene = uishot::parse_scene(
      R"({"qml": "Window.qml", "states": {"busy": {"properties": {"busy": true}}}})",
      QUrl::fromLocalFile(dir.filePath("states.json")));
  ASSERT_TRUE(scene);
  const auto image = uishot::render(engine, *scene, scene->states[0], false);
  ASSERT_TRUE(image) << image.error().toStdString();
  // The scene gives no size, so the window's own holds, and the default margin of 12 is not added
  // to a window.
  EXPECT_EQ(image->size(), QSize(120, 80));
  // The danger colour at the centre proves that "busy" arrived; its default of false would paint
  // the surface colour.
  EXPECT_EQ(image->pixelColor(60, 40), QColor(0xD9, 0x44, 0x44));
}

// Covers mistakes that parsing cannot see: a type that does not compile, and a focus name that is
// found missing only once the window is up. The message must contain the wrong name.
TEST(UishotRender, ReportsMistakesInTheScene) {
  ensure_app();
  QQmlEngine engine;
  kl::ui::add_common_import_path(engine);
  const auto unknown_type =
      uishot::parse_scene(R"({"component": "NoSuchThing", "states": {"a": {}}})", kBase);
  ASSERT_TRUE(unknown_type);
  const auto r1 = uishot::render(engine, *unknown_type, unknown_type->states[0], true);
  ASSERT_FALSE(r1);
  EXPECT_TRUE(r1.error().contains("NoSuchThing")) << r1.error().toStdString();

  const auto no_focus = uishot::parse_scene(
      R"({"component": "PushButton", "states": {"a": {"focus": "nobody"}}})", kBase);
  const auto r2 = uishot::render(engine, *no_focus, no_focus->states[0], true);
  ASSERT_FALSE(r2);
  EXPECT_TRUE(r2.error().contains("nobody"));
}

} // namespace
