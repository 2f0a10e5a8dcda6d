import QtQuick
import Kestraline.Common

// The bleed amount: the caption with the current width, the 0 to 5 mm slider and
// its help text, 8 px apart. The slider is linked two-way to the Wizard view's
// `cut_bleed_mm` and is locked while the program is busy; the step raises the
// settings callback after each change the user makes.
OptionColumn {
    id: row
    objectName: "bleed_setting"

    // The Prepare step that places the row.
    property Item prepare: null

    spacing: 8

    Text {
        objectName: "bleed_caption"
        text: "Extra colour beyond the cut   " + MmText.length(row.prepare ? row.prepare.cut_bleed_mm : 0)
        wrapMode: Text.WordWrap
        font.family: Theme.ui_font
        font.pointSize: Theme.points(Theme.ui_font_size)
        font.weight: 600
        color: Theme.text
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    SettingSlider {
        objectName: "bleed_slider"
        OptionRow.minimum_floor: 20
        from: 0
        to: 5
        link: row.prepare ? row.prepare.wizard : null
        link_property: "cut_bleed_mm"
        enabled: row.prepare !== null && !row.prepare.controls_locked
        onUser_changed: if (row.prepare) row.prepare.cut_settings_changed()
    }
    HintText {
        objectName: "bleed_help"
        text: "Bleed helps avoid thin white edges when cutting. Start with 1\u20132 mm if needed."
    }
}
