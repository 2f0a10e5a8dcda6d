import QtQuick
import Kestraline.Common

// The sidebar note under the line editor: the window's summary of hand edits to
// the cut lines, shown as it is. The host keeps it while the summary is not empty.
HintText {
    property QtObject main_window: null

    width: 291
    text: main_window ? main_window.cut_edits_text : ""
}
