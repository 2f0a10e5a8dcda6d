import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestraline.Common

// The log panel's text: the in-app log (or "No output yet.") in the monospace
// font inside a scroll view, at least 50 px wide. Freshly made it shows the top;
// from then on every change of the content's height scrolls to the end, so a new
// line that adds rows brings the newest line into sight.
Item {
    id: view
    objectName: "LogTextView"

    property QtObject main_window: null

    readonly property string log_text: main_window ? main_window.log_text : ""
    readonly property string shown_text: log_text !== "" ? log_text : "No output yet."
    // The content height the end follower saw last; -1 until it is installed.
    property real followed_height: -1

    Layout.minimumWidth: 50
    Layout.minimumHeight: 50
    Layout.preferredWidth: 0
    Layout.preferredHeight: 0
    Layout.fillWidth: true
    Layout.fillHeight: true

    // The follower starts after creation, once the layout has given the view its
    // width: the height of that moment is recorded without scrolling.
    function install_follower() { view.followed_height = flick.contentHeight }
    function follow() {
        if (view.followed_height < 0 || flick.contentHeight === view.followed_height)
            return
        view.followed_height = flick.contentHeight
        flick.contentY = Math.max(0, flick.contentHeight - flick.height)
    }
    Component.onCompleted: Qt.callLater(view.install_follower)

    ScrollView {
        id: scroll
        objectName: "log_scroll"
        x: 0
        y: 0
        width: Math.max(50, view.width)
        height: view.height

        Flickable {
            id: flick
            objectName: "log_flick"
            contentWidth: scroll.width
            contentHeight: log.height + 16
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            onContentHeightChanged: view.follow()

            Text {
                id: log
                objectName: "log_text"
                x: 18
                y: 4
                width: flick.contentWidth - 36
                height: Math.ceil(implicitHeight)
                text: view.shown_text
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.family: Theme.mono_font
                font.pointSize: Theme.points(11)
                color: Theme.text_tertiary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
