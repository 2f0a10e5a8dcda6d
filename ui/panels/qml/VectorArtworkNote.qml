import QtQuick
import Kestraline.Common

// In the tracing explanation's place while the document is vector artwork opened
// from a file: nothing is traced.
HintText {
    width: 291
    color: Theme.accent
    text: "Vector artwork is used exactly as it is in the file — nothing is traced. Remove background and the cut line below work on its shapes, and exports keep the original artwork."
}
