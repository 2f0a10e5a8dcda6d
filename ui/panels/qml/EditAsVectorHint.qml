import QtQuick
import Kestraline.Common

// The note under "Edit as Vector": what it does, or what to switch off first.
HintText {
    property QtObject main_window: null
    readonly property bool blocked: main_window !== null && main_window !== undefined
                                    && (main_window.pixel_output === true
                                        || main_window.smart_select_subject_set === true)

    width: 291
    text: blocked
          ? "Edit as Vector works on the traced shapes: turn off Use original pixels and the Smart Select subject first."
          : "Use the traced shapes as vector artwork: pick background shapes, trim to the cut lines, add vector bleed and put white or gloss on chosen shapes."
}
