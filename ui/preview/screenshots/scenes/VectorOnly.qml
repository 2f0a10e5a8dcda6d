import QtQuick
import Kestraline.Preview
import Kestraline.PreviewShots

// The VECTOR pane alone (Vector), in a window as wide as the scene.
Item {
    id: scene
    width: 400
    height: 420

    property ShotWindow mw: ShotWindow { objectName: "mw" }

    VectorPreviewPane {
        x: 18
        y: 0
        width: scene.width - 36
        height: scene.height - 12
        main_window: scene.mw
    }
}
