import QtQuick
import Kestraline.Common

// The slider of a numeric cut-line setting, its value linked two-way to
// `link_property` of `link`. Each change the user makes (pointer, keys,
// accessibility) reaches the property, is written back rounded to a tenth, and
// raises `user_changed` once. A change of the property made elsewhere only moves
// the slider. A drag is continuous; keys and the accessible increment move 1 mm.
StepSlider {
    id: slider

    property QtObject link: null
    property string link_property: ""
    readonly property bool linked: link !== null && link_property !== ""

    signal user_changed()

    key_step: 1
    bound_value: linked ? link[link_property] : 0

    // Where the bound value puts the slider: clamped into the range.
    function shown(v) { return Math.min(to, Math.max(from, v)) }

    property bool ready: false
    Component.onCompleted: ready = true

    // The binding only ever shows the (clamped) property; any other value came from
    // the user. Changes below 0.000001 are none.
    onValueChanged: {
        if (ready && linked && Math.abs(value - shown(bound_value)) >= 0.000001)
            commit(value)
    }
    // The new value reaches the property first; the stored value is then read
    // back and rounded to a tenth.
    function commit(v) {
        PropertyLink.write(link, link_property, v)
        PropertyLink.write(link, link_property, MmText.round_tenth(link[link_property]))
        user_changed()
    }
}
