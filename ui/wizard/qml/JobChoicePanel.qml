import QtQuick
import Kestraline.Common

// The "Choose a job" step: three job cards and a note. The selection always
// shows the main window's job; a choice is only reported.
Column {
    id: panel

    property int wizard_job_type: -1
    property real column_width: 340
    signal job_chosen(int kind)

    readonly property var jobs: [
        { title: "Cut Only", description: "A cut line, without printed artwork.",
          icon: "\ue8c6", white: false, badge: false, outline: false },
        { title: "Print & Cut Sticker", description: "Your artwork with a cut line.",
          icon: "\ue749", white: false, badge: true, outline: true },
        { title: "Print, White & Cut", description: "Add white ink beneath your printed design.",
          icon: "\ue749", white: true, badge: true, outline: false }
    ]

    objectName: "job_choice_panel"
    width: column_width - 12
    spacing: 12

    Repeater {
        model: panel.jobs
        JobTypeCard {
            required property var modelData
            required property int index
            objectName: "job_card_" + index
            width: panel.width
            height: implicitHeight
            title: modelData.title
            description: modelData.description
            icon: modelData.icon
            icon_color: modelData.white ? "#ffffffff" : Theme.accent
            shows_cut_badge: modelData.badge
            cut_outline: modelData.outline
            selected: panel.wizard_job_type === index
            onChosen: panel.job_chosen(index)
        }
    }

    HintText {
        objectName: "job_note"
        width: panel.width
        text: "Cut lines and white ink are saved with the names VersaWorks expects, so they print and cut correctly."
    }
}
