import QtQuick
import QtQuick.Layouts
import Kestraline.Common
import Kestraline.Panels

// The TRACING section: the five trace option sliders and the Output choice, each
// linked two-way to the main window; every user change asks for a retrace (the
// handler waits a moment, so a drag gives one trace). While the document is
// vector artwork the options are locked and the notes say why.
Item {
    id: section

    property QtObject main_window: null
    readonly property bool linked: main_window !== null && main_window !== undefined
    readonly property bool vector_mode: linked && main_window.vector_mode === true
    readonly property bool edit_as_vector: linked && main_window.edit_as_vector === true

    objectName: "tracing_section_body"
    implicitWidth: 319
    implicitHeight: heading_row.height + 9 + card.height

    // "Auto · " while automatic; numbers as the toolkit writes them (shortest form).
    function auto_prefix(on) { return on ? "Auto \u00b7 " : "" }
    function whole(v) { return String(Math.round(v)) }
    function tenths(v) { return String(Math.round(v * 10) / 10) }
    function hundredths(v) { return String(Math.round(v * 100) / 100) }
    function changed() { if (linked) main_window.invoke_on_trace_option_changed() }

    Item {
        id: heading_row
        width: parent.width
        height: Math.max(heading.implicitHeight, reset_loader.height)
        SectionHeading {
            id: heading
            text: "TRACING"
            anchors.verticalCenter: parent.verticalCenter
        }
        Loader {
            id: reset_loader
            active: section.linked && !section.vector_mode
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: VectorResetAllButton { main_window: section.main_window }
        }
    }

    Rectangle {
        id: card
        objectName: "tracing_card"
        y: heading_row.height + 9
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
            spacing: 10

            SliderRow {
                objectName: "colors_row"
                label: "Colours"
                minimum: 2; maximum: 128
                enabled: !section.vector_mode
                link: section.main_window
                link_property: "colors"; auto_link_property: "colors_auto"
                value_text: section.auto_prefix(automatic) + section.whole(value)
                onEdited: section.changed()
            }
            SliderRow {
                objectName: "smoothing_row"
                label: "Trace smoothing"
                minimum: 0.5; maximum: 3
                enabled: !section.vector_mode
                link: section.main_window
                link_property: "smoothing"; auto_link_property: "smoothing_auto"
                value_text: section.auto_prefix(automatic) + section.tenths(value) + " px"
                onEdited: section.changed()
            }
            SliderRow {
                objectName: "noise_row"
                label: "Noise removal"
                minimum: 1; maximum: 200
                enabled: !section.vector_mode
                link: section.main_window
                link_property: "noise"; auto_link_property: "noise_auto"
                value_text: section.auto_prefix(automatic) + "< " + section.whole(value) + " px"
                onEdited: section.changed()
            }
            SliderRow {
                objectName: "corners_row"
                label: "Corners"
                minimum: 0; maximum: 100
                show_auto: false
                enabled: !section.vector_mode
                link: section.main_window
                link_property: "corners"
                value_text: section.whole(value) + "%"
                onEdited: section.changed()
            }
            SliderRow {
                objectName: "simplify_row"
                label: "Simplify"
                minimum: 0.2; maximum: 2.5
                enabled: !section.vector_mode
                link: section.main_window
                link_property: "simplify"; auto_link_property: "simplify_auto"
                value_text: section.auto_prefix(automatic) + section.hundredths(value) + " px"
                onEdited: section.changed()
            }
            Item {
                Layout.minimumHeight: 2; Layout.maximumHeight: 2; Layout.preferredHeight: 2
                Layout.fillWidth: true
            }
            Text {
                text: "Output"
                font.family: Theme.ui_font
                font.pixelSize: 12
                font.weight: 600
                color: Theme.text_secondary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            ShapeModeChoice {
                objectName: "output_choice"
                main_window: section.main_window
                Layout.fillWidth: true
                Layout.preferredHeight: 34
                opacity: section.vector_mode ? 0.5 : 1
            }
            Loader {
                active: section.vector_mode && !section.edit_as_vector
                visible: active
                Layout.fillWidth: true
                sourceComponent: VectorArtworkNote {}
            }
            Loader {
                active: section.linked && !section.vector_mode
                visible: active
                Layout.fillWidth: true
                sourceComponent: ShapeModeHint { main_window: section.main_window }
            }
            Loader {
                active: section.linked && !section.vector_mode
                visible: active
                Layout.fillWidth: true
                sourceComponent: EditAsVectorSection { main_window: section.main_window }
            }
            Loader {
                active: section.linked && !section.vector_mode
                visible: active
                Layout.fillWidth: true
                sourceComponent: EditAsVectorHint { main_window: section.main_window }
            }
            Loader {
                active: section.edit_as_vector
                visible: active
                Layout.fillWidth: true
                sourceComponent: VectorEditingBanner { main_window: section.main_window }
            }
        }
    }
}
