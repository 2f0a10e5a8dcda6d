import QtQuick
import Kestraline.Common
import Kestraline.Panels

// The straighten tool's three buttons: the horizontal/vertical lock of the second
// point (the window's `straighten_hv_lock`, written here and nowhere else), "Other
// side" and "Apply" for the picked section. The buttons share the row 6 px apart,
// none narrower than its text.
Item {
    id: bar

    property QtObject main_window: null
    readonly property bool linked: main_window !== null && main_window !== undefined
    readonly property bool locked: linked && main_window.straighten_hv_lock === true
    readonly property bool section_ready: linked && main_window.cut_section_ready === true

    readonly property var preferred_widths: [lock.implicitWidth, other_side.implicitWidth,
                                             apply.implicitWidth]
    readonly property var cell_widths: BoxLayout.share(preferred_widths, width, 6, 0, 0)

    implicitWidth: BoxLayout.row_preferred(preferred_widths, 6, 0, 0)
    implicitHeight: 32

    PushButton {
        id: lock
        objectName: "hv_lock"
        x: 0
        width: bar.cell_widths[0] ?? implicitWidth
        label: bar.locked ? "H/V lock: on" : "H/V lock: off"
        variant: bar.locked ? "primary" : "secondary"
        onClicked: if (bar.linked) PropertyLink.write(bar.main_window, "straighten_hv_lock", !bar.locked)
    }
    PushButton {
        id: other_side
        objectName: "other_side"
        x: lock.width + 6
        width: bar.cell_widths[1] ?? implicitWidth
        label: "Other side"
        enabled: bar.section_ready
        onClicked: if (bar.linked) bar.main_window.invoke_on_toggle_cut_tool_option()
    }
    PushButton {
        id: apply
        objectName: "straighten_apply"
        x: other_side.x + other_side.width + 6
        width: bar.cell_widths[2] ?? implicitWidth
        label: "Apply"
        variant: bar.section_ready ? "primary" : "secondary"
        enabled: bar.section_ready
        onClicked: if (bar.linked) bar.main_window.invoke_on_straighten_section()
    }
}
