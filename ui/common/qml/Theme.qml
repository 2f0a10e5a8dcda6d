pragma Singleton
import QtQuick
import Kestraline.Common

// The UI's one theme object. `dark` picks every colour; nothing else changes at
// run time. Entries carry the palette names; the second block gives the names the
// main-window code uses for the same colours, as read-only aliases.
// QML colour strings are #AARRGGBB.
QtObject {
    id: theme

    property bool dark: true
    // The same switch under the names some panels use.
    property alias dark_theme: theme.dark
    property alias theme_dark: theme.dark

    readonly property color accent: dark ? "#ff8091ff" : "#ff5466ee"
    readonly property color accent_soft: dark ? "#668091ff" : "#665466ee"
    readonly property color accent_tint: dark ? "#1f8091ff" : "#1a5466ee"
    readonly property color background: dark ? "#ff0b0c0f" : "#fff3f4f7"
    readonly property color surface: dark ? "#ff15171c" : "#ffffffff"
    readonly property color control: dark ? "#ff1b1e24" : "#fff6f7f9"
    readonly property color control_hover: dark ? "#ff22252d" : "#ffeceef2"
    readonly property color control_pressed: dark ? "#ff2b2f39" : "#ffe2e5eb"
    readonly property color canvas: dark ? "#ff101115" : "#ffe9ebf0"
    readonly property color border: dark ? "#ff23262e" : "#ffdde0e7"
    readonly property color border_strong: dark ? "#ff343944" : "#ffc5cad4"
    readonly property color hover_tint: dark ? "#0affffff" : "#0a000000"
    readonly property color scrim: dark ? "#cc07080a" : "#801b1e24"
    readonly property color overlay: dark ? "#d90b0c0f" : "#e0ffffff"
    readonly property color text: dark ? "#ffeceef3" : "#ff15171c"
    readonly property color text_soft: dark ? "#ffc9cede" : "#ff3a3f4c"
    readonly property color text_secondary: dark ? "#ffa7adbb" : "#ff4b5162"
    readonly property color text_tertiary: dark ? "#ffaab0c0" : "#ff5d6373"
    readonly property color text_muted: dark ? "#ff6d7383" : "#ff7a8091"
    readonly property color success: dark ? "#ff43d39a" : "#ff17a06d"
    readonly property color warning: dark ? "#fff3b65c" : "#ffc07a06"
    readonly property color danger: dark ? "#ffff6f6f" : "#ffd94444"
    readonly property color danger_tint: dark ? "#1aff6f6f" : "#1ad94444"
    readonly property color cut_line: "#ffec008c"
    // The second accent of the progress bar's gradient and of a few highlights.
    readonly property color accent_alt: dark ? "#ffa173ff" : "#ff8655ec"

    // Main-window names of the same entries.
    readonly property color accent_tint_strong: accent_soft
    readonly property color window_background: background
    readonly property color background_sunken: canvas
    readonly property color cut_line_magenta: cut_line
    readonly property color overlay_surface: overlay
    readonly property color selected_surface: control_pressed
    readonly property color surface_alt: control
    readonly property color control_surface: control_hover
    readonly property color text_strong: text_soft

    // The Windows families the panels name, mapped once to installed fonts.
    // Of the sans families Debian ships, the one under which the fewest fixed-width
    // labels are cut (tools/uishot/text_fit.py compares them), with the 500 and 600
    // weights the panels use.
    readonly property string ui_font: "Lato"
    readonly property string mono_font: "DejaVu Sans Mono"
    readonly property string icon_font: Icons.glyph_font
    readonly property string text_font: ui_font
    readonly property real ui_font_size: 13

    // Fractional pixel sizes (11.5, 12.5) go through point sizes, which the
    // toolkit turns back into pixels at the screen's logical density.
    function points(px) { return px * 72 / ToolkitPalette.logical_dpi }

    // Keep the ready-made widgets in the same scheme, now and after every switch.
    onDarkChanged: ToolkitPalette.apply(dark)
    Component.onCompleted: ToolkitPalette.apply(dark)
}
