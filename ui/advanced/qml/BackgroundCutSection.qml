import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestraline.Common
import Kestraline.Panels

// The BACKGROUND & CUT section: "Remove background" with its selection, Smart
// Select and original-pixel rows, the cut type with the rows that say what is cut
// and what a new cut line follows, the cut block (typed offset, offset slider,
// corner shape and cut smoothing) that acts only while the program makes a cut line
// of its own, and after it the holes, trim and bleed options, the cut note, the
// edit bar and the line editor. All values live in the main window; every user
// change is written there first and then reported to it. Which conditional rows
// exist is the view's business (its show_* flags).
Item {
    id: section

    property QtObject main_window: null
    // The Advanced view, for its conditions (which conditional rows exist).
    property Item view: null
    readonly property bool linked: main_window !== null && main_window !== undefined
    readonly property bool output_ready: linked && main_window.result_ready === true
    readonly property bool new_cut_line: linked && main_window.own_cut_line_active === true
    readonly property var cut_type_choices: ["None", "Standard", "Perforated"]
    readonly property var corner_shapes: [
        { name: "Round", path: "M 6 30 L 6 18 A 12 12 0 0 1 18 6 L 30 6" },
        { name: "Miter", path: "M 6 30 L 6 6 L 30 6" },
        { name: "Bevel", path: "M 6 30 L 6 14 L 14 6 L 30 6" }
    ]
    readonly property string trim_note_text: linked && main_window.cut_trim === true
        ? "Separate stickers: each keeps its background inside the cut line; nothing prints outside (plus any bleed below)."
        : "The whole page prints with its background; cut lines go around the objects."
    // The first rule that applies wins; the file's note never shows without the report.
    readonly property string bleed_help_text: {
        if (!linked || main_window.bleed_available !== true)
            return "Bleed is for vector artwork printed as separate stickers (Remove background on, or Trim artwork to cut lines). For a traced image, use Edit as Vector first."
        const report = main_window.bleed_note_text
        if (report === "")
            return "Extends the artwork's edge colours beyond the cut line; the cut itself does not move. White/gloss inks stay inside the cut."
        const file_note = main_window.file_bleed_note_text
        return file_note === "" ? report : report + " " + file_note
    }
    function show(name) { return view !== null && view[name] === true }
    function join_text(v) { return v < 0.05 ? "0 mm (no joining)" : MmText.length(v) }

    objectName: "background_cut_section_body"
    implicitWidth: 319
    implicitHeight: heading.implicitHeight + 9 + card.height

    SectionHeading { id: heading; text: "BACKGROUND & CUT" }

    Rectangle {
        id: card
        objectName: "background_cut_card"
        y: heading.implicitHeight + 9
        width: parent.width
        height: column.implicitHeight + 28
        radius: 12
        color: Theme.surface
        border.width: 1
        border.color: Theme.border

        ColumnLayout {
            id: column
            x: 14
            y: 14
            width: card.width - 28
            spacing: 8

            CheckRow {
                objectName: "remove_background"
                text: "Remove background"
                enabled: section.output_ready
                link: section.main_window
                link_property: "bg_remove"
                Layout.fillWidth: true
                onRow_toggled: if (section.linked) section.main_window.invoke_on_reset_background_edit()
            }
            Loader {
                active: section.show("show_background_note")
                visible: active
                Layout.fillWidth: true
                sourceComponent: BackgroundNoteHint { objectName: "background_note"; main_window: section.main_window }
            }
            Loader {
                active: section.show("show_selection_panel")
                visible: active
                Layout.fillWidth: true
                sourceComponent: SelectionPanel { main_window: section.main_window; width: 291 }
            }
            Loader {
                active: section.show("show_selection_reset")
                visible: active
                Layout.fillWidth: true
                sourceComponent: SelectionResetButton { objectName: "selection_reset"; main_window: section.main_window }
            }
            Loader {
                active: section.show("show_smart_select_entry")
                visible: active
                Layout.fillWidth: true
                sourceComponent: SmartSelectEntryButton { objectName: "smart_select_entry_row"; main_window: section.main_window; width: 291 }
            }
            Loader {
                active: section.show("show_selection_hint")
                visible: active
                Layout.fillWidth: true
                sourceComponent: SelectionHint { objectName: "selection_hint"; main_window: section.main_window; width: 291 }
            }
            Loader {
                objectName: "smart_select_panel_cell"
                active: section.show("show_smart_select_panel")
                visible: active
                Layout.fillWidth: true
                sourceComponent: SmartSelectPanelHost { main_window: section.main_window; width: 291 }
            }
            Loader {
                active: section.show("show_use_original_pixels")
                visible: active
                Layout.fillWidth: true
                sourceComponent: UseOriginalPixelsOption { main_window: section.main_window }
            }
            Loader {
                active: section.show("show_original_pixels_hint")
                visible: active
                Layout.fillWidth: true
                sourceComponent: OriginalPixelsHint { objectName: "original_pixels_hint" }
            }
            Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.border }
            Text {
                text: "Cut type"
                font.family: Theme.ui_font; font.pixelSize: 12; font.weight: 600
                color: Theme.text_secondary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            SegmentedChoice {
                objectName: "cut_type_choice"
                options: section.cut_type_choices
                track_width: 291
                link: section.main_window
                link_property: "cut_type"
                enabled: section.output_ready
                Layout.fillWidth: true
                Layout.preferredHeight: 34
                onOption_chosen: (index) => { if (section.linked) section.main_window.invoke_on_cut_type_changed(index) }
            }
            Loader {
                active: section.show("show_no_cut_hint")
                visible: active
                Layout.fillWidth: true
                sourceComponent: CutLineHint { objectName: "no_cut_hint"; kind: "no_cut"; main_window: section.main_window }
            }
            Loader {
                active: section.show("show_use_file_cut_lines")
                visible: active
                Layout.fillWidth: true
                sourceComponent: CheckRow {
                    objectName: "use_file_cut_lines"
                    width: 291
                    text: "Use the file's own cut lines"
                    link: section.main_window
                    link_property: "use_file_cut_lines"
                    onRow_toggled: if (section.linked) section.main_window.invoke_on_cut_option_changed()
                }
            }
            Loader {
                active: section.show("show_file_cut_lines_hint")
                visible: active
                Layout.fillWidth: true
                sourceComponent: CutLineHint { objectName: "file_cut_lines_hint"; kind: "file_cut_lines"; main_window: section.main_window }
            }
            Loader {
                active: section.show("show_cut_spot_colour_hint")
                visible: active
                Layout.fillWidth: true
                sourceComponent: CutLineHint { objectName: "cut_spot_colour_hint"; kind: "spot_colour"; main_window: section.main_window }
            }
            Loader {
                active: section.show("show_cut_line_follows_label")
                visible: active
                Layout.fillWidth: true
                sourceComponent: Text {
                    objectName: "cut_line_follows_label"
                    text: "Cut line follows"
                    font.family: Theme.ui_font; font.pixelSize: 12; font.weight: 600
                    color: Theme.text_secondary
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            Loader {
                active: section.show("show_cut_line_follows_choice")
                visible: active
                Layout.fillWidth: true
                Layout.preferredHeight: 34
                sourceComponent: SegmentedChoice {
                    objectName: "cut_line_follows_choice"
                    options: ["Individual shapes", "Outer silhouette"]
                    track_width: 291
                    link: section.main_window
                    link_property: "cut_mode"
                    onOption_chosen: if (section.linked) section.main_window.invoke_on_cut_option_changed()
                }
            }
            Loader {
                active: section.show("show_join_distance_row")
                visible: active
                Layout.fillWidth: true
                sourceComponent: SliderRow {
                    objectName: "join_distance_row"
                    width: 291
                    label: "Join distance"
                    minimum: 0; maximum: 20
                    show_auto: false
                    link: section.main_window
                    link_property: "cut_join_mm"
                    value_text: section.join_text(value)
                    onEdited: if (section.linked) section.main_window.invoke_on_cut_option_changed()
                }
            }
            Loader {
                active: section.show("show_cut_line_follows_hint")
                visible: active
                Layout.fillWidth: true
                sourceComponent: CutLineHint { objectName: "cut_line_follows_hint"; kind: "follows"; main_window: section.main_window }
            }

            // The cut block: dimmed and inert unless a new cut line is made.
            ColumnLayout {
                objectName: "cut_block"
                Layout.fillWidth: true
                spacing: 4
                opacity: section.new_cut_line ? 1.0 : 0.45

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    Text {
                        objectName: "cut_offset_caption"
                        text: "Cut line offset"
                        Layout.fillWidth: true
                        font.family: Theme.ui_font; font.pixelSize: 12; font.weight: 600
                        color: Theme.text_secondary
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        MouseArea {
                            anchors.fill: parent
                            enabled: section.new_cut_line
                            onDoubleClicked: {
                                PropertyLink.write(section.main_window, "cut_offset_mm", 0)
                                section.main_window.invoke_on_cut_option_changed()
                            }
                        }
                    }
                    Loader {
                        active: section.show("show_cut_line_reset")
                        visible: active
                        Layout.fillHeight: true
                        sourceComponent: CutLineResetButton { main_window: section.main_window }
                    }
                    TextField {
                        id: offset_field
                        objectName: "cut_offset_field"
                        Layout.preferredWidth: 76
                        Layout.preferredHeight: 28
                        enabled: section.new_cut_line
                        font.pixelSize: 12
                        horizontalAlignment: TextInput.AlignRight
                        text: section.linked ? section.main_window.cut_offset_text : ""
                        Accessible.name: "Cut line offset in millimetres"
                        // The window parses and checks the text; a bad one gets its message there.
                        onAccepted: if (section.linked) section.main_window.invoke_on_cut_offset_entered(text)
                        // Typing replaces the text's binding: every later change of the
                        // window's value (slider, reset, settings) shows here again.
                        Connections {
                            target: section.main_window
                            ignoreUnknownSignals: true
                            function onCut_offset_textChanged() { offset_field.text = section.main_window.cut_offset_text }
                        }
                    }
                    Text {
                        text: "mm"
                        font.family: Theme.ui_font; font.pixelSize: 12
                        color: Theme.text_muted
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
                // A drag is continuous, each change stored to a tenth; the arrow keys move 1 mm.
                StepSlider {
                    objectName: "cut_offset_slider"
                    Layout.fillWidth: true
                    from: -5
                    to: 5
                    key_step: 1
                    enabled: section.new_cut_line
                    bound_value: section.linked ? Math.max(-5, Math.min(5, section.main_window.cut_offset_mm)) : 0
                    kl_a11y_name: "Cut line offset"
                    onMoved: {
                        // Half away from zero, to 0.1 mm.
                        const v = Math.sign(value) * Math.round(Math.abs(value) * 10) / 10
                        PropertyLink.write(section.main_window, "cut_offset_mm", v)
                        section.main_window.invoke_on_cut_option_changed()
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    Repeater {
                        model: ["\u22125 inside", "0", "outside +5"]
                        Text {
                            required property var modelData
                            required property int index
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            text: modelData
                            horizontalAlignment: index === 0 ? Text.AlignLeft : index === 1 ? Text.AlignHCenter : Text.AlignRight
                            font.family: Theme.ui_font; font.pointSize: Theme.points(10.5)
                            color: Theme.text_muted
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                }
                Text {
                    text: "Corner shape"
                    font.family: Theme.ui_font; font.pixelSize: 12; font.weight: 600
                    color: Theme.text_secondary
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                RowLayout {
                    objectName: "corner_shape_choice"
                    Layout.fillWidth: true
                    spacing: 6
                    opacity: section.new_cut_line ? 1.0 : 0.45
                    Repeater {
                        model: section.corner_shapes
                        CornerShapeSegment {
                            required property var modelData
                            required property int index
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            main_window: section.main_window
                            label: modelData.name
                            path_data: modelData.path
                            corner_index: index
                        }
                    }
                }
                HintText {
                    Layout.fillWidth: true
                    text: "Corner shape affects only the offset cut line, not the artwork or the tracing Corners slider."
                }
                SliderRow {
                    objectName: "cut_smoothing_row"
                    label: "Cut line smoothing"
                    minimum: 0; maximum: 3
                    show_auto: false
                    enabled: section.new_cut_line
                    link: section.main_window
                    link_property: "cut_smooth_mm"
                    value_text: MmText.smoothing(value)
                    onEdited: if (section.linked) section.main_window.invoke_on_cut_option_changed()
                }
                HintText {
                    Layout.fillWidth: true
                    text: "Smooths only the cut path (corners kept, size kept); the photo, mask, artwork and inks are unchanged. Trace smoothing (Tracing) shapes traced artwork only \u2014 it does not change AI or PDF outlines."
                }
            }
            Loader {
                active: section.show("show_include_holes")
                visible: active
                Layout.fillWidth: true
                sourceComponent: CheckRow {
                    objectName: "include_holes"
                    width: 291
                    text: "Include interior holes"
                    link: section.main_window
                    link_property: "cut_holes"
                    onRow_toggled: if (section.linked) section.main_window.invoke_on_cut_option_changed()
                }
            }
            Loader {
                active: section.show("show_trim_artwork")
                visible: active
                Layout.fillWidth: true
                sourceComponent: CheckRow {
                    objectName: "trim_artwork"
                    width: 291
                    text: "Trim artwork to cut lines"
                    link: section.main_window
                    link_property: "cut_trim"
                    onRow_toggled: if (section.linked) section.main_window.invoke_on_cut_option_changed()
                }
            }
            Loader {
                active: section.show("show_trim_artwork_note")
                visible: active
                Layout.fillWidth: true
                sourceComponent: HintText { objectName: "trim_artwork_note"; width: 291; text: section.trim_note_text }
            }
            Loader {
                active: section.show("show_bleed_option")
                visible: active
                Layout.fillWidth: true
                sourceComponent: SliderRow {
                    objectName: "bleed_row"
                    width: 291
                    label: "Bleed"
                    minimum: 0; maximum: 5
                    show_auto: false
                    enabled: section.linked && section.main_window.bleed_available === true
                    link: section.main_window
                    link_property: "cut_bleed_mm"
                    value_text: MmText.smoothing(value)
                    onEdited: if (section.linked) section.main_window.invoke_on_cut_option_changed()
                }
            }
            Loader {
                active: section.show("show_bleed_help")
                visible: active
                Layout.fillWidth: true
                sourceComponent: HintText { objectName: "bleed_help"; width: 291; text: section.bleed_help_text }
            }
            Loader {
                active: section.show("show_cut_options_hint")
                visible: active
                Layout.fillWidth: true
                sourceComponent: HintText {
                    objectName: "cut_options_hint"
                    width: 291
                    text: section.linked ? section.main_window.cut_note_text : ""
                    // Advice that asks the user to act is drawn in the attention colour.
                    color: section.linked && section.main_window.cut_hint_warning === true ? Theme.warning : Theme.text_muted
                }
            }
            Loader {
                active: section.show("show_cut_line_edit_bar")
                visible: active
                Layout.fillWidth: true
                Layout.preferredHeight: 32
                sourceComponent: CutLineEditBar { main_window: section.main_window; width: 291 }
            }
            Loader {
                active: section.show("show_line_editor")
                visible: active
                Layout.fillWidth: true
                Layout.preferredHeight: item ? item.implicitHeight : 0
                sourceComponent: LineEditor { objectName: "line_editor"; main_window: section.main_window; width: 291 }
            }
            Loader {
                active: section.show("show_line_editor_hint")
                visible: active
                Layout.fillWidth: true
                sourceComponent: LineEditorHint { objectName: "line_editor_hint_note"; main_window: section.main_window }
            }
        }
    }
}
