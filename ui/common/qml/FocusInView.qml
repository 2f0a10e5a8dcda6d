import QtQuick

// Keeps the control that takes the keyboard focus by Tab or Shift+Tab in sight in a
// scrolled column or row: `flickable` is scrolled so that the whole control shows,
// `margin` in from the view's ends. A control focused by the pointer is left where it is, so a
// press is not moved away from under the pointer before its release.
QtObject {
    id: follower

    property Flickable flickable: null
    property real margin: 8

    function show(item) {
        const f = follower.flickable
        if (!f || !item)
            return
        const reason = item.focusReason
        if (reason !== undefined && reason !== Qt.TabFocusReason && reason !== Qt.BacktabFocusReason)
            return
        let inside = item
        while (inside && inside !== f.contentItem)
            inside = inside.parent
        if (!inside)
            return
        const box = item.mapToItem(f.contentItem, 0, 0, item.width, item.height)
        if (f.contentWidth > f.width) {
            let across = f.contentX
            if (box.x + box.width > across + f.width - margin)
                across = box.x + box.width - f.width + margin
            if (box.x < across + margin)
                across = box.x - margin
            across = Math.max(0, Math.min(across, f.contentWidth - f.width))
            if (Math.abs(across - f.contentX) > 0.5)
                f.contentX = across
        }
        if (f.contentHeight <= f.height)
            return
        let wanted = f.contentY
        if (box.y + box.height > wanted + f.height - margin)
            wanted = box.y + box.height - f.height + margin
        if (box.y < wanted + margin)
            wanted = box.y - margin
        wanted = Math.max(0, Math.min(wanted, f.contentHeight - f.height))
        if (Math.abs(wanted - f.contentY) > 0.5)
            f.contentY = wanted
    }

    property Connections watch: Connections {
        target: follower.flickable ? follower.flickable.Window.window : null
        ignoreUnknownSignals: true
        function onActiveFocusItemChanged() {
            if (follower.flickable)
                follower.show(follower.flickable.Window.activeFocusItem)
        }
    }
}
