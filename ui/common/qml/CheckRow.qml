import QtQuick
import QtQuick.Controls.Basic
import Kestraline.Common

// A one-line yes/no option of the Advanced sidebar: the ready-made check box, its
// state linked two-way to `link_property` of `link`. A toggle writes the property
// first and then raises `row_toggled`, so a handler reads the new value.
CheckBox {
    id: row

    property var link: null
    property string link_property: ""
    readonly property bool linked: link !== null && link !== undefined && link_property !== ""

    signal row_toggled()

    // Exposed as a check box that reports its disabled state (accessible_control.h);
    // its default action toggles as a click does.
    property string kl_a11y: "checkbox"
    property string kl_a11y_name: text
    // Declared here so that the box is in the accessibility tree from the start,
    // also when no assistive technology was running when it was made.
    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    function kl_a11y_press() {
        if (!enabled)
            return
        toggle()
        toggled()
    }

    // A toggle sets the box from inside the control, which keeps this binding.
    checked: linked ? link[link_property] === true : false

    onToggled: {
        if (linked)
            PropertyLink.write(link, link_property, checked)
        row_toggled()
    }
}
