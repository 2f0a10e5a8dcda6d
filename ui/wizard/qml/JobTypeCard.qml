import QtQuick
import Kestraline.Common

// One selectable job card. The parent decides which card is selected; the card
// only reports that it was chosen (click, Return or Space, or the default action).
Rectangle {
    id: card

    property string title: ""
    property string description: ""
    property string icon: ""
    property color icon_color: Theme.accent
    property bool selected: false
    property bool shows_cut_badge: false
    property bool cut_outline: false
    signal chosen()

    readonly property bool hovered: pointer.containsMouse
    readonly property bool focused: keys.activeFocus
    readonly property bool white_icon: Qt.colorEqual(icon_color, "#ffffffff")

    // The content row: icon 38, text column, badge 24, mark; 16 apart, 18 padding.
    readonly property real mark_preferred: mark_metrics.implicitWidth
    readonly property int cells: 2 + (shows_cut_badge ? 1 : 0) + (selected ? 1 : 0)
    readonly property real text_preferred: Math.max(title_text.implicitWidth, description_text.implicitWidth)
    readonly property real row_free: width - 36 - 16 * (cells - 1) - 38 - (shows_cut_badge ? 24 : 0)
                                     - (selected ? mark_preferred : 0) - text_preferred
    readonly property real text_width: row_free >= 0 ? text_preferred + row_free / (selected ? 2 : 1)
                                                     : Math.max(0, text_preferred + row_free)
    readonly property real mark_width: selected ? mark_preferred + (row_free >= 0 ? row_free / 2 : 0) : 0
    readonly property real text_x: 18 + 38 + 16
    readonly property real badge_x: text_x + text_width + 16
    readonly property real mark_x: badge_x + (shows_cut_badge ? 24 + 16 : 0)
    readonly property real text_block: title_text.height + 6 + description_text.height
    readonly property real content_height: Math.max(38, text_block,
                                                   shows_cut_badge ? badge.implicitHeight : 0,
                                                   selected ? mark_metrics.implicitHeight : 0)

    implicitHeight: Math.max(104, content_height + 36)
    radius: 12
    color: selected ? Theme.accent_tint : Theme.surface
    border.width: cut_outline ? (selected ? 2 : 1.5) : 1
    border.color: cut_outline ? Theme.cut_line : selected ? Theme.accent
                 : hovered ? Theme.border_strong : Theme.border

    property string kl_a11y: "tab"
    property string kl_a11y_name: title
    property bool kl_a11y_checked: selected
    function kl_a11y_press() { card.chosen() }
    Accessible.role: Accessible.PageTab
    Accessible.name: title
    Accessible.description: description
    Accessible.checkable: true
    Accessible.checked: selected

    Item {
        objectName: "icon_column"
        x: 18
        y: 18
        width: 38
        height: card.height - 36
        Rectangle {
            objectName: "icon_tile"
            width: 38
            height: 38
            y: Math.max(card.height - 36 - 38, 0) / 2
            radius: 9
            color: card.white_icon && !Theme.dark ? "#ff2b2f39" : "transparent"
            IconGlyph {
                width: implicitWidth
                height: implicitHeight
                x: (38 - width) / 2
                y: (38 - height) / 2
                text: card.icon
                font.pixelSize: 25
                color: card.icon_color
                accessible: true
            }
        }
    }

    Item {
        objectName: "text_column"
        x: card.text_x
        y: 18
        width: card.text_width
        height: card.height - 36
        Text {
            id: title_text
            objectName: "card_title"
            y: (parent.height - card.text_block) / 2
            width: parent.width
            text: card.title
            wrapMode: Text.WordWrap
            font.family: Theme.ui_font
            font.pointSize: Theme.points(17)
            font.weight: 650
            color: Theme.text
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        HintText {
            id: description_text
            objectName: "card_description"
            y: title_text.y + title_text.height + 6
            width: parent.width
            text: card.description
            color: Theme.text_secondary
        }
    }

    Loader {
        objectName: "cut_badge"
        active: card.shows_cut_badge
        visible: active
        x: card.badge_x
        y: 18
        width: 24
        height: card.height - 36
        sourceComponent: IconGlyph {
            id: badge_glyph
            text: "\ue8c6"
            font.pixelSize: 20
            color: Theme.cut_line
            accessible: true
        }
    }
    IconGlyph {
        id: badge
        visible: false
        text: "\ue8c6"
        font.pixelSize: 20
    }

    Loader {
        objectName: "selection_mark"
        active: card.selected
        visible: active
        x: card.mark_x
        y: 18
        width: card.mark_width
        height: card.height - 36
        sourceComponent: IconGlyph {
            text: "\ue73e"
            color: Theme.accent
            accessible: true
        }
    }
    IconGlyph {
        id: mark_metrics
        visible: false
        text: "\ue73e"
    }

    Item {
        id: keys
        objectName: "card_keys"
        anchors.fill: parent
        activeFocusOnTab: true
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                event.accepted = true
                card.chosen()
                return
            }
            event.accepted = false
        }
    }

    Loader {
        objectName: "card_ring"
        active: keys.activeFocus
        visible: active
        anchors.fill: parent
        sourceComponent: Rectangle {
            color: "transparent"
            radius: 12
            border.width: 2
            border.color: Theme.accent
            Accessible.ignored: true
        }
    }

    MouseArea {
        id: pointer
        objectName: "card_pointer"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        acceptedButtons: Qt.LeftButton
        onClicked: card.chosen()
    }
}
