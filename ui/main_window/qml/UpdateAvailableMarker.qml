import QtQuick
import Kestraline.Common

// The dot over the update button that says an update is ready to install.
Rectangle {
    objectName: "UpdateAvailableMarker"
    x: 23
    y: 4
    width: 8
    height: 8
    radius: 4
    color: Theme.accent
    border.width: 1
    border.color: Theme.window_background
}
