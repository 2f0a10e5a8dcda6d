import QtQuick
import Kestraline.Common

// The keyboard-focus ring: 3 px outside its button, a 2 px accent band with a
// 1 px gap to the button's edge. The button creates it while it holds the focus.
// It has no accessible presence: assistive technology sees only the button.
Rectangle {
    // The button it surrounds; its width is followed live.
    property Item target: parent
    // 38 around the usual 32 px buttons; the button hands in its height + 6.
    property real ring_height: 38

    x: -3
    y: -3
    width: target ? target.width + 6 : 6
    height: ring_height
    color: "transparent"
    radius: 11
    border.width: 2
    border.color: Theme.accent
}
