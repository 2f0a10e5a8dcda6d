import QtQuick
import Kestraline.Common

// The scene rebuild's note on how the background shape was or was not found,
// verbatim. The host keeps it while "Remove background" is on and the note is not empty.
HintText {
    property QtObject main_window: null

    width: 291
    text: main_window ? main_window.bg_notice_text : ""
}
