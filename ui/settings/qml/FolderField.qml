import QtQuick
import QtQuick.Controls.Basic
import Kestraline.Common

// A path field linked two-way with a text property of the main window: it shows
// the property, and each edit writes the property before `edited` is raised.
TextField {
    id: field

    required property QtObject main_window
    required property string link_property
    property string accessible_label: ""

    signal edited()

    text: main_window ? main_window[link_property] : ""
    // At least 32, and as high as its text needs; the toolkit frame's 40 px
    // preference does not count (the row decides beyond the minimum).
    implicitHeight: Math.max(32, contentHeight + topPadding + bottomPadding)
    font.family: Theme.ui_font
    font.pixelSize: 12
    selectByMouse: true
    color: Theme.text
    placeholderTextColor: Theme.text_muted
    Accessible.name: accessible_label

    onTextEdited: {
        if (field.main_window)
            PropertyLink.write(field.main_window, field.link_property, field.text)
        field.edited()
    }
}
