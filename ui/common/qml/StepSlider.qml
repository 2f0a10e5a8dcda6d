import QtQuick
import QtQuick.Controls.Basic
import Kestraline.Common

// The ready-made horizontal slider of a millimetre setting: a pointer drag moves it
// continuously (the owner rounds what it stores), while the arrow keys and the
// accessible increment and decrement move it by `key_step`. The widget's own step
// would round every dragged value to a whole step, so it stays 0 and the keys are
// handled here.
//
// The owner binds `bound_value` (it is shown clamped into the range); every change
// of the user's (drag, key, accessible action) raises `moved` as the widget's own
// drag does, and is in `value` when it does.
Slider {
    id: slider

    property real bound_value: 0
    property real key_step: 1

    stepSize: 0
    orientation: Qt.Horizontal
    // A Binding rather than a plain one: a key or an accessible change writes the
    // value, and the next change of the bound value must still show.
    Binding on value { value: slider.bound_value }

    // Exposed as a slider of ours (see accessible_control.h): its step is `key_step`.
    property string kl_a11y: "slider"
    property string kl_a11y_name: ""
    function kl_a11y_step(direction) { step_by(direction > 0 ? 1 : -1) }
    function kl_a11y_set(v) { set_by_user(v) }

    function set_by_user(v) {
        const next = Math.min(to, Math.max(from, v))
        // A change below 0.000001 is none.
        if (!enabled || Math.abs(next - value) < 0.000001)
            return
        value = next
        moved()
    }
    function step_by(steps) { set_by_user(value + steps * key_step) }

    Keys.onPressed: (event) => {
        const forward = event.key === Qt.Key_Right || event.key === Qt.Key_Up
        const back = event.key === Qt.Key_Left || event.key === Qt.Key_Down
        if (!forward && !back)
            return
        // The widget accepts the arrows at its ends too.
        event.accepted = true
        step_by(forward ? 1 : -1)
    }
}
