import QtQuick
import QtQuick.Layouts
import Kestraline.Common
import Kestraline.Wizard

// The canvas column of the Wizard page: caption and Fit button, the notice card,
// the canvas frame (image, touch area, placeholder, document chip) and the hint.
// Zoom and pan are the view's, linked both ways with the main window.
// The rows are 10 apart and placed by hand: the notice card's height follows the
// column's width, and a layout misses a constraint that changes while it hands
// out widths.
Item {
    id: column
    property Item wizard

    // The touch state of the last left-button press.
    property real press_x: 0
    property real press_y: 0
    property real press_pan_x: 0
    property real press_pan_y: 0
    property bool press_control: false
    property bool press_shift: false

    // The column's height without the canvas frame, which may shrink to nothing,
    // and its narrowest width (the Fit button's).
    readonly property real fixed_height: header.height + 10
                                         + (notice_loader.item ? notice_loader.height + 10 : 0)
                                         + 10 + hint.implicitHeight
    readonly property real minimum_width: Math.max(32, fit.row_preferred_width)

    RowLayout {
        id: header
        x: 0
        y: 0
        width: column.width
        height: Math.max(32, fit.height)
        spacing: 0
        Text {
            objectName: "canvas_caption"
            Layout.fillWidth: true
            text: WizardRules.caption(column.wizard.wizard_step, column.wizard.smart_select_active)
            maximumLineCount: 1
            verticalAlignment: Text.AlignVCenter
            font.family: Theme.ui_font
            font.pointSize: Theme.points(11)
            font.weight: 700
            color: Theme.text_muted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        PushButton {
            id: fit
            objectName: "fit_button"
            label: "Fit"
            icon: "\ue9a6"
            icon_accessible: true
            button_height: 32
            Layout.preferredWidth: Math.max(32, row_preferred_width)
            onClicked: column.wizard.fit_clicked()
        }
    }

    Loader {
        id: notice_loader
        objectName: "WizardNoticeCard"
        active: column.wizard.document_notice !== ""
        visible: active
        x: 0
        y: header.height + 10
        width: column.width
        // Neither squeezed nor stretched: exactly its height for the column's width.
        height: item ? item.card_height : 0
        sourceComponent: WizardNoticeCard {
            text: column.wizard.document_notice
            onDismissed: column.wizard.document_notice = ""
        }
    }

    Rectangle {
        id: frame
        objectName: "canvas_frame"
        x: 0
        y: notice_loader.active ? notice_loader.y + notice_loader.height + 10 : header.height + 10
        width: column.width
        height: Math.max(0, column.height - y - 10 - hint.height)
        radius: 12
        border.width: 1
        border.color: column.wizard.drop_hover ? Theme.accent : Theme.border
        color: Theme.canvas
        clip: true

        Item {
            id: clip_region
            anchors.fill: parent
            anchors.margins: 1
            clip: true

            Loader {
                objectName: "WizardSpacer"
                active: column.wizard.canvas_image_visible
                visible: active
                anchors.fill: parent
                sourceComponent: CanvasImage {
                    objectName: "canvas_image"
                    // A picture without a name of its own.
                    Accessible.role: Accessible.Graphic
                    zoom: column.wizard.view_zoom
                    pan_x: column.wizard.view_pan_x
                    pan_y: column.wizard.view_pan_y
                    revision: column.wizard.preview_key
                    // One function per source, so a change of source asks again.
                    renderer: column.wizard.render_from_preview
                              ? (request) => column.wizard.render_canvas(request)
                              : (request) => column.wizard.render_canvas(request)
                }
            }

            MouseArea {
                id: touch
                objectName: "canvas_touch"
                anchors.fill: parent
                enabled: column.wizard.canvas_image_visible
                acceptedButtons: Qt.LeftButton
                cursorShape: !column.wizard.canvas_image_visible ? Qt.ArrowCursor
                             : pressed ? Qt.ClosedHandCursor
                             : column.wizard.canvas_picking ? Qt.CrossCursor : Qt.OpenHandCursor
                onPressed: (mouse) => {
                    column.press_x = mouse.x
                    column.press_y = mouse.y
                    column.press_pan_x = column.wizard.view_pan_x
                    column.press_pan_y = column.wizard.view_pan_y
                    column.press_control = (mouse.modifiers & Qt.ControlModifier) !== 0
                    column.press_shift = (mouse.modifiers & Qt.ShiftModifier) !== 0
                }
                onPositionChanged: (mouse) => {
                    const pan = WizardRules.drag_pan(column.press_pan_x, column.press_pan_y,
                                                     column.press_x, column.press_y, mouse.x, mouse.y)
                    column.wizard.view_pan_x = pan.pan_x
                    column.wizard.view_pan_y = pan.pan_y
                }
                onReleased: (mouse) => {
                    if (!WizardRules.is_click(column.press_x, column.press_y, mouse.x, mouse.y))
                        return
                    const r = WizardRules.click_request(mouse.x, mouse.y, width, height,
                                                        column.wizard.scale_factor,
                                                        column.press_control, column.press_shift)
                    column.wizard.canvas_clicked(r.x, r.y, r.width, r.height, r.scale, r.control, r.shift)
                }
                onDoubleClicked: column.wizard.fit_view()
                onWheel: (wheel) => {
                    const next = WizardRules.wheel_zoom(column.wizard.view_zoom, column.wizard.view_pan_x,
                                                        column.wizard.view_pan_y, wheel.angleDelta.y,
                                                        wheel.x, wheel.y, width, height)
                    column.wizard.view_pan_x = next.pan_x
                    column.wizard.view_pan_y = next.pan_y
                    column.wizard.view_zoom = next.zoom
                    wheel.accepted = true
                }
            }

            Loader {
                objectName: "ArtworkPlaceholder"
                active: !column.wizard.document_loaded
                visible: active
                anchors.fill: parent
                sourceComponent: ArtworkPlaceholder {}
            }

            Loader {
                objectName: "WizardCanvasBadge"
                active: column.wizard.canvas_badge_source_text !== ""
                visible: active
                sourceComponent: CanvasDocumentLabel { text: column.wizard.canvas_badge_source_text }
            }
        }
    }

    HintText {
        id: hint
        objectName: "canvas_hint"
        x: 0
        y: column.height - height
        width: column.width
        text: WizardRules.hint(column.wizard.wizard_step)
    }
}
