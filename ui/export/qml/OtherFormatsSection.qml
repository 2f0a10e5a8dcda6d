import QtQuick
import Kestraline.Common

// The other formats of the Export step: Save EPS…, the SVG button (an outline for
// a "Cut Only" job, editable artwork otherwise) and the warning that SVG carries
// no production spot inks. Both buttons follow the panel's export rule.
Column {
    id: section
    objectName: "OtherFormatsSectionColumn"

    property Item owner: null

    readonly property real panel_width: owner ? owner.panel_width : 328
    readonly property bool export_enabled: !!owner && owner.export_enabled
    // Without the panel the outline wording stands, as for "Cut Only".
    readonly property string svg_button_text: !owner || owner.cut_only ? "Save outline as SVG\u2026"
                                                                       : "Save editable SVG\u2026"

    width: panel_width
    spacing: 10

    PanelButton {
        objectName: "save_eps_button"
        width: Math.max(section.panel_width, implicitWidth)
        height: 32
        label: "Save EPS\u2026"
        enabled: section.export_enabled
        onClicked: if (section.owner) section.owner.request_export(1)
    }
    PanelButton {
        objectName: "save_svg_button"
        width: Math.max(section.panel_width, implicitWidth)
        height: 32
        label: section.svg_button_text
        enabled: section.export_enabled
        onClicked: if (section.owner) section.owner.request_export(2)
    }
    HintText {
        objectName: "svg_warning"
        width: section.panel_width
        height: Math.ceil(implicitHeight)
        text: "SVG has no production spot inks. Use PDF or EPS for VersaWorks."
    }
}
