import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestraline.Common
import Kestraline.Panels

// The BACKGROUND & CUT section: "Remove background" with its selection rows, the
// cut type, and the cut block (typed offset, offset slider, corner shape and cut
// smoothing) that acts only while the program makes a cut line of its own. All
// values live in the main window; every user change is reported to it.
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
    readonly property string no_cut_hint_text: {
        if (!linked)
            return ""
        const names = main_window.other_spot_names_text
        if (names === "")
            return "Nothing is cut, not even the file's own cut lines."
        if (main_window.file_cut_lines_found === true)
            return "Nothing is cut, not even the file's own cut lines.\nIts " + names + " lines aren't printed."
        return "Nothing is cut.\nThe file's " + names + " lines aren't printed."
    }
    function show(name) { return view !== null && view[name] === true }
    function smoothing_text(v) { return v < 0.05 ? "Off" : String(Math.round(v * 10) / 10) + " mm" }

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
                active: section.show("show_selection_panel")
                visible: active
                Layout.fillWidth: true
                sourceComponent: SelectionPanel { main_window: section.main_window; width: 291 }
            }
            Loader {
                objectName: "smart_select_panel_cell"
                active: section.show("show_smart_select_panel")
                visible: active
                Layout.fillWidth: true
                sourceComponent: SmartSelectPanelHost { main_window: section.main_window; width: 291 }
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
                sourceComponent: HintText { objectName: "no_cut_hint"; width: 291; text: section.no_cut_hint_text }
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
                        sourceComponent: Text {
                            objectName: "cut_line_reset"
                            text: "Reset"
                            color: reset_touch.containsMouse ? Theme.text : Theme.text_muted
                            font.family: Theme.ui_font; font.pixelSize: 12
                            Accessible.role: Accessible.Button
                            Accessible.name: "Reset cut line offset"
                            MouseArea {
                                id: reset_touch
                                anchors.fill: parent
                                hoverEnabled: true
                                enabled: section.new_cut_line
                                cursorShape: Qt.PointingHandCursor
                                onClicked: {
                                    PropertyLink.write(section.main_window, "cut_offset_mm", 0)
                                    section.main_window.invoke_on_cut_option_changed()
                                }
                            }
                        }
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
                        Accessible.ignored: true
                    }
                }
                Slider {
                    objectName: "cut_offset_slider"
                    Layout.fillWidth: true
                    from: -5
                    to: 5
                    stepSize: 1
                    enabled: section.new_cut_line
                    value: section.linked ? Math.max(-5, Math.min(5, section.main_window.cut_offset_mm)) : 0
                    Accessible.name: "Cut line offset"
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
                            Accessible.ignored: true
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
                    value_text: section.smoothing_text(value)
                    onEdited: if (section.linked) section.main_window.invoke_on_cut_option_changed()
                }
                HintText {
                    Layout.fillWidth: true
                    text: "Smooths only the cut path (corners kept, size kept); the photo, mask, artwork and inks are unchanged. Trace smoothing (Tracing) shapes traced artwork only \u2014 it does not change AI or PDF outlines."
                }
            }
            Loader {
                active: section.show("show_line_editor")
                visible: active
                Layout.fillWidth: true
                Layout.preferredHeight: item ? item.implicitHeight : 0
                sourceComponent: LineEditor { main_window: section.main_window; width: 291 }
            }
        }
    }
}
