import QtQuick
import QtQuick.Layouts
import Kestraline.Common

// The developer tools' choice of the EPS reader: the Ghostscript program or the
// built-in interpreter. It shows `native_eps` and reports every pick, also of the
// reader already chosen; the handler stores the setting.
Item {
    id: slot

    property QtObject main_window

    objectName: "EpsReaderChoice"
    implicitWidth: 210
    implicitHeight: 58

    SegmentedChoice {
        id: choice
        objectName: "eps_reader_choice"
        y: 12
        width: 210
        height: 34
        track_width: 210
        options: ["Ghostscript", "Native EPS"]
        Binding on current_index {
            value: slot.main_window && slot.main_window.native_eps ? 1 : 0
        }
        onOption_chosen: (index) => {
            if (slot.main_window)
                slot.main_window.invoke_on_eps_reader_chosen(index === 1)
        }
    }
}
