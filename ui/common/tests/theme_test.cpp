// The theme: both name sets read the same colours, `dark` alone picks them, and
// the ready-made widgets follow the switch.
#include "qml_harness.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlComponent>
#include <QQuickView>
#include <QQuickWindow>
#include <QTest>

#include <memory>

using namespace kl::ui::test;

namespace {

// One colour of the theme. Both values are spelt as argb() prints them, lower-case and alpha
// first, because the tests compare strings.
struct Entry {
  const char* name;
  const char* alias; // the main-window name of the same colour, or nullptr
  const char* light; // #AARRGGBB
  const char* dark;
};

// The palette as written in 0xAARRGGBB, and the main-window names, whose table
// writes #RRGGBBAA: a swapped alpha byte shows here.
const Entry kPalette[] = {
    {"accent", nullptr, "#ff5466ee", "#ff8091ff"},
    {"accent_soft", "accent_tint_strong", "#665466ee", "#668091ff"},
    {"accent_tint", nullptr, "#1a5466ee", "#1f8091ff"},
    {"background", "window_background", "#fff3f4f7", "#ff0b0c0f"},
    {"surface", nullptr, "#ffffffff", "#ff15171c"},
    {"control", "surface_alt", "#fff6f7f9", "#ff1b1e24"},
    {"control_hover", "control_surface", "#ffeceef2", "#ff22252d"},
    {"control_pressed", "selected_surface", "#ffe2e5eb", "#ff2b2f39"},
    {"canvas", "background_sunken", "#ffe9ebf0", "#ff101115"},
    {"border", nullptr, "#ffdde0e7", "#ff23262e"},
    {"border_strong", nullptr, "#ffc5cad4", "#ff343944"},
    {"hover_tint", nullptr, "#0a000000", "#0affffff"},
    {"scrim", nullptr, "#801b1e24", "#cc07080a"},
    {"overlay", "overlay_surface", "#e0ffffff", "#d90b0c0f"},
    {"text", nullptr, "#ff15171c", "#ffeceef3"},
    {"text_soft", "text_strong", "#ff3a3f4c", "#ffc9cede"},
    {"text_secondary", nullptr, "#ff4b5162", "#ffa7adbb"},
    {"text_tertiary", nullptr, "#ff5d6373", "#ffaab0c0"},
    {"text_muted", nullptr, "#ff7a8091", "#ff6d7383"},
    {"success", nullptr, "#ff17a06d", "#ff43d39a"},
    {"warning", nullptr, "#ffc07a06", "#fff3b65c"},
    {"danger", nullptr, "#ffd94444", "#ffff6f6f"},
    {"danger_tint", nullptr, "#1ad94444", "#1aff6f6f"},
    {"cut_line", "cut_line_magenta", "#ffec008c", "#ffec008c"},
    {"accent_alt", nullptr, "#ff8655ec", "#ffa173ff"},
};

class UiCommonThemeTest : public QmlTest {};

// Reads a theme colour by property name, so entries and aliases take the same path. A misspelt
// name is no error here: the empty variant gives a default QColor, and it is the comparison with
// the table that fails.
std::string colour_of(QObject* theme, const char* name) {
  return argb(theme->property(name).value<QColor>());
}

TEST_F(UiCommonThemeTest, DarkPicksEveryEntryAndAliasesAgree) {
  ASSERT_TRUE(load("Item {}"));
  QObject* theme = singleton("Theme");
  // A fresh theme is dark.
  EXPECT_TRUE(theme->property("dark").toBool());
  // Light comes first because the theme starts dark, so the first round already needs a real
  // change. The last round shows that going dark and back restores the light values.
  for (bool dark : {false, true, false}) {
    set_dark(dark);
    for (const auto& e : kPalette) {
      SCOPED_TRACE(std::string(e.name) + (dark ? " dark" : " light"));
      EXPECT_EQ(colour_of(theme, e.name), dark ? e.dark : e.light);
      if (e.alias) {
        // Compared with the live entry rather than the table: the check above ties that entry to
        // the table, so the two together cover the alias.
        EXPECT_EQ(colour_of(theme, e.alias), colour_of(theme, e.name));
      }
    }
  }
}

TEST_F(UiCommonThemeTest, SwitchNamesShareOneFlag) {
  ASSERT_TRUE(load("Item {}"));
  QObject* theme = singleton("Theme");
  // The first write goes against the dark start and the second undoes it through the other alias,
  // so neither check can pass on a value that was there already.
  theme->setProperty("dark_theme", false);
  EXPECT_FALSE(theme->property("dark").toBool());
  EXPECT_FALSE(theme->property("theme_dark").toBool());
  theme->setProperty("theme_dark", true);
  EXPECT_TRUE(theme->property("dark").toBool());
}

TEST_F(UiCommonThemeTest, FontsAreInstalledFamilies) {
  ASSERT_TRUE(load("Item {}"));
  QObject* theme = singleton("Theme");
  for (const char* name : {"ui_font", "mono_font", "icon_font", "text_font"}) {
    SCOPED_TRACE(name);
    const QString family = theme->property(name).toString();
    EXPECT_FALSE(family.isEmpty());
    EXPECT_NE(family, "Segoe UI");
    // QFontInfo describes the font really used, so exactMatch fails when the family is not
    // installed and another one takes its place.
    EXPECT_TRUE(QFontInfo(QFont(family)).exactMatch()) << family.toStdString();
  }
  EXPECT_EQ(theme->property("ui_font_size").toDouble(), 13);
}

// The ready-made widgets follow `dark`, whatever the desktop's scheme.
TEST_F(UiCommonThemeTest, ToolkitWidgetsFollowTheSwitch) {
  // QML creates a singleton on first use. The probe binding makes the scene itself refer to Theme,
  // which the check box's own properties do not do here.
  ASSERT_TRUE(load("CheckBox { objectName: 'box'; text: 'Include interior holes'; "
                   "property color probe: Theme.surface }"));
  // Looks the box and its palette up again on each call, so every reading is the present state.
  // The palette is an object with one property per role, hence the two steps.
  auto window_colour = [&] {
    return argb(find("box")->property("palette").value<QObject*>()->property("window").value<QColor>());
  };
  EXPECT_EQ(window_colour(), "#ff15171c");
  set_dark(false);
  EXPECT_EQ(window_colour(), "#ffffffff");
  // The application's palette has to follow as well as the item's: this is the light theme's text
  // colour.
  EXPECT_EQ(argb(QGuiApplication::palette().color(QPalette::WindowText)), "#ff15171c");
  set_dark(true);
  EXPECT_EQ(window_colour(), "#ff15171c");
}

TEST_F(UiCommonThemeTest, WindowsOpenedLaterFollowToo) {
  // The loader stays inactive until `open` is set, so the window and its check box do not exist
  // yet when the scheme changes.
  ASSERT_TRUE(load("Item { property color probe: Theme.surface; property bool open: false;"
                   " Loader { active: open; sourceComponent: Window { width: 100; height: 50; visible: true;"
                   "   CheckBox { objectName: 'late_box'; text: 'Use original pixels' } } } }"));
  set_dark(false);
  root_->setProperty("open", true);
  // Runs the events left by creating and showing the window before its palette is read.
  QCoreApplication::processEvents();
  // The Loader is the root's one child item. What it made is a Window, not an Item, so it is
  // fetched as a QObject and cast afterwards.
  QObject* loader_item = root_->childItems().front()->property("item").value<QObject*>();
  ASSERT_TRUE(loader_item);
  auto* window = qobject_cast<QQuickWindow*>(loader_item);
  ASSERT_TRUE(window);
  // The search starts from the new window's own content item, because the box does not hang in the
  // first view's item tree.
  QQuickItem* box = find_item(window->contentItem(), "late_box");
  ASSERT_TRUE(box);
  auto window_colour = [&] {
    return argb(box->property("palette").value<QObject*>()->property("window").value<QColor>());
  };
  EXPECT_EQ(window_colour(), "#ffffffff");
  set_dark(true);
  EXPECT_EQ(window_colour(), "#ff15171c");
}

// A view opened after the switch, on the same engine (as the screenshot tool and
// the program's extra windows do), starts in the current scheme.
TEST_F(UiCommonThemeTest, ViewsShownAfterTheSwitchStartInIt) {
  ASSERT_TRUE(load("Item { property color probe: Theme.surface }"));
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark);
    set_dark(dark);
    // Sharing the engine is the point: a QML singleton lives once per engine, so this view sees
    // the Theme that set_dark has just changed.
    QQuickView late(view_->engine(), nullptr);
    QQmlComponent component(view_->engine());
    component.setData("import QtQuick.Controls.Basic\nCheckBox { text: 'Use original pixels' }",
                      QUrl("qrc:/test/late.qml"));
    std::unique_ptr<QObject> box(component.create());
    ASSERT_TRUE(box);
    // Sets the visual parent only, which puts the box in the window. Ownership stays with the
    // unique_ptr.
    qobject_cast<QQuickItem*>(box.get())->setParentItem(late.contentItem());
    late.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&late));
    QObject* palette = box->property("palette").value<QObject*>();
    EXPECT_EQ(argb(palette->property("window").value<QColor>()), dark ? "#ff15171c" : "#ffffffff");
    // The check box draws its indicator in base and text.
    EXPECT_EQ(argb(palette->property("base").value<QColor>()), dark ? "#ff1b1e24" : "#fff6f7f9");
    EXPECT_EQ(argb(palette->property("text").value<QColor>()), dark ? "#ffeceef3" : "#ff15171c");
    // Destroys the box while the view it hangs in still exists.
    box.reset();
  }
}

} // namespace
