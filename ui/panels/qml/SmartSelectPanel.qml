import QtQuick
import Kestraline.Common
import Kestraline.Panels

// The Smart Select object editor of the Advanced sidebar: heading, status, the
// busy bar while the AI helper works, the objects, the object actions with the
// Keep/Remove choice, the three mask options, the hint, and Cancel / Apply. Every
// action is one window callback; the buttons' enabled rules follow the window's
// point counts. The card's height is its column's.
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

    implicitWidth: 291
    implicitHeight: column.implicitHeight + 20

    radius: 9
    color: Theme.accent_tint
    border.width: 1
    border.color: Theme.accent
    Accessible.ignored: true

    Column {
        id: column
        x: 10
        y: 10
        width: panel.width - 20
        spacing: 8

        Text {
            objectName: "smart_select_heading"
            width: column.width
            text: "Smart Select"
            color: Theme.text
            font.family: Theme.ui_font
            font.pointSize: Theme.points(12.5)
            font.weight: 600
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        HintText {
            objectName: "smart_select_status"
            width: column.width
            text: panel.linked ? panel.main_window.ai_status_text : ""
            color: Theme.text_secondary
        }
        Loader {
            objectName: "busy_cell"
            active: panel.helper_busy
            visible: active
            width: column.width
            height: 3
            sourceComponent: IndeterminateProgressBar { width: column.width }
        }
        Text {
            objectName: "objects_heading"
            width: column.width
            text: "Objects — editing Object " + (panel.selected_object + 1)
            color: Theme.text
            font.family: Theme.ui_font
            font.pointSize: Theme.points(12)
            font.weight: 500
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Grid {
            objectName: "object_rows"
            width: column.width
            columns: 2
            columnSpacing: 6
            visible: panel.object_count > 0
            Repeater {
                model: panel.object_count
                delegate: PushButton {
                    required property int index
                    objectName: "object_button"
                    width: (column.width - 6) / 2
                    label: panel.objects ? String(panel.objects.value(index, "text") ?? "") : ""
                    variant: index === panel.selected_object ? "primary" : "secondary"
                    onClicked: if (panel.linked) panel.main_window.invoke_on_smart_select_object_selected(index)
                }
            }
        }
        ObjectActionRow {
            objectName: "action_row_1"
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
            width: column.width
            track_width: column.width
            main_window: panel.main_window
        }
        ObjectActionRow {
            objectName: "action_row_2"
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
            objectName: "fill_row"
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
            objectName: "feather_row"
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
            objectName: "cleanup_row"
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
            objectName: "smart_select_hint"
            width: column.width
            text: "Blue = the object being edited, teal = other objects; the preview is the combined mask. Fill closes only holes fully enclosed by the subject (gaps open to the background stay). Feather softens the photo's edge (not hair matting); cleanup keeps the cut line off single hairs and specks."
        }
        ObjectActionRow {
            objectName: "action_row_3"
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
