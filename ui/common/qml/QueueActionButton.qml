import QtQuick
import Kestraline.Common

// A production-queue action of the Varov Azar window: as wide as the queue
// column's full-width elements (unless its label needs more), and inert while the
// optimiser runs. Without a panel it is enabled and takes its own width.
PushButton {
    id: button

    // The Varov Azar panel: read for `nest_optimising` and its queue column width.
    property var panel: null
    readonly property bool optimising: panel ? panel.nest_optimising === true : false
    readonly property real column_width: panel && panel.queue_column_width !== undefined
                                         ? panel.queue_column_width : SharedRules.queue_column_width

    enabled: !optimising
    width: panel ? Math.max(SharedRules.queue_full_width(column_width), implicitWidth) : implicitWidth
}
