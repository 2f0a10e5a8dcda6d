import QtQuick
import Kestraline.Advanced
import Kestraline.Common
import Kestraline.PreviewShots

// The Advanced area as the main window places it below its header, with the
// sidebar's sections and the statistics line in their cells, over a main window
// whose renderers draw a sample sticker.
Item {
    id: scene
    width: 1480
    height: 882

    property ShotWindow mw: ShotWindow { objectName: "mw"; wizard_mode: false }

    // The main window's background, which the view's main area lies on.
    Rectangle {
        anchors.fill: parent
        color: Theme.window_background
    }

    AdvancedViewHost {
        width: scene.width
        height: scene.height
        main_window: scene.mw
    }
}
