import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestraline.Common
import Kestraline.SmartNest

// One queued design: its name (marked while it is being edited), its copy count in
// a spin box from 1 to 150, and the Edit and Remove icon buttons. The card never
// changes its row: it writes the panel's selected entry (and copy count) and then
// raises the panel's queue action.
Rectangle {
    id: card

    property var panel: null
    property int row_index: 0
    property string row_name: ""
    property int row_copies: 1
    property bool row_editable: false
    property bool row_editing: false

    readonly property bool optimising: panel ? panel.nest_optimising === true : false
    readonly property bool edit_enabled: !optimising && row_editable
    readonly property string edit_label: "Edit " + row_name
    readonly property string remove_label: "Remove " + row_name
    readonly property color edit_icon_colour: edit_enabled ? Theme.text : Theme.text_muted
    readonly property color remove_icon_colour: !optimising ? Theme.danger : Theme.text_muted
    readonly property alias spin_box: spin

    radius: 8
    border.width: 1
    border.color: row_editing ? Theme.accent : Theme.border
    color: Theme.control
    implicitHeight: 8 + name_text.implicitHeight + 6 + 30 + 8

    // A count is reported once: what the user set, never the row's own value.
    function report_copies(v) {
        if (!panel || v < 1 || v > 150 || v === row_copies)
            return
        panel.nest_selected_design = row_index
        panel.nest_copies_text = String(v)
        panel.nest_apply_quantity()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 6

        NestText {
            id: name_text
            objectName: "design_name"
            Layout.fillWidth: true
            text: NestRules.design_name_text(card.row_name, card.row_editing)
            font.weight: 600
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 30
            spacing: 6
            NestText {
                objectName: "copies_label"
                Layout.alignment: Qt.AlignVCenter
                text: "Copies"
                pixel_size: 11
                color: Theme.text_secondary
            }
            SpinBox {
                id: spin
                objectName: "copies_spin_box"
                Layout.preferredWidth: 96
                Layout.preferredHeight: 30
                Layout.maximumHeight: 30
                from: 1
                to: 150
                stepSize: 1
                editable: true
                value: card.row_copies
                enabled: !card.optimising
                Accessible.role: Accessible.SpinBox
                onValueModified: card.report_copies(value)
                // A typed count is reported as soon as it reads as another number.
                Connections {
                    target: spin.contentItem
                    ignoreUnknownSignals: true
                    function onTextEdited() {
                        const v = spin.valueFromText(spin.contentItem.text, spin.locale)
                        if (!isNaN(v) && String(v) === spin.contentItem.text.trim())
                            card.report_copies(v)
                    }
                }
            }
            Item { Layout.fillWidth: true }
            PushButton {
                id: edit_button
                objectName: "edit_button"
                Layout.preferredWidth: 30
                Layout.minimumWidth: 30
                Layout.maximumWidth: 30
                button_height: 30
                variant: "neutral"
                icon: "\ue70f"
                icon_accessible: true // the glyph is read as a text of its own
                label_colour: card.edit_icon_colour
                accessible_label: card.edit_label
                enabled: card.edit_enabled
                onClicked: {
                    if (!card.panel)
                        return
                    card.panel.nest_selected_design = card.row_index
                    card.panel.nest_design_selected()
                    card.panel.open_nest_pdf()
                }
            }
            PushButton {
                id: remove_button
                objectName: "remove_button"
                Layout.preferredWidth: 30
                Layout.minimumWidth: 30
                Layout.maximumWidth: 30
                button_height: 30
                variant: "neutral"
                icon: "\ue738"
                icon_accessible: true // the glyph is read as a text of its own
                label_colour: card.remove_icon_colour
                border_colour: card.optimising ? Theme.border_strong : "#55ff6f6f"
                accessible_label: card.remove_label
                enabled: !card.optimising
                onClicked: {
                    if (!card.panel)
                        return
                    card.panel.nest_selected_design = card.row_index
                    card.panel.nest_queue_remove()
                }
            }
        }
    }
}
