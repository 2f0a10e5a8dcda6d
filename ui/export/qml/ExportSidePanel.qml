import QtQuick
import Kestraline.Common
import Kestraline.Export

// The Wizard's Export step: the output card that says what file the job becomes,
// Save PDF, the Print & Cut folder button with its note, the other formats behind
// a toggle, the production queue card and, after a save or send, where the file
// went. Rows 14 px apart; an absent row takes no space. It reads the Wizard view
// (`wizard`) and raises its callbacks; the only value it writes is the view's
// `other_formats_open`. Without a view it shows the cutting-file texts, the set-up
// label and a closed toggle, and nothing can be activated.
Item {
    id: panel
    objectName: "ExportSidePanel"

    property QtObject wizard: null
    readonly property bool linked: wizard !== null

    readonly property real panel_width: (linked ? wizard.panel_width : 340) - 12
    readonly property int job: linked ? wizard.wizard_job_type : 0
    // Every job but "Cut Only" (no job included) takes the print wording.
    readonly property bool cut_only: job === 0
    readonly property bool white_ink_included: linked && wizard.job_has_white_ink
    readonly property bool export_enabled: linked && wizard.job_ready_to_export && !wizard.working
    readonly property bool hot_folder_set: linked && wizard.print_cut_dir_set
    readonly property string hot_folder_path: linked ? wizard.print_cut_dir : ""
    readonly property bool other_formats_open: linked && wizard.other_formats_open
    readonly property string file_summary: linked ? wizard.wizard_job_summary : ""
    readonly property string last_saved_path: linked ? wizard.last_saved_path : ""

    readonly property string card_title: cut_only ? "Your cutting file" : "Your print-ready artwork"
    readonly property string save_label: cut_only ? "Save Cutting File \u00b7 PDF\u2026"
                                                  : "Save Print & Cut File \u00b7 PDF\u2026"
    readonly property string recommendation: cut_only
        ? "Recommended for VersaWorks. Saves the cut lines without printed artwork."
        : white_ink_included
          ? "Recommended for VersaWorks. Keeps the cut line and white ink as separate production layers."
          : "Recommended for VersaWorks. Keeps the cut line as a separate production layer."
    readonly property string hot_folder_label: hot_folder_set ? "Send to Print & Cut folder"
                                                              : "Set up Print & Cut folder\u2026"
    readonly property string hot_folder_icon: hot_folder_set ? "\ue749" : "\ue713"
    readonly property string toggle_label: other_formats_open ? "Fewer formats" : "Other formats"
    readonly property string toggle_icon: other_formats_open ? "\ue70e" : "\ue70d"

    readonly property bool show_setup_hint: !hot_folder_set
    readonly property bool show_target_note: hot_folder_set && hot_folder_path !== ""
    readonly property string setup_hint_text: "Choose the folder VersaWorks watches (its hot folder) once in "
                                              + "Settings, then files go straight to your printer queue."
    readonly property string target_note_text: "Goes to \u201c" + hot_folder_path
                                               + "\u201d, the folder VersaWorks watches. Change it in Settings."

    function request_export(kind) {
        if (panel.linked && panel.export_enabled)
            panel.wizard.export_chosen(kind)
    }
    function request_send() {
        if (panel.linked && panel.export_enabled)
            panel.wizard.send()
    }
    function toggle_other_formats() {
        if (panel.linked)
            panel.wizard.other_formats_open = !panel.wizard.other_formats_open
    }

    width: panel_width
    implicitWidth: panel_width
    implicitHeight: column.implicitHeight

    Column {
        id: column
        objectName: "export_panel_column"
        width: panel.panel_width
        spacing: 14

        Rectangle {
            id: output_card
            objectName: "output_card"
            width: panel.panel_width
            height: card_column.implicitHeight + 36
            radius: 12
            color: Theme.surface
            border.width: 1
            border.color: Theme.border

            Column {
                id: card_column
                x: 18
                y: 18
                width: panel.panel_width - 36
                spacing: 10
                Text {
                    objectName: "output_card_title"
                    width: parent.width
                    height: Math.ceil(implicitHeight)
                    text: panel.card_title
                    wrapMode: Text.WordWrap
                    color: Theme.text
                    font.family: Theme.ui_font
                    font.pointSize: Theme.points(18)
                    font.weight: 650
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                HintText {
                    objectName: "output_card_summary"
                    width: parent.width
                    height: Math.ceil(implicitHeight)
                    text: panel.file_summary
                    color: Theme.text_secondary
                }
            }
        }

        PanelButton {
            objectName: "save_pdf_button"
            width: Math.max(panel.panel_width, implicitWidth)
            height: 44
            button_height: 44
            primary: true
            icon: "\ue74e"
            label: panel.save_label
            enabled: panel.export_enabled
            onClicked: panel.request_export(0)
        }

        HintText {
            objectName: "pdf_recommendation"
            width: panel.panel_width
            height: Math.ceil(implicitHeight)
            text: panel.recommendation
        }

        PanelButton {
            objectName: "hot_folder_button"
            width: Math.max(panel.panel_width, implicitWidth)
            height: 32
            icon: panel.hot_folder_icon
            label: panel.hot_folder_label
            enabled: panel.export_enabled
            onClicked: panel.request_send()
        }

        Loader {
            objectName: "HotFolderSetupHint"
            active: panel.show_setup_hint
            visible: active
            width: panel.panel_width
            sourceComponent: HintText {
                width: panel.panel_width
                height: Math.ceil(implicitHeight)
                text: panel.setup_hint_text
            }
        }
        Loader {
            objectName: "HotFolderTargetNote"
            active: panel.show_target_note
            visible: active
            width: panel.panel_width
            sourceComponent: HintText {
                width: panel.panel_width
                height: Math.ceil(implicitHeight)
                text: panel.target_note_text
            }
        }

        PanelButton {
            objectName: "other_formats_toggle"
            width: Math.max(panel.panel_width, implicitWidth)
            height: 32
            quiet: true
            icon: panel.toggle_icon
            label: panel.toggle_label
            onClicked: panel.toggle_other_formats()
        }

        Loader {
            objectName: "OtherFormatsSection"
            active: panel.other_formats_open
            visible: active
            width: panel.panel_width
            sourceComponent: OtherFormatsSection { owner: panel }
        }

        ProductionQueueCard {
            objectName: "ProductionQueueCard"
            width: panel.panel_width
            wizard: panel.wizard
        }

        Loader {
            objectName: "SavedPathNote"
            active: panel.last_saved_path !== ""
            visible: active
            width: panel.panel_width
            sourceComponent: Text {
                width: panel.panel_width
                height: Math.ceil(implicitHeight)
                text: "Saved: " + panel.last_saved_path
                wrapMode: Text.Wrap
                color: Theme.success
                font.family: Theme.ui_font
                font.pointSize: Theme.points(11.5)
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
