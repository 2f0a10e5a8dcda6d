import QtQuick
import Kestraline.Advanced
import Kestraline.Common
import Kestraline.PreviewShots

// The BACKGROUND & CUT section as the Advanced sidebar shows it, at its full height
// (the sidebar would scroll). A view that is not drawn decides which rows exist.
Item {
    id: scene
    width: 355
    height: 1150

    property ShotWindow mw: ShotWindow { objectName: "mw"; wizard_mode: false }

    AdvancedView {
        id: view
        visible: false
        width: 1480
        height: 882
        main_window: scene.mw
    }

    // The sidebar's background.
    Rectangle {
        anchors.fill: parent
        color: Theme.window_background
    }

    BackgroundCutSection {
        id: section
        x: 18
        y: 18
        width: 319
        main_window: scene.mw
        view: view
    }
}
