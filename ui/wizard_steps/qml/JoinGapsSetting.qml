import QtQuick
import Kestraline.Common

// The join distance of the outline around the whole design: the caption with the
// distance over a 0 to 20 mm slider, 6 px apart. The slider is linked two-way to
// the Wizard view's `cut_join_mm` and stays usable while the program is busy.
OptionColumn {
    id: row
    objectName: "join_gaps_setting"

    property Item prepare: null

    spacing: 6

    HintText {
        objectName: "join_caption"
        text: "Join gaps up to " + MmText.length(row.prepare ? row.prepare.cut_join_mm : 0)
    }
    SettingSlider {
        objectName: "join_slider"
        OptionRow.minimum_floor: 20
        from: 0
        to: 20
        link: row.prepare ? row.prepare.wizard : null
        link_property: "cut_join_mm"
        onUser_changed: if (row.prepare) row.prepare.cut_settings_changed()
    }
}
