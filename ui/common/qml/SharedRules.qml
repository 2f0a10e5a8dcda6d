pragma Singleton
import QtQuick

// Widths, dimming and fixed accessible labels that several panels share.
QtObject {
    // Varov Azar queue column: full-width elements keep 16 px on each side.
    readonly property real queue_column_width: 300
    function queue_full_width(column_width) { return column_width - 16 - 16 }

    // Advanced sidebar: rows keep 18 px on each side, inset rows 14 px more.
    readonly property real sidebar_width: 355
    function sidebar_content_width(sidebar) { return sidebar - 18 - 18 }
    function inset_row_width(group_width) { return group_width - 14 - 14 }
    // Check rows and the "Cut line follows" track.
    function sidebar_control_width(sidebar) { return sidebar_content_width(sidebar) - 28 }
    // Icon buttons and result rows before the first preview.
    function preview_opacity(preview_ready) { return preview_ready ? 1.0 : 0.55 }

    // Wizard settings panel: notes and the "Cut around" track are 12 px narrower.
    readonly property real panel_width: 340
    function note_width(panel) { return panel - 12 }

    // A one-row element never shrinks below 32 px nor below its own preferred width.
    function row32_minimum_width(preferred) { return Math.max(32, preferred) }

    readonly property string fit_label: "Fit"
    readonly property string dismiss_label: "Dismiss"
    readonly property string stop_editing_label: "Stop editing (keep queued version)"
    readonly property string undo_label: "Undo"
    readonly property string apply_label: "Apply"
}
