import QtQuick
import Kestraline.Common

// The side-panel and action-bar button: the push button whose keys ignore Ctrl
// and Alt and whose icon is read out on its own.
PushButton {
    refuse_modifiers: false
    icon_accessible: true
}
