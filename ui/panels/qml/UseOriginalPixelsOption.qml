import QtQuick
import Kestraline.Common

// "Use original pixels": the window's `pixel_output`, two-way. Enabled once the
// preview of the trace or the prepared artwork is built; after each switch by the
// user the scene is rebuilt with the new setting.
CheckRow {
    id: option

    property QtObject main_window: null

    objectName: "use_original_pixels"
    width: 291
    text: "Use original pixels"
    link: main_window
    link_property: "pixel_output"
    enabled: main_window ? main_window.result_ready === true : false
    onRow_toggled: if (option.main_window) option.main_window.invoke_on_object_edit_done()

    // Exposed as a check box (see accessible_control.h); the default action toggles
    // as a click does, and only while enabled.
    property string kl_a11y: "checkbox"
    property string kl_a11y_name: text
    property bool kl_a11y_checked: checked
    function kl_a11y_press() {
        if (!option.enabled)
            return
        option.toggle()
        option.toggled()
    }
}
