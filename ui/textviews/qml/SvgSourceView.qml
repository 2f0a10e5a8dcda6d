import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestraline.Common
import Kestraline.TextViews

// The panel that shows the SVG text of the current vector result: a rounded frame
// with the header ("SVG source" and the size), and below it a scroll view with the
// text in the monospace font, or "No traced SVG yet." while there is no result.
// Display only: it reads the main window and moves nothing but its own scroll.
//
// The text is plain Text (no focus, selection or input), laid out in runs of
// lines of which only those in sight exist (bench/source_view_bench.cpp).
Rectangle {
    id: view
    objectName: "SvgSourceView"

    property QtObject main_window: null

    readonly property bool ready: main_window ? main_window.result_ready : false
    readonly property string shown_text: ready ? (main_window ? main_window.output_svg_text : "")
                                               : "No traced SVG yet."
    readonly property string size_text: main_window ? main_window.result_stats_5 : ""
    readonly property var runs: TextChunks.runs(shown_text, 200)
    // A new text replaces the old one in place: the scroll position stays (a
    // list that is handed a new model would start again at the top).
    onRunsChanged: {
        const kept = flick.contentY
        flick.model = runs
        flick.forceLayout()
        flick.contentY = Math.max(0, Math.min(kept, flick.contentHeight - flick.height))
    }
    Component.onCompleted: flick.model = runs

    // The constraints the Advanced view's centre row reads.
    readonly property real header_minimum_width: Math.ceil(title.implicitWidth)
                                                 + Math.ceil(size.implicitWidth) + 32
    Layout.minimumWidth: Math.max(50, header_minimum_width)
    Layout.preferredWidth: Math.max(50, header_minimum_width)
    Layout.minimumHeight: 96
    Layout.preferredHeight: 96
    Layout.fillWidth: true
    Layout.fillHeight: true

    radius: 12
    border.width: 1
    border.color: Theme.border
    color: Theme.canvas

    Item {
        id: clip_area
        objectName: "source_clip"
        anchors.fill: parent
        clip: true

        Item {
            objectName: "source_header"
            x: 0
            y: 0
            width: view.width
            height: 46

            Text {
                id: title
                objectName: "source_title"
                x: 16
                y: 0
                width: Math.max(0, view.width - 32 - size.width)
                height: 46
                text: "SVG source"
                maximumLineCount: 1
                verticalAlignment: Text.AlignVCenter
                font.family: Theme.ui_font
                font.pointSize: Theme.points(12)
                font.weight: 600
                color: Theme.text_secondary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                id: size
                objectName: "source_size"
                x: view.width - 16 - width
                y: 0
                width: Math.ceil(implicitWidth)
                height: 46
                text: view.size_text
                maximumLineCount: 1
                verticalAlignment: Text.AlignVCenter
                font.family: Theme.ui_font
                font.pointSize: Theme.points(11.5)
                color: Theme.text_muted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Rectangle {
                objectName: "source_separator"
                x: 0
                y: 45
                width: view.width
                height: 1
                color: view.border.color
            }
        }

        ScrollView {
            id: scroll
            objectName: "source_scroll"
            x: 0
            y: 46
            width: Math.max(view.width, 50)
            height: Math.max(50, view.height - 46)

            // The text in runs of 200 lines, one delegate each: only the runs in
            // sight (and a screen's worth around them) are laid out, so a
            // 20,000-path design shows at once. The first run carries the 16 px
            // above the text and the last the 16 px below it.
            ListView {
                id: flick
                objectName: "source_flick"
                contentWidth: scroll.width
                flickableDirection: Flickable.VerticalFlick
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                cacheBuffer: 800
                // Assistive technology reads the whole text as one.
                Accessible.role: Accessible.StaticText
                Accessible.name: view.shown_text

                delegate: Item {
                    id: run
                    required property string modelData
                    required property int index
                    readonly property real top_pad: index === 0 ? 16 : 0
                    objectName: "source_run"
                    width: flick.contentWidth
                    height: top_pad + run_text.height + (index === flick.count - 1 ? 16 : 0)

                    Text {
                        id: run_text
                        objectName: "source_run_text"
                        x: 16
                        y: run.top_pad
                        width: flick.contentWidth - 32
                        height: Math.ceil(implicitHeight)
                        text: run.modelData
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font.family: Theme.mono_font
                        font.pointSize: Theme.points(11.5)
                        color: view.ready ? Theme.text_soft
                                          : Theme.text_muted
                        Accessible.ignored: true
                    }
                }
            }
        }
    }
}
