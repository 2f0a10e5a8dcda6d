import QtQuick
import Kestraline.Common

// One of the header's two icon buttons (34 x 32): an icon, a focus scope reached
// only by Tab, the focus ring while that scope has the focus, and the touch area.
// `blocked` (an update check is running) dims the button, disables its touch area
// and focus scope, and takes away its hover and pressed backgrounds.
Item {
    id: holder

    property string label: ""
    property bool blocked: false
    // The icon, created for the window's life.
    property Component icon: null
    // The key handler of the window; decides which keys activate the button.
    property QtObject glue: null

    // A click or Return/Space on the focused button.
    signal activated()
    // The accessible default action, which the window routes on its own.
    signal accessible_pressed()

    readonly property bool focused: scope.activeFocus
    readonly property Item button: button

    width: 34
    height: 32

    Item {
        id: layer
        objectName: holder.objectName + "_layer"
        anchors.fill: parent
        opacity: holder.blocked ? 0.55 : 1

        Rectangle {
            id: button
            objectName: holder.objectName + "_button"
            anchors.fill: parent
            radius: 8
            border.width: 0
            enabled: !holder.blocked
            color: area.pressed ? (holder.blocked ? "transparent" : Theme.selected_surface)
                                : (area.containsMouse && !holder.blocked ? Theme.control_surface
                                                                          : "transparent")
            Behavior on color { ColorAnimation { duration: 90 } }

            property string kl_a11y: "button"
            property string kl_a11y_name: holder.label
            function kl_a11y_press() { holder.accessible_pressed() }
            Accessible.role: Accessible.Button
            Accessible.name: holder.label

            Loader {
                id: icon_loader
                sourceComponent: holder.icon
                x: Math.round((34 - width) / 2)
                y: Math.round((32 - height) / 2)
            }

            Item {
                id: scope
                objectName: holder.objectName + "_scope"
                anchors.fill: parent
                activeFocusOnTab: true
                Keys.onPressed: (event) => {
                    event.accepted = holder.glue !== null
                        && holder.glue.header_key_activates(event.key, event.modifiers)
                    if (event.accepted)
                        holder.activated()
                }
            }

            Loader {
                objectName: holder.objectName + "_ring"
                active: scope.activeFocus
                visible: active
                sourceComponent: FocusRing { target: button; ring_height: 38 }
            }

            MouseArea {
                id: area
                objectName: holder.objectName + "_area"
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: holder.blocked ? Qt.ArrowCursor : Qt.PointingHandCursor
                onClicked: holder.activated()
            }
        }
    }
}
