import QtQuick
import Kestraline.Preview
import Kestraline.PreviewShots

// The two panes side by side as in Compare: 18 px from the sides, 12 px apart,
// each drawing the sample sticker through the main window's renderers.
Item {
    id: scene
    width: 980
    height: 440

    property ShotWindow mw: ShotWindow { objectName: "mw" }

    OriginalPreviewPane {
        x: 18
        y: 0
        width: (scene.width - 48) / 2
        height: scene.height - 12
        main_window: scene.mw
    }
    VectorPreviewPane {
        x: 18 + (scene.width - 48) / 2 + 12
        y: 0
        width: (scene.width - 48) / 2
        height: scene.height - 12
        main_window: scene.mw
    }
}
