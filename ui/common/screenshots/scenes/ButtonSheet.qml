import QtQuick
import Kestraline.Common

// The push button's looks and states side by side.
Column {
    spacing: 14
    property string focus_target: ""
    Row {
        spacing: 14
        PushButton { objectName: "secondary"; label: "Open log file" }
        PushButton { objectName: "primary"; label: "Apply"; primary: true }
        PushButton { objectName: "quiet"; label: "Dismiss"; quiet: true }
        PushButton { objectName: "fit"; label: "Fit"; icon: "\ue9a6" }
        PushButton { objectName: "icon_only"; icon: "\ue71f"; accessible_label: "Zoom out" }
    }
    Row {
        spacing: 14
        PushButton { label: "Next"; enabled: false; width: 120; button_height: 42 }
        PushButton { label: "Apply"; primary: true; enabled: false }
        PushButton { objectName: "neutral"; label: "Pick shapes"; variant: "neutral" }
        PushButton { objectName: "accent"; label: "Done picking"; accent: true }
        PushButton { objectName: "flat"; label: "Clear"; flat: true }
    }
    Row {
        spacing: 14
        PanelButton { objectName: "save"; label: "Save PDF"; icon: "\ue74e"; primary: true; button_height: 44; width: 200 }
        QueueActionButton { label: "Load sample job (replaces queue)" }
    }
}
