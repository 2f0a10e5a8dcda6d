import QtQuick
import QtQuick.Layouts
import Kestraline.Common

// The segmented control: a rounded 34 px track with one tab per option, exactly
// one of them current. A click, an arrow key or the accessible default action
// picks a tab: `current_index` takes its index first, then `option_chosen` is
// raised (also when the tab was current already). Arrows stop at the ends.
//
// For a two-way link to a setting, give `link` (an object) and `link_property`:
// the control shows the property and writes it before `option_chosen` runs.
FocusScope {
    id: root

    property var options: []
    property int current_index: 0
    property alias selected_index: root.current_index
    property real track_width: 210
    property var link: null
    property string link_property: ""
    // How a disabled choice is drawn; a choice that stays in view but inert (the
    // shape modes of vector artwork) keeps 1.0.
    property real disabled_opacity: 0.5

    signal option_chosen(int index)
    // The same event under the Advanced panel's name.
    signal selection_changed(int index)

    readonly property bool focused: scope.activeFocus
    readonly property bool linked: link !== null && link !== undefined && link_property !== ""

    // Natural label widths at the weight each tab is drawn with.
    readonly property var label_widths: {
        const out = []
        for (let i = 0; i < options.length; ++i)
            out.push(Math.ceil((i === current_index ? bold : regular).advanceWidth(options[i])))
        return out
    }
    readonly property var tab_widths: BoxLayout.share(label_widths, width, 2, 3, 3)
    // The tab row's own width need: labels + 3 + 3 padding + 2 between tabs.
    readonly property real row_minimum_width: BoxLayout.row_preferred(label_widths, 2, 3, 3)

    implicitWidth: track_width
    implicitHeight: 34
    Layout.minimumWidth: track_width
    Layout.preferredWidth: track_width
    Layout.maximumWidth: track_width
    Layout.minimumHeight: 34
    Layout.preferredHeight: 34

    opacity: enabled ? 1.0 : disabled_opacity

    function select(index) {
        if (index < 0 || index >= options.length)
            return
        if (linked)
            PropertyLink.write(link, link_property, index)
        current_index = index
        option_chosen(index)
        selection_changed(index)
    }

    Binding {
        target: root
        property: "current_index"
        when: root.linked
        value: root.linked ? root.link[root.link_property] : 0
    }

    FontMetrics { id: regular; font.family: Theme.ui_font; font.pixelSize: 12; font.weight: 500 }
    FontMetrics { id: bold; font.family: Theme.ui_font; font.pixelSize: 12; font.weight: 600 }

    Rectangle {
        id: track
        objectName: "track"
        anchors.fill: parent
        radius: 9
        border.width: 1
        border.color: scope.activeFocus ? Theme.accent : Theme.border
        color: Theme.background

        Item {
            id: scope
            objectName: "focus_scope"
            anchors.fill: parent
            focus: true
            activeFocusOnTab: true
            enabled: root.enabled
            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_Left && root.current_index >= 1) {
                    event.accepted = true
                    root.select(root.current_index - 1)
                } else if (event.key === Qt.Key_Right
                           && root.current_index < root.options.length - 1) {
                    event.accepted = true
                    root.select(root.current_index + 1)
                } else {
                    event.accepted = false
                }
            }
        }

        Repeater {
            model: root.options.length
            delegate: ChoiceSegment {
                required property int index
                label: root.options[index] ?? ""
                tab_index: index
                is_current: index === root.current_index
                interactive: root.enabled
                choice_focused: root.focused
                x: {
                    let at = 3
                    for (let i = 0; i < index; ++i)
                        at += (root.tab_widths[i] ?? 0) + 2
                    return at
                }
                y: 3
                width: root.tab_widths[index] ?? 0
                height: 28
                onChosen: root.select(index)
            }
        }
    }
}
