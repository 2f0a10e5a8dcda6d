import QtQuick
import Kestraline.Common

// "Edit as Vector": the accent button that turns the trace on view into vector
// artwork. Enabled only with a trace result, no trace running, "Use original
// pixels" off and no Smart Select subject or session; the handler still refuses
// (with a message) during the short wait before an automatic retrace.
PushButton {
    id: button

    property QtObject main_window: null
    readonly property bool linked: main_window !== null && main_window !== undefined
    readonly property bool can_edit: linked && main_window.result_ready === true
                                     && main_window.busy !== true
                                     && main_window.pixel_output !== true
                                     && main_window.smart_select_subject_set !== true
                                     && main_window.smart_select_active !== true

    objectName: "edit_as_vector"
    width: Math.max(291, implicitWidth)
    label: "Edit as Vector"
    icon: "\ue70f"
    icon_accessible: true
    variant: "primary"
    enabled: can_edit
    onClicked: if (linked) main_window.invoke_on_edit_as_vector()
}
