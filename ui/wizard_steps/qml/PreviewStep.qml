import QtQuick
import Kestraline.Common
import Kestraline.Wizard

// The Wizard's Preview step: under "PREVIEW LAYERS" one switch per production
// layer the prepared job has, then the note on what hiding a layer means. A switch
// writes the view's layer flag (and so the main window's) and then asks for the
// Wizard preview to be rebuilt; the step itself writes nothing else.
Item {
    id: step
    objectName: "PreviewStepPanel"

    property QtObject wizard: null
    readonly property bool linked: wizard !== null

    readonly property real column_width: linked ? wizard.panel_width : 340
    readonly property real content_width: column_width - 12
    readonly property int wizard_job_type: linked ? wizard.wizard_job_type : -1
    readonly property bool has_cut_lines: linked && wizard.job_has_cut_line
    readonly property bool has_white_ink: linked && wizard.job_has_white_ink
    readonly property bool has_gloss: linked && wizard.job_has_gloss
    readonly property bool has_bleed: linked && wizard.job_has_bleed
    readonly property bool printing: wizard_job_type !== 0

    readonly property string note_text: {
        if (wizard_job_type === 0)
            return "Inspect the cut line. Hiding it here does not remove it from your saved file."
        if (has_white_ink || has_gloss || has_bleed)
            return "The tints only identify production layers; they are not extra printed colours. "
                   + "Hidden layers are still saved."
        return "Hidden layers are still saved in your file."
    }

    // The five layers in list order: label, swatch, the view's flag, the condition.
    readonly property var layers: [
        { name: "PreviewLayerArtwork", text: "Printed artwork", swatch: Theme.text,
          flag: "preview_show_artwork", present: printing },
        { name: "PreviewLayerCut", text: "Cut line \u00b7 magenta", swatch: "#ffec008c",
          flag: "preview_show_cut_line", present: has_cut_lines },
        { name: "PreviewLayerWhite", text: "White ink \u00b7 blue tint", swatch: "#ff6fb6ff",
          flag: "preview_show_white_ink", present: has_white_ink && printing },
        { name: "PreviewLayerGloss", text: "Gloss \u00b7 cyan tint", swatch: "#ff3cc8ff",
          flag: "preview_show_gloss", present: has_gloss && printing },
        { name: "PreviewLayerBleed", text: "Bleed area \u00b7 amber", swatch: "#fff3b65c",
          flag: "preview_show_bleed", present: has_bleed && printing }
    ]

    // The preview is rebuilt with the flags as they now stand.
    signal preview_layer_toggled()
    onPreview_layer_toggled: if (linked) wizard.step_changed()

    width: content_width
    implicitWidth: content_width
    implicitHeight: column.preferred_height

    OptionColumn {
        id: column
        objectName: "preview_column"
        width: step.content_width
        height: Math.max(step.height, column.preferred_height)
        spacing: 8

        SectionHeading {
            objectName: "preview_heading"
            text: "PREVIEW LAYERS"
            maximumLineCount: 1
            font.pointSize: Theme.points(11)
            font.letterSpacing: 1
        }

        // Its rows become the column's children; the repeater itself takes no place.
        Repeater {
            visible: false
            model: step.layers
            Loader {
                required property var modelData
                objectName: modelData.name
                active: modelData.present
                visible: active
                OptionRow.fixed_height: 38
                sourceComponent: PreviewLayerSwitch {
                    text: modelData.text
                    swatch_color: modelData.swatch
                    // Follows the flag also after a toggle wrote `checked` itself.
                    Binding on checked { value: step.linked && step.wizard[modelData.flag] === true }
                    onToggled: {
                        PropertyLink.write(step.wizard, modelData.flag, checked)
                        step.preview_layer_toggled()
                    }
                }
            }
        }

        HintText {
            objectName: "preview_note"
            text: step.note_text
            color: Theme.text_secondary
        }
    }
}
