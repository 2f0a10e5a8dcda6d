import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestraline.Common
import Kestraline.SmartNest

// The savings card: the media of both layouts, the media saved and the saving per
// layout; the cost inputs, whose every edit is reported; the monthly saving (or
// the cost inputs' message) and the note of the compared lengths.
Rectangle {
    id: card

    property var panel: null

    radius: 12
    border.width: 1
    border.color: Theme.accent_soft
    color: Theme.surface

    component CostField: TextField {
        Accessible.role: Accessible.EditableText
        Layout.alignment: Qt.AlignTop
        Layout.minimumHeight: Math.max(32, implicitHeight)
        font.family: Theme.ui_font
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10

        RowLayout {
            objectName: "MetricTilesRow"
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 14
            MetricTile {
                objectName: "ComparisonMediaTile"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                title: "COMPARISON MEDIA"
                value: card.panel ? card.panel.nest_comparison_length_text : ""
                caption: card.panel ? card.panel.nest_comparison_cost_text : ""
            }
            MetricTile {
                objectName: "NestMediaTile"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                title: "VAROV AZAR MEDIA"
                value: card.panel ? card.panel.nest_layout_length_text : ""
                caption: card.panel ? card.panel.nest_smart_cost_text : ""
            }
            MetricTile {
                objectName: "VinylSavedTile"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                title: "VINYL SAVED"
                value: card.panel ? card.panel.nest_vinyl_saved_text : ""
                caption: card.panel ? card.panel.nest_saving_percent_text : ""
                highlight: true
            }
            MetricTile {
                objectName: "SavingPerLayoutTile"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                title: "SAVING PER LAYOUT"
                value: card.panel ? card.panel.nest_saving_per_layout_text : ""
                caption: "At your media price"
                highlight: true
            }
        }
        Rectangle {
            objectName: "SavingsSeparator"
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.border
        }
        RowLayout {
            objectName: "SavingsInputsRow"
            Layout.fillWidth: true
            spacing: 8
            NestText {
                objectName: "MediaPriceLabel"
                Layout.alignment: Qt.AlignVCenter
                text: "Media price / linear metre"
                pixel_size: 11
                color: Theme.text_secondary
            }
            CostField {
                objectName: "CurrencySymbolField"
                Accessible.name: "Currency"
                Layout.preferredWidth: 42
                text: card.panel ? card.panel.currency_symbol : ""
                onTextEdited: {
                    card.panel.currency_symbol = text
                    card.panel.nest_cost_changed()
                }
            }
            CostField {
                objectName: "MediaPriceField"
                Accessible.name: "Media price / linear metre"
                Layout.preferredWidth: 74
                text: card.panel ? card.panel.nest_media_price_text : ""
                onTextEdited: {
                    card.panel.nest_media_price_text = text
                    card.panel.nest_cost_changed()
                }
            }
            NestText {
                objectName: "LayoutsPerMonthLabel"
                Layout.alignment: Qt.AlignVCenter
                text: "Layouts / month"
                pixel_size: 11
                color: Theme.text_secondary
            }
            CostField {
                objectName: "LayoutsPerMonthField"
                Accessible.name: "Layouts / month"
                Layout.preferredWidth: 62
                text: card.panel ? card.panel.nest_layouts_per_month_text : ""
                onTextEdited: {
                    card.panel.nest_layouts_per_month_text = text
                    card.panel.nest_cost_changed()
                }
            }
            NestText {
                objectName: "MonthlySavingText"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                readonly property bool has_message: card.panel !== null && card.panel.nest_cost_message !== ""
                text: card.panel ? (has_message ? card.panel.nest_cost_message : card.panel.nest_saving_per_month_text) : ""
                pixel_size: 11
                wrapMode: Text.WordWrap
                color: has_message ? Theme.warning : Theme.text_secondary
            }
        }
        NestText {
            objectName: "CostNote"
            Layout.fillWidth: true
            text: NestRules.cost_note_text(card.panel ? card.panel.nest_layout_lengths_text : "")
            pixel_size: 10
            color: Theme.text_muted
            wrapMode: Text.WordWrap
        }
    }
}
