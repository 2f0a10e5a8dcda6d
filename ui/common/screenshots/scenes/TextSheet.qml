import QtQuick
import Kestraline.Common

Column {
    spacing: 10
    width: 328
    SectionHeading { text: "SAMPLE JOBS (OPTIONAL)" }
    HintText { width: 328; text: "Click a shape in the preview to remove or restore it. A long note wraps between words at the panel's note width and grows in height." }
    CaptionPill { text: "ORIGINAL" }
    // A ready-made widget beside our own parts: both follow the theme.
    CheckRow { text: "Include interior holes"; checked: true; width: 291 }
    Row {
        spacing: 10
        Repeater {
            model: ["\ue706", "\ue708", "\ue70d", "\ue70e", "\ue70f", "\ue710", "\ue711", "\ue713", "\ue71f",
                    "\ue72b", "\ue72c", "\ue738", "\ue73e", "\ue749"]
            IconGlyph { required property string modelData; text: modelData; width: 16; height: 16 }
        }
    }
    Row {
        spacing: 10
        Repeater {
            model: ["\ue74e", "\ue783", "\ue7ba", "\ue838", "\ue895", "\ue898", "\ue8a3", "\ue8a7", "\ue8c6",
                    "\ue91b", "\ue945", "\ue9a6", "\uee71"]
            IconGlyph { required property string modelData; text: modelData; width: 16; height: 16 }
        }
    }
}
