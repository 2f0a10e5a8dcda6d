import QtQuick

// One cell of the sidebar column: 18 px in, 319 px wide, at the top and height that
// the column's solve gives it. It holds the section given to the view, or nothing.
Loader {
    id: cell

    property Component content: null
    property var span: null

    x: 18
    y: span ? span.position : 0
    width: 319
    height: span ? span.length : 0
    active: content !== null
    visible: active
    sourceComponent: content
}
