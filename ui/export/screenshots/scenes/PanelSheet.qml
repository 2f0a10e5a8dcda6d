import QtQuick
import Kestraline.Common
import Kestraline.Export

// The Export step panel in the Wizard's 340 px column, on the page background. The
// sheet stands in for the Wizard view: it carries the view's names, and the state
// files set them.
Rectangle {
    id: wiz
    property real panel_width: 340
    property int wizard_job_type: 1
    property bool job_has_white_ink: false
    property bool job_ready_to_export: true
    property bool working: false
    property bool print_cut_dir_set: true
    property string print_cut_dir: "/home/shop/VersaWorks/Print & Cut"
    property bool other_formats_open: false
    property string wizard_job_summary: "79.4 × 52.9 mm · CutContour · 1 cut line · no bleed"
    property string last_saved_path: ""
    property string nest_queue_summary: ""
    property string nest_editing_design_name: ""
    signal export_chosen(int kind)
    signal send()
    signal add_to_nest_queue()
    signal refresh_nest_queue()
    signal open_smart_nest()

    width: 352
    height: panel.implicitHeight + 24
    color: Theme.background

    ExportSidePanel {
        id: panel
        x: 12
        y: 12
        wizard: wiz
    }
}
