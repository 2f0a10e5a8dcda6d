import QtQuick
import Kestraline.Wizard

// The Wizard page at a usual window size, for the screenshots of each step.
WizardView {
    width: 1100
    height: 720
}
