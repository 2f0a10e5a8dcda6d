import QtQuick
import Kestraline.Common

// The card that recommends a negative cut-line offset for traced images: a
// heading and the advice, 14 px inside the card's border, 7 px apart.
Rectangle {
    id: card

    implicitHeight: 14 + heading.implicitHeight + 7 + advice.implicitHeight + 14
    radius: 12
    border.width: 1
    border.color: Theme.border
    color: Theme.surface

    Text {
        id: heading
        objectName: "advice_heading"
        x: 14
        y: 14
        width: card.width - 28
        text: "Recommended for traced images"
        maximumLineCount: 1
        font.family: Theme.ui_font
        font.pointSize: Theme.points(Theme.ui_font_size)
        font.weight: 600
        color: Theme.text
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    HintText {
        id: advice
        objectName: "advice_text"
        x: 14
        y: heading.y + heading.implicitHeight + 7
        width: card.width - 28
        text: "A negative cut line offset is highly recommended when cutting traced images. "
              + "It helps remove unwanted edge pixels and produces a cleaner finished cut."
        color: Theme.text_secondary
    }
}
