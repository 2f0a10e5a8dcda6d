import QtQuick
import Kestraline.Common
import Kestraline.Panels

// The rounded colour card: the host's fill inside a thin border that only the
// theme changes. Hosts use it as a colour swatch; it has no text, input or
// accessible presence.
Rectangle {
    property color background: "transparent"

    color: background
    radius: 5
    border.width: 1
    border.color: Theme.dark ? "#22ffffff" : "#26000000"
    Accessible.ignored: true
}
