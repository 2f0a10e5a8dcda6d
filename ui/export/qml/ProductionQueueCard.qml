import QtQuick
import Kestraline.Common

// The production queue card of the Export step: puts the design just prepared
// into the Varov Azar queue (or writes a reopened queued design back), shows the
// queue summary, and offers to stop editing or to open Varov Azar. It keeps no
// state: everything follows the Wizard view's copies of the main window.
Rectangle {
    id: card
    objectName: "ProductionQueueCardBody"

    property QtObject wizard: null
    readonly property bool linked: wizard !== null

    readonly property string queue_summary: linked ? wizard.nest_queue_summary : ""
    readonly property string editing_name: linked ? wizard.nest_editing_design_name : ""
    readonly property bool editing: editing_name !== ""
    readonly property bool add_enabled: linked && wizard.job_ready_to_export && !wizard.working
    readonly property string add_label: editing ? "Update design in production queue" : "Add to production queue"
    readonly property string description: editing
        ? "You are editing \u201c" + editing_name + "\u201d from the production queue. Updating keeps its quantity."
        : "Add this design to the production queue, prepare the next one, then nest every copy with Varov Azar."
    readonly property real inner_width: width - 28

    function add_current_design() {
        if (card.linked && card.add_enabled)
            card.wizard.add_to_nest_queue()
    }
    function stop_editing() {
        if (card.linked)
            card.wizard.refresh_nest_queue()
    }
    function open_smart_nest() {
        if (card.linked)
            card.wizard.open_smart_nest()
    }

    implicitHeight: rows.implicitHeight + 28
    height: implicitHeight
    radius: 12
    color: Theme.surface
    border.width: 1
    border.color: Theme.border

    Column {
        id: rows
        x: 14
        y: 14
        width: card.inner_width
        spacing: 8

        Text {
            objectName: "queue_card_title"
            width: parent.width
            height: Math.ceil(implicitHeight)
            text: "Several designs on one roll?"
            maximumLineCount: 1
            color: Theme.text
            font.family: Theme.ui_font
            font.pointSize: Theme.points(13)
            font.weight: 600
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            objectName: "queue_card_description"
            width: parent.width
            height: Math.ceil(implicitHeight)
            text: card.description
            wrapMode: Text.WordWrap
            color: Theme.text_secondary
            font.family: Theme.ui_font
            font.pointSize: Theme.points(11.5)
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Loader {
            objectName: "QueueSummaryLine"
            active: card.queue_summary !== ""
            visible: active
            width: card.inner_width
            sourceComponent: Text {
                width: card.inner_width
                height: Math.ceil(implicitHeight)
                text: card.queue_summary
                maximumLineCount: 1
                clip: true
                color: Theme.accent
                font.family: Theme.ui_font
                font.pointSize: Theme.points(12)
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
        PushButton {
            objectName: "QueueCardAddButton"
            width: Math.max(card.inner_width, implicitWidth)
            height: 32
            primary: card.editing
            label: card.add_label
            enabled: card.add_enabled
            onClicked: card.add_current_design()
        }
        Loader {
            objectName: "CardStopEditingButton"
            active: card.editing
            visible: active
            width: card.inner_width
            sourceComponent: PushButton {
                width: Math.max(card.inner_width, implicitWidth)
                height: 32
                label: "Stop editing (keep queued version)"
                onClicked: card.stop_editing()
            }
        }
        Loader {
            objectName: "CardOpenSmartNestButton"
            active: card.queue_summary !== "" && !card.editing
            visible: active
            width: card.inner_width
            sourceComponent: PushButton {
                width: Math.max(card.inner_width, implicitWidth)
                height: 32
                label: "Open Varov Azar"
                onClicked: card.open_smart_nest()
            }
        }
    }
}
