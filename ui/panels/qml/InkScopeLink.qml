import QtQuick
import Kestraline.Common
import Kestraline.Panels

// One special ink's wiring of an ExportScopeChoice to the window: which scope
// property the choice links, the count and picking state it shows, and what its
// three callbacks do. `ink` is 0 for the white underprint, 1 for the gloss overlay.
// At most one ink picks at a time: starting to pick for one takes picking over
// from the other.
QtObject {
    id: ink_link

    property QtObject main_window: null
    property int ink: 0

    // The value of `ink_pick_mode` while this ink picks.
    readonly property int pick_value: ink === 0 ? 1 : 2
    readonly property string scope_property: ink === 0 ? "ink_white_scope" : "ink_gloss_scope"
    readonly property int picked_count: !main_window ? 0
                                        : ink === 0 ? main_window.ink_white_picks : main_window.ink_gloss_picks
    readonly property bool picking: main_window ? main_window.ink_pick_mode === pick_value : false

    // After the choice has stored the scope: back on the whole artwork, this ink
    // stops picking (the other ink is left alone); the cut preview is refreshed.
    function scope_changed() {
        const w = main_window
        if (!w)
            return
        if (w[scope_property] === 0 && w.ink_pick_mode === pick_value)
            w.ink_pick_mode = 0
        w.invoke_on_refresh_cut_preview()
    }
    function toggle_picking() {
        const w = main_window
        if (!w)
            return
        w.ink_pick_mode = w.ink_pick_mode === pick_value ? 0 : pick_value
        w.invoke_on_refresh_cut_preview()
    }
    function clear_picks() {
        if (main_window)
            main_window.invoke_on_clear_ink_picks(ink)
    }
}
