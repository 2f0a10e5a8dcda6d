import QtQuick
import Kestraline.Common

// What the chosen shape mode gives (the window's `output_style`).
HintText {
    property QtObject main_window: null
    readonly property int style: main_window ? main_window.output_style : 0

    width: 291
    text: style !== 0
          ? "Every shape is exact with real holes, for editing in Illustrator or Inkscape."
          : "Shapes stack over an own-colour underlay: no hairline seams in any viewer."
}
