import QtQuick

// The VECTOR pane's empty state: where the traced result will appear.
PreviewPlaceholder {
    glyph: "\ue945"
    caption: "Your vector result appears here"
    hint: "Rendered live as true vector graphics — zoom without pixelation"
}
