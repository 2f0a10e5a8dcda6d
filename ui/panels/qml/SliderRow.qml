import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestraline.Common
import Kestraline.Panels

// The labelled value slider of the option panels: caption, value text and an
// optional "Auto" pill above the ready-made slider. It formats nothing: the host
// gives the texts and the range and decides what a change means.
//
// A user move sets `automatic` false and then raises `edited`; choosing the pill
// sets it true and then raises `edited`. Writes from the host raise nothing.
// For a two-way setting give `link` (an object) with `link_property` (the value)
// and `auto_link_property` (the automatic flag): the row shows those properties and
// writes them before `edited` runs.
Item {
    id: row

    property string label: ""
    property string value_text: ""
    property real value: 0
    property real minimum: 0
    property real maximum: 100
    property bool automatic: false
    property bool show_auto: true

    property var link: null
    property string link_property: ""
    property string auto_link_property: ""
    readonly property bool value_linked: link !== null && link !== undefined && link_property !== ""
    readonly property bool auto_linked: link !== null && link !== undefined && auto_link_property !== ""

    signal edited()

    readonly property Item slider: slider
    readonly property bool pill_present: pill_loader.active

    // The top row's own width need: caption + 8 + value text (+ 8 + 40 with the pill).
    readonly property real minimum_width: Math.ceil(caption.implicitWidth) + 8
                                          + Math.ceil(value_label.implicitWidth)
                                          + (show_auto ? 8 + 40 : 0)

    implicitWidth: minimum_width
    implicitHeight: 24 + Math.max(20, slider.implicitHeight)
    Layout.minimumWidth: minimum_width
    Layout.minimumHeight: 44
    Layout.preferredHeight: implicitHeight
    Layout.fillWidth: true

    Binding {
        target: row
        property: "value"
        when: row.value_linked
        value: row.value_linked ? row.link[row.link_property] : 0
    }
    Binding {
        target: row
        property: "automatic"
        when: row.auto_linked
        value: row.auto_linked ? row.link[row.auto_link_property] === true : false
    }

    function write_value(v) {
        if (value_linked)
            PropertyLink.write(link, link_property, v)
        value = v
    }
    function write_automatic(on) {
        if (auto_linked)
            PropertyLink.write(link, auto_link_property, on)
        automatic = on
    }
    function user_moved(v) {
        write_value(v)
        write_automatic(false)
        edited()
    }
    // The pill: by click (its touch area is live only while enabled and not automatic)
    // and by the accessible default action, which checks the same two conditions.
    function choose_auto() {
        if (!row.enabled || row.automatic)
            return
        write_automatic(true)
        edited()
    }

    Text {
        id: caption
        objectName: "caption"
        x: 0
        y: 0
        width: Math.max(0, value_label.x - 8)
        height: 22
        text: row.label
        font.family: Theme.ui_font
        font.pixelSize: 12
        font.weight: 600
        color: Theme.text_secondary
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: row.label
    }

    Text {
        id: value_label
        objectName: "value_text"
        x: (pill_loader.active ? pill_loader.x - 8 : row.width) - width
        y: 0
        width: Math.ceil(implicitWidth)
        height: 22
        text: row.value_text
        font.family: Theme.ui_font
        font.pixelSize: 12
        font.weight: 600
        color: row.automatic ? Theme.text_muted : Theme.text
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: row.value_text
    }

    Loader {
        id: pill_loader
        objectName: "pill_cell"
        active: row.show_auto
        visible: active
        x: row.width - 40
        y: 1
        width: 40
        height: 20
        sourceComponent: SliderAutomaticValue { owner: row }
    }

    Slider {
        id: slider
        objectName: "slider"
        x: 0
        y: 24
        width: row.width
        height: Math.max(20, row.height - 24)
        enabled: row.enabled
        from: row.minimum
        to: row.maximum
        value: row.value
        stepSize: 1
        // In the accessibility tree from the start, named by the caption.
        Accessible.name: row.label
        // Exposed as a slider of ours (see accessible_control.h), so that a locked row
        // is reported disabled; increment, decrement and a set value are changes of
        // the user's, as a drag is.
        property string kl_a11y: "slider"
        property string kl_a11y_name: row.label
        function kl_a11y_step(direction) {
            kl_a11y_set(value + (direction > 0 ? stepSize : -stepSize))
        }
        function kl_a11y_set(v) {
            const clamped = Math.min(to, Math.max(from, v))
            if (enabled && Math.abs(clamped - value) >= 0.000001)
                row.user_moved(clamped)
        }
        // Only the user's drags and keys raise `moved`; host writes do not.
        onMoved: row.user_moved(value)
    }
}
