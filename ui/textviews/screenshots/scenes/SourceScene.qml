import QtQuick
import Kestraline.Common
import Kestraline.TextViews

// The SVG source view in a centre row's cell; the scene stands in for the main
// window and carries the values each state sets.
Rectangle {
    id: scene
    width: 560
    height: 340
    color: Theme.background
    property bool result_ready: false
    property string output_svg_text: ""
    property string result_stats_5: "\u2014"

    SvgSourceView {
        x: 18
        y: 12
        width: parent.width - 36
        height: parent.height - 24
        main_window: scene
    }
}
