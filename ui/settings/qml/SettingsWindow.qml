import QtQuick
import QtQuick.Layouts
import Kestraline.Common

// The Settings window: a card over the main window with the output folder, the
// EPS reader page (developer runs only), the Print & Cut folder and its format,
// the Smart Select package section, and Cancel / Save. It keeps no value of its
// own: every field is linked two-way with a main-window property that the open
// handler fills from the saved settings and Save reads back.
OverlayCard {
    id: window

    required property QtObject main_window
    readonly property QtObject mw: main_window

    readonly property var format_options: ["PDF", "EPS"]
    readonly property real inner_width: 548

    objectName: "SettingsWindow"
    card_width: 600
    content_height: column.implicitHeight

    Column {
        id: column
        objectName: "card_column"
        x: 26
        y: 26
        width: window.inner_width
        spacing: 16

        // Title group: the title, 4 px, then "About Kestraline".
        Column {
            objectName: "title_group"
            width: parent.width
            spacing: 4
            Text {
                objectName: "title"
                width: parent.width
                text: "Settings"
                color: Theme.text
                font.family: Theme.ui_font
                font.pixelSize: 18
                font.weight: 650
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            PushButton {
                id: about_button
                objectName: "about_button"
                label: "About Kestraline"
                width: Math.max(window.inner_width, implicitWidth)
                onClicked: window.mw.about_open = true
            }
        }

        // Output folder: heading row, field row, note.
        Column {
            objectName: "output_section"
            width: parent.width
            spacing: 6
            HeadingRow {
                objectName: "output_heading"
                heading: "Output folder"
                status: window.mw.settings_output_dir_status
                status_colour: window.mw.settings_output_dir_ok ? Theme.success : Theme.danger
            }
            Item {
                objectName: "output_row"
                width: parent.width
                height: output_field.height
                FolderField {
                    id: output_field
                    objectName: "output_field"
                    main_window: window.mw
                    link_property: "settings_output_dir"
                    accessible_label: "Output folder"
                    width: parent.width - 8 - output_browse.width
                }
                PushButton {
                    id: output_browse
                    objectName: "output_browse"
                    label: "Browse…"
                    x: parent.width - width
                    width: implicitWidth
                    onClicked: window.mw.invoke_on_browse_output_folder()
                }
            }
            HintText {
                objectName: "output_note"
                width: parent.width
                text: "Save SVG writes a new uniquely named file to this folder; existing files are never overwritten and source images are never modified."
            }
        }

        Loader {
            objectName: "eps_reader_page"
            active: window.mw.dev_tools
            visible: active
            width: parent.width
            sourceComponent: EpsReaderPage { main_window: window.mw }
        }

        // Print & Cut folder: heading row, field row (field, format, Browse…), two notes.
        Column {
            objectName: "print_cut_section"
            width: parent.width
            spacing: 6
            HeadingRow {
                objectName: "print_cut_heading"
                heading: "Print & Cut folder"
                status: window.mw.settings_print_cut_status
                status_colour: window.mw.settings_print_cut_ok ? Theme.success : Theme.text_muted
            }
            Item {
                id: print_cut_row
                objectName: "print_cut_row"
                width: parent.width
                height: 34
                // The field and the format choice share what Browse… leaves in equal parts,
                // each from its own preferred width (the field's is its frame's, 200; not its
                // text's, so the row does not move while the user types).
                readonly property var shares: BoxLayout.share(
                    [print_cut_field.implicitBackgroundWidth, format_choice.row_minimum_width],
                    width - 8 - print_cut_browse.width, 8, 0, 0)
                FolderField {
                    id: print_cut_field
                    objectName: "print_cut_field"
                    main_window: window.mw
                    link_property: "settings_print_cut_dir"
                    accessible_label: "Print & Cut folder"
                    placeholderText: "Not set: the folder your RIP watches (e.g. a VersaWorks hot folder)"
                    width: print_cut_row.shares[0] ?? 0
                    height: Math.max(implicitHeight, print_cut_row.height)
                    onEdited: window.mw.invoke_on_hot_folder_edited()
                }
                SegmentedChoice {
                    id: format_choice
                    objectName: "format_choice"
                    options: window.format_options
                    link: window.mw
                    link_property: "settings_print_cut_format"
                    x: print_cut_field.width + 8
                    track_width: print_cut_row.shares[1] ?? 0
                    width: track_width
                    height: 34
                }
                PushButton {
                    id: print_cut_browse
                    objectName: "print_cut_browse"
                    label: "Browse…"
                    x: parent.width - width
                    y: 0
                    width: implicitWidth
                    onClicked: window.mw.invoke_on_browse_hot_folder()
                }
            }
            HintText {
                objectName: "print_cut_note"
                width: parent.width
                text: "Print & Cut writes the current result here (artwork, spot inks and cut line, as with Export) under a new name; the RIP picks it up from its queue. Files are written complete and then renamed, so a half-written file is never picked up."
            }
            HintText {
                objectName: "eps_note"
                width: parent.width
                text: "EPS can't keep images, gradients or text from opened artwork. When a job has them, Kestraline sends a PDF instead and tells you; VersaWorks prints and cuts it the same way."
            }
        }

        Rectangle {
            objectName: "divider"
            width: parent.width
            height: 1
            color: Theme.border
        }

        SmartSelectSection {
            objectName: "smart_select_section"
            width: parent.width
            main_window: window.mw
        }

        // Footer: Cancel, then Save (90 px), packed to the right, 8 apart.
        Item {
            objectName: "footer"
            width: parent.width
            height: 32
            PushButton {
                id: cancel_button
                objectName: "cancel_button"
                label: "Cancel"
                x: save_button.x - 8 - width
                width: implicitWidth
                onClicked: window.mw.settings_open = false
            }
            PushButton {
                id: save_button
                objectName: "save_button"
                label: "Save"
                primary: true
                x: parent.width - width
                width: 90
                onClicked: window.mw.invoke_on_save_settings()
            }
        }
    }
}
