import QtQuick
import Kestraline.Common

// The notes of the cut-line rows that say what will actually be cut, one family in
// the shared note style; `kind` picks the note:
//   "no_cut"          nothing is cut (and which of the file's own lines that leaves out)
//   "file_cut_lines"  the file's cut lines are cut as drawn
//   "spot_colour"     the spot colour of the new cut line
//   "follows"         what the new cut line follows
// The host decides when each exists; the texts follow the window as it changes.
HintText {
    id: hint

    property QtObject main_window: null
    property string kind: ""
    readonly property bool linked: main_window !== null && main_window !== undefined

    width: 291
    text: {
        switch (kind) {
        case "no_cut": {
            if (!linked)
                return ""
            const names = main_window.other_spot_names_text
            if (names === "")
                return "Nothing is cut, not even the file's own cut lines."
            if (main_window.file_cut_lines_found === true)
                return "Nothing is cut, not even the file's own cut lines.\nIts " + names + " lines aren't printed."
            return "Nothing is cut.\nThe file's " + names + " lines aren't printed."
        }
        case "file_cut_lines":
            return "The file's cut lines are cut exactly as drawn, each with its own spot colour (perforations stay perforations). Untick to make a new cut line around the artwork instead."
        case "spot_colour":
            return linked && main_window.cut_type === 1
                   ? "CutContour spot colour (magenta preview) \u2014 VersaWorks cuts through."
                   : "PerfCutContour spot colour (dashed orange preview) \u2014 a continuous path; VersaWorks and the cutter set the perforation."
        case "follows":
            // Without the window (while it goes away) the each-shape sentence.
            return linked && Math.abs(main_window.cut_mode) >= 0.000001
                   ? "One outline around the whole design: shapes closer than the join distance are bridged, groups further apart keep their own cut line. The artwork is unchanged; gaps inside stay unprinted."
                   : "A cut line around each separate shape."
        }
        return ""
    }
}
