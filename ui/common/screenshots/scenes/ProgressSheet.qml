import QtQuick
import Kestraline.Common

// The bar at its clock time, over a wide and a narrow track.
Column {
    spacing: 12
    IndeterminateProgressBar { width: 300 }
    IndeterminateProgressBar { width: 120 }
}
