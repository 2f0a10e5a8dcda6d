import QtQuick
import QtQuick.Layouts
import Kestraline.Common
import Kestraline.Panels

// Whether a special-ink layer covers the whole artwork or the shapes the user
// picks: the shared segmented strip with "Whole artwork" and "Selected shapes",
// 26 px in from the left, and under it, while "Selected shapes" is chosen, the
// shape pick bar. It reads and calls nothing of the window: the host links
// `current_index` (give `link` and `link_property`, or bind it) and handles the
// three callbacks.
Item {
    id: root

    property int current_index: 0
    // The scope rows call the same value the ink's scope.
    property alias scope: root.current_index
    property int picked_count: 0
    property bool picking: false
    property var link: null
    property string link_property: ""
    readonly property bool linked: link !== null && link !== undefined && link_property !== ""

    // Every choice by the user: pointer, accessible action or arrow key, also of
    // the option already chosen.
    signal scope_changed()
    signal toggle_picking()
    signal clear_picks()
    signal option_chosen(int index)
    onOption_chosen: scope_changed()

    readonly property bool pick_bar_present: pick_bar.active
    readonly property Item strip: strip

    Binding {
        target: root
        property: "current_index"
        when: root.linked
        value: root.linked ? root.link[root.link_property] : 0
    }

    // 34 px for the strip; with the bar 6 px below it, plus the bar's own height.
    readonly property real strip_minimum_width: 26 + strip.row_minimum_width
    implicitWidth: Math.max(strip_minimum_width,
                            pick_bar.active && pick_bar.item ? 26 + pick_bar.item.implicitWidth : 0)
    implicitHeight: 34 + (pick_bar.active ? 6 + 32 : 0)
    Layout.minimumHeight: implicitHeight
    Layout.preferredHeight: implicitHeight
    Layout.maximumHeight: implicitHeight
    Layout.fillWidth: true

    SegmentedChoice {
        id: strip
        objectName: "scope_strip"
        x: 26
        y: 0
        width: Math.max(0, root.width - 26)
        track_width: width
        options: ["Whole artwork", "Selected shapes"]
        // The strip writes the choice here (or through the host's link) first.
        link: root.linked ? root.link : root
        link_property: root.linked ? root.link_property : "current_index"
        onOption_chosen: (index) => root.option_chosen(index)
    }

    Loader {
        id: pick_bar
        objectName: "pick_bar_cell"
        active: root.current_index === 1
        visible: active
        x: 26
        y: 40
        width: Math.max(0, root.width - 26)
        height: 32
        sourceComponent: ShapePickBar {
            objectName: "shape_pick_bar"
            picked_count: root.picked_count
            picking: root.picking
            onToggle_picking: root.toggle_picking()
            onClear_picks: root.clear_picks()
        }
    }
}
