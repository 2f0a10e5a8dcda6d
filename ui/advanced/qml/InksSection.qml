import QtQuick
import QtQuick.Layouts
import Kestraline.Common
import Kestraline.Panels

// The SPECIAL INKS section: white underprint and gloss overlay (each with its
// scope row while the document can take ink layers) and whether the preview draws
// them. Every user toggle is followed by one refresh of the cut preview.
Item {
    id: section

    property QtObject main_window: null
    readonly property bool linked: main_window !== null && main_window !== undefined
    readonly property bool output_ready: linked && main_window.result_ready === true
    readonly property bool inks_available: linked && main_window.ink_shapes_available === true

    objectName: "inks_section_body"
    implicitWidth: 319
    implicitHeight: heading.implicitHeight + 9 + card.height
    function refresh() { if (linked) main_window.invoke_on_refresh_cut_preview() }

    SectionHeading { id: heading; text: "SPECIAL INKS (ROLAND)" }

    Rectangle {
        id: card
        y: heading.implicitHeight + 9
        width: parent.width
        height: column.implicitHeight + 28
        radius: 12
        color: Theme.surface
        border.width: 1
        border.color: Theme.border

        ColumnLayout {
            id: column
            x: 14
            y: 14
            width: card.width - 28
            spacing: 8

            CheckRow {
                objectName: "ink_white_check"
                text: "White underprint (RUR_White)"
                enabled: section.output_ready
                link: section.main_window
                link_property: "ink_white"
                Layout.fillWidth: true
                onRow_toggled: section.refresh()
            }
            Loader {
                active: section.inks_available && section.main_window.ink_white === true
                visible: active
                Layout.fillWidth: true
                Layout.preferredHeight: item ? item.implicitHeight : 0
                sourceComponent: scope_row
                property int ink: 0
            }
            CheckRow {
                objectName: "ink_gloss_check"
                text: "Gloss overlay (RUR_Gloss)"
                enabled: section.output_ready
                link: section.main_window
                link_property: "ink_gloss"
                Layout.fillWidth: true
                onRow_toggled: section.refresh()
            }
            Loader {
                active: section.inks_available && section.main_window.ink_gloss === true
                visible: active
                Layout.fillWidth: true
                Layout.preferredHeight: item ? item.implicitHeight : 0
                sourceComponent: scope_row
                property int ink: 1
            }
            CheckRow {
                objectName: "show_inks_check"
                text: "Show inks in preview"
                link: section.main_window
                link_property: "show_inks_in_preview"
                Layout.fillWidth: true
                onRow_toggled: section.refresh()
            }
            HintText {
                objectName: "ink_hint"
                Layout.fillWidth: true
                text: section.linked && section.main_window.ink_pick_mode !== 0
                      ? "Picking shapes: click a shape to add or remove it; Shift-click adds or removes every shape of that colour. Esc or Done when finished."
                      : "Filled spot-colour shapes, on the whole visible artwork or only on the shapes you pick (just their visible parts), written with overprint on top of the artwork in PDF and EPS. The artwork itself is unchanged. VersaWorks applies white under / gloss over by its job settings."
            }
        }
    }

    // One ink's scope row: the shared scope choice wired to that ink.
    Component {
        id: scope_row
        ExportScopeChoice {
            id: choice
            readonly property InkScopeLink ink_link: InkScopeLink { main_window: section.main_window; ink: parent_ink }
            readonly property int parent_ink: parent ? parent.ink : 0
            objectName: parent_ink === 0 ? "white_ink_scope" : "gloss_scope"
            width: 291
            link: section.main_window
            link_property: ink_link.scope_property
            picked_count: ink_link.picked_count
            picking: ink_link.picking
            onScope_changed: ink_link.scope_changed()
            onToggle_picking: ink_link.toggle_picking()
            onClear_picks: ink_link.clear_picks()
        }
    }
}
