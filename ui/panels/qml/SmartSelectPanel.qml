import QtQuick
import Kestraline.Common
import Kestraline.Panels

// The Smart Select object editor of the Advanced sidebar: heading, status, the
// busy bar while the AI helper works, the objects, the object actions with the
// Keep/Remove choice, the three mask options, the hint, and Cancel / Apply. Every
// action is one window callback; the buttons' enabled rules follow the window's
// point counts. The children stack 8 px apart inside 10 px of padding, each at its
// own height (the busy bar takes its place and one gap only while it exists, the
// object area keeps both gaps even when it is empty), and the card is as tall as
// that stack.
Rectangle {
    id: panel

    property QtObject main_window: null
    readonly property bool linked: main_window !== null && main_window !== undefined

    readonly property var objects: linked ? main_window.smart_select_objects : null
    readonly property int object_count: objects ? objects.count : 0
    readonly property int selected_object: linked ? main_window.smart_select_object_index : 0
    readonly property int object_points: linked ? main_window.smart_select_object_points : 0
    readonly property int total_points: linked ? main_window.smart_select_point_total : 0
    readonly property bool helper_busy: linked && main_window.smart_select_busy === true

    readonly property bool delete_enabled: object_count > 1 || object_points > 0
    readonly property bool apply_enabled: total_points > 0 && !helper_busy

    // The column's children in order; the busy bar counts only while it exists.
    readonly property var stack_rows: [heading, status, busy_cell, objects_heading, object_rows, action_row_1,
                                       object_choice, action_row_2, fill_row, feather_row, cleanup_row,
                                       hint, action_row_3]
    readonly property var stack_tops: {
        const out = []
        let top = 0
        for (const row of stack_rows) {
            out.push(top)
            if (row !== busy_cell || busy_cell.active)
                top += row.height + 8
        }
        out.push(top - 8)
        return out
    }
    function top_of(row) { return stack_tops[stack_rows.indexOf(row)] ?? 0 }

    implicitWidth: 291
    implicitHeight: column.height + 20

    radius: 9
    color: Theme.accent_tint
    border.width: 1
    border.color: Theme.accent
    Accessible.ignored: true

    Item {
        id: column
        x: 10
        y: 10
        width: panel.width - 20
        height: panel.stack_tops[panel.stack_tops.length - 1]

        Text {
            id: heading
            objectName: "smart_select_heading"
            y: panel.top_of(heading)
            width: column.width
            text: "Smart Select"
            color: Theme.text
            font.family: Theme.ui_font
            font.pointSize: Theme.points(12.5)
            font.weight: 650
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        HintText {
            id: status
            objectName: "smart_select_status"
            y: panel.top_of(status)
            width: column.width
            text: panel.linked ? panel.main_window.ai_status_text : ""
            color: Theme.text_secondary
        }
        Loader {
            id: busy_cell
            objectName: "busy_cell"
            y: panel.top_of(busy_cell)
            active: panel.helper_busy
            visible: active
            width: column.width
            height: 3
            sourceComponent: IndeterminateProgressBar { width: column.width }
        }
        Text {
            id: objects_heading
            objectName: "objects_heading"
            y: panel.top_of(objects_heading)
            width: column.width
            text: "Objects — editing Object " + (panel.selected_object + 1)
            wrapMode: Text.WordWrap
            color: Theme.text_muted
            font.family: Theme.ui_font
            font.pointSize: Theme.points(11)
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        // Two object buttons to a 32 px line, 28 px high, 4 px apart; the area is
        // as tall as its lines, none without an object.
        Item {
            id: object_rows
            objectName: "object_rows"
            y: panel.top_of(object_rows)
            width: column.width
            height: Math.ceil(panel.object_count / 2) * 32
            Repeater {
                model: panel.object_count
                delegate: PushButton {
                    required property int index
                    readonly property bool selected: index === panel.selected_object
                    objectName: "object_button"
                    x: (index % 2) * (column.width / 2)
                    y: Math.floor(index / 2) * 32
                    width: column.width / 2 - 4
                    height: 28
                    button_height: 28
                    label: panel.objects ? String(panel.objects.value(index, "text") ?? "") : ""
                    variant: selected ? "primary" : "secondary"
                    onClicked: if (panel.linked) panel.main_window.invoke_on_smart_select_object_selected(index)
                }
            }
        }
        ObjectActionRow {
            id: action_row_1
            objectName: "action_row_1"
            y: panel.top_of(action_row_1)
            width: column.width
            first_name: "add_object"
            first_label: "+ Object"
            first_enabled: panel.object_points > 0
            second_name: "delete_object"
            second_label: "Delete object"
            second_enabled: panel.delete_enabled
            onFirst_clicked: if (panel.linked) panel.main_window.invoke_on_smart_select_object_add()
            onSecond_clicked: if (panel.linked) panel.main_window.invoke_on_smart_select_object_remove()
        }
        ObjectChoice {
            id: object_choice
            y: panel.top_of(object_choice)
            width: column.width
            track_width: column.width
            main_window: panel.main_window
        }
        ObjectActionRow {
            id: action_row_2
            objectName: "action_row_2"
            y: panel.top_of(action_row_2)
            width: column.width
            first_name: "object_undo"
            first_label: "Undo"
            first_enabled: panel.total_points > 0
            second_name: "reset_object"
            second_label: "Reset object"
            second_enabled: panel.object_points > 0
            onFirst_clicked: if (panel.linked) panel.main_window.invoke_on_smart_select_undo()
            onSecond_clicked: if (panel.linked) panel.main_window.invoke_on_smart_select_object_reset()
        }
        SliderRow {
            id: fill_row
            objectName: "fill_row"
            y: panel.top_of(fill_row)
            width: column.width
            label: "Fill small holes"
            minimum: 0
            maximum: 3
            show_auto: false
            value_text: PanelRules.fill_holes_text(panel.linked ? panel.main_window.ai_fill_pct : 0)
            link: panel.main_window
            link_property: "ai_fill_pct"
            onEdited: if (panel.linked) panel.main_window.invoke_on_smart_select_overlay_toggled()
        }
        SliderRow {
            id: feather_row
            objectName: "feather_row"
            y: panel.top_of(feather_row)
            width: column.width
            label: "Edge feather"
            minimum: 0
            maximum: 8
            show_auto: false
            value_text: PanelRules.whole_px_text(panel.linked ? panel.main_window.ai_feather_px : 0)
            link: panel.main_window
            link_property: "ai_feather_px"
        }
        SliderRow {
            id: cleanup_row
            objectName: "cleanup_row"
            y: panel.top_of(cleanup_row)
            width: column.width
            label: "Outline cleanup"
            minimum: 0
            maximum: 30
            show_auto: false
            value_text: PanelRules.whole_px_text(panel.linked ? panel.main_window.ai_cleanup_px : 0)
            link: panel.main_window
            link_property: "ai_cleanup_px"
        }
        HintText {
            id: hint
            objectName: "smart_select_hint"
            y: panel.top_of(hint)
            width: column.width
            text: "Blue = the object being edited, teal = other objects; the preview is the combined mask. Fill closes only holes fully enclosed by the subject (gaps open to the background stay). Feather softens the photo's edge (not hair matting); cleanup keeps the cut line off single hairs and specks."
        }
        ObjectActionRow {
            id: action_row_3
            objectName: "action_row_3"
            y: panel.top_of(action_row_3)
            width: column.width
            end_aligned: true
            first_name: "object_cancel"
            first_label: "Cancel"
            second_name: "object_apply"
            second_label: "Apply"
            second_variant: "primary"
            second_enabled: panel.apply_enabled
            onFirst_clicked: if (panel.linked) panel.main_window.invoke_on_smart_select_finish()
            onSecond_clicked: if (panel.linked) panel.main_window.invoke_on_smart_select_apply()
        }
    }
}
