import QtQuick
import Kestraline.Common

// The source section at the top of the sidebar: a heading naming what is worked
// on, and the 160 px card that holds the drop zone while nothing is open and the
// image actions while a document is. A click on the card opens a file while
// nothing is open; a file dragged over the window lights the card up.
Item {
    id: section

    property QtObject main_window: null
    // What the card holds: the drop zone and the loaded image's actions (given by
    // the group that builds them; an empty slot shows nothing).
    property Component drop_zone: null
    property Component loaded_actions: null

    readonly property bool linked: main_window !== null && main_window !== undefined
    readonly property bool document_open: linked && main_window.document_open === true
    readonly property bool drag_over: linked && main_window.drop_hover === true
    readonly property bool hovered: card_area.containsMouse && !document_open
    readonly property string heading_text: !linked ? "SOURCE IMAGE"
        : main_window.edit_as_vector ? "SOURCE IMAGE \u00b7 EDITING AS VECTOR"
        : main_window.vector_mode ? "SOURCE ARTWORK" : "SOURCE IMAGE"

    objectName: "source_section_body"
    implicitWidth: 319
    implicitHeight: heading.implicitHeight + 9 + 160

    SectionHeading {
        id: heading
        objectName: "source_heading"
        width: parent.width
        text: section.heading_text
    }

    Rectangle {
        id: card
        objectName: "source_card"
        y: heading.implicitHeight + 9
        width: parent.width
        height: 160
        radius: 12
        border.width: section.drag_over ? 2 : 1
        color: section.drag_over ? Theme.accent_tint : section.hovered ? Theme.control : Theme.surface
        border.color: section.drag_over ? Theme.accent : section.hovered ? Theme.border_strong : Theme.border
        Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.Linear } }
        Behavior on border.color { ColorAnimation { duration: 120; easing.type: Easing.Linear } }

        MouseArea {
            id: card_area
            objectName: "source_card_area"
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: section.document_open ? Qt.ArrowCursor : Qt.PointingHandCursor
            // With a document open the image actions take their own clicks.
            onClicked: if (section.linked && !section.document_open) section.main_window.invoke_on_open_file()
        }

        // The content stays inside the border: a rectangular clip, and the rounded
        // corners painted back over it below.
        Item {
            objectName: "source_card_content"
            x: card.border.width
            y: card.border.width
            width: card.width - 2 * card.border.width
            height: card.height - 2 * card.border.width
            clip: true

            Loader {
                objectName: "drop_zone_cell"
                x: -parent.x
                y: -parent.y
                width: card.width
                height: card.height
                active: section.linked && !section.document_open && section.drop_zone !== null
                visible: active
                sourceComponent: section.drop_zone
            }
            Loader {
                objectName: "loaded_actions_cell"
                x: -parent.x
                y: -parent.y
                width: card.width
                height: card.height
                active: section.document_open && section.loaded_actions !== null
                visible: active
                sourceComponent: section.loaded_actions
            }
        }

        RoundedCorners {
            objectName: "source_card_corners"
            anchors.fill: parent
            radius: card.radius
            border_width: card.border.width
            border_color: card.border.color
            outside_color: Theme.background
        }
    }
}
