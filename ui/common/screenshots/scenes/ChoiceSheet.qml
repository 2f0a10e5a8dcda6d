import QtQuick
import Kestraline.Common

Column {
    spacing: 14
    property int cut_mode: 0
    SegmentedChoice {
        objectName: "cut_around"
        track_width: 328
        options: ["Each shape", "Outer outline"]
        current_index: parent.cut_mode
    }
    SegmentedChoice {
        objectName: "eps_reader"
        options: ["Ghostscript", "Native EPS"]
        current_index: 1
    }
    SegmentedChoice {
        objectName: "three"
        track_width: 291
        options: ["None", "Standard", "Perforated"]
        current_index: 0
    }
    SegmentedChoice {
        objectName: "cut_style"
        track_width: 291
        options: ["None", "Standard", "Perforated"]
        current_index: 1
        enabled: false
    }
}
