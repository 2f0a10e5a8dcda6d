import QtQuick
import Kestraline.Common
import Kestraline.Panels

// Slider rows as the option panels show them: one set by hand, one left to the
// program (Auto checked), one without the pill.
Column {
    spacing: 14
    width: 291
    property bool rows_enabled: true
    SliderRow {
        objectName: "manual_row"
        width: 291; height: 44
        label: "Smoothing"; value_text: "0.75 px"; maximum: 100; value: 35
        enabled: parent.rows_enabled
    }
    SliderRow {
        objectName: "auto_row"
        width: 291; height: 44
        label: "Colours"; value_text: "Auto (12)"; minimum: 2; maximum: 64; value: 12
        automatic: true; enabled: parent.rows_enabled
    }
    SliderRow {
        objectName: "plain_row"
        width: 291; height: 44
        label: "Edge feather"; value_text: "Off"; maximum: 20; value: 0
        show_auto: false; enabled: parent.rows_enabled
    }
}
