import QtQuick
import Kestraline.Common

// Under "Use original pixels" while it is on.
HintText {
    width: 291
    text: "Prints the source image itself, clipped to the traced outline when the background is removed. Tracing still finds the outline and the cut; exports embed the full-resolution image."
}
