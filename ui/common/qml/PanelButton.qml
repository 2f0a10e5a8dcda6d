import QtQuick
import Kestraline.Common

// The side-panel and action-bar button: the push button whose keys ignore Ctrl
// and Alt, whose ring follows its height, and whose icon is read out on its own.
PushButton {
    refuse_modifiers: false
    ring_height: height + 6
    icon_accessible: true
}
