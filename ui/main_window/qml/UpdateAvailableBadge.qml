import QtQuick
import Kestraline.Common

// The accent dot over the update button's top right corner: an update is ready.
Rectangle {
    objectName: "UpdateAvailableBadge"
    x: 23
    y: 4
    width: 8
    height: 8
    radius: 4
    color: Theme.accent
}
