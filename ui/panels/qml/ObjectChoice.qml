import QtQuick
import Kestraline.Common

// What the next click on the photo does to the object being edited: "Keep (+)" or
// "Remove (−)", linked two-way with the window's `smart_select_click_mode`. The
// program's "+ Object" puts it back to "Keep (+)".
SegmentedChoice {
    property QtObject main_window: null

    objectName: "object_choice"
    options: ["Keep (+)", "Remove (\u2212)"]
    link: main_window
    link_property: "smart_select_click_mode"
}
