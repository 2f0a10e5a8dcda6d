import QtQuick
import Kestraline.Common

// The light/dark pill of the header (64 x 30). It never switches the theme itself:
// `value` mirrors the theme and `changed` asks for one, also for the theme already
// in force.
Item {
    id: root

    property bool value: true
    property QtObject glue: null
    signal changed(bool dark)

    readonly property bool focused: scope.activeFocus

    width: 64
    height: 30

    Rectangle {
        objectName: "theme_pill"
        anchors.fill: parent
        radius: 15
        color: Theme.surface
        border.width: 1
        border.color: scope.activeFocus ? Theme.accent : Theme.border
    }

    Item {
        id: scope
        objectName: "theme_scope"
        anchors.fill: parent
        activeFocusOnTab: true
        Keys.onPressed: (event) => {
            const choice = root.glue ? root.glue.theme_key_choice(event.key, root.value) : -1
            event.accepted = choice >= 0
            if (event.accepted)
                root.changed(choice === 1)
        }
    }

    // Two equal segments in 64 - 2 - 2 - 2 = 58 px: 29 each, 2 px apart.
    Repeater {
        model: [false, true]
        delegate: ThemeToggleButton {
            required property bool modelData
            required property int index
            row_value: modelData
            row_index: index
            selected: modelData === root.value
            x: 2 + index * 31
            width: 29
            onChosen: (dark) => root.changed(dark)
        }
    }
}
