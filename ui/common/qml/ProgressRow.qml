import QtQuick
import QtQuick.Layouts
import Kestraline.Common

// The row that holds a progress bar in a layout: exactly 3 px high, any width
// from 0, stretching. The bar exists only while `busy`.
Item {
    id: row
    property bool busy: false

    implicitHeight: 3
    Layout.minimumHeight: 3
    Layout.maximumHeight: 3
    Layout.preferredHeight: 3
    Layout.minimumWidth: 0
    Layout.fillWidth: true

    Loader {
        anchors.fill: parent
        active: row.busy
        visible: active
        sourceComponent: IndeterminateProgressBar {}
    }
}
