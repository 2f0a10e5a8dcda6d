import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestraline.Common
import Kestraline.SmartNest

// The scrolling part of the settings column: the job (queue actions, notices,
// sample jobs, the design cards and the summary), the roll media and the rotation
// and search options. Every value is the panel's; every change leaves through the
// panel's signals after the value has been written.
ColumnLayout {
    id: list

    property var panel: null
    readonly property bool optimising: panel ? panel.nest_optimising === true : false
    readonly property real row_width: panel ? panel.sidebar_width - 32 : 268
    readonly property alias queue_repeater: cards

    spacing: 12

    component FieldLabel: NestText {
        Layout.preferredWidth: list.row_width
        color: Theme.text_secondary
        maximumLineCount: 1
    }
    component Field: TextField {
        Accessible.role: Accessible.EditableText
        Layout.preferredWidth: Math.max(list.row_width, implicitWidth)
        Layout.minimumHeight: Math.max(32, implicitHeight)
        font.family: Theme.ui_font
        enabled: !list.optimising
    }
    component Choice: ComboBox {
        Accessible.role: Accessible.ComboBox
        // Assistive tools hear the chosen entry and can open the list.
        property string kl_a11y: "combobox"
        property string kl_a11y_name: Accessible.name
        function kl_a11y_press() { if (enabled) popup.open() }
        Layout.preferredWidth: Math.max(list.row_width, implicitWidth, 160)
        Layout.minimumHeight: Math.max(32, implicitHeight)
        font.family: Theme.ui_font
        enabled: !list.optimising
    }

    NestText {
        objectName: "YourJobTitle"
        Layout.preferredWidth: list.row_width
        text: "Your job"
        pixel_size: 20
        font.weight: 700
    }
    HintText {
        objectName: "JobHint"
        Layout.preferredWidth: list.row_width
        text: "Prepare each design in the Wizard, then add it to this queue with its quantity."
    }
    Loader {
        objectName: "AddToQueueButton"
        active: list.panel !== null && list.panel.nest_editing_design_name === ""
        visible: active
        Layout.preferredHeight: 32
        Layout.preferredWidth: item ? Math.max(list.row_width, item.implicitWidth) : 0
        sourceComponent: QueueActionButton {
            panel: list.panel
            variant: "neutral"
            label: "Add current design to production queue"
            onClicked: list.panel.nest_queue_add()
        }
    }
    Loader {
        objectName: "QueueEditNotice"
        active: list.panel !== null && list.panel.nest_editing_design_name !== ""
        visible: active
        Layout.preferredWidth: list.row_width
        sourceComponent: HintText {
            width: list.row_width
            text: NestRules.edit_notice_text(list.panel.nest_editing_design_name)
        }
    }
    Loader {
        objectName: "UpdateQueuedDesignButton"
        active: list.panel !== null && list.panel.nest_editing_design_name !== ""
        visible: active
        Layout.preferredHeight: 32
        Layout.preferredWidth: item ? Math.max(list.row_width, item.implicitWidth) : 0
        sourceComponent: QueueActionButton {
            panel: list.panel
            variant: "primary"
            label: "Update design in production queue"
            onClicked: list.panel.nest_queue_add()
        }
    }
    Loader {
        objectName: "AddAsNewDesignButton"
        active: list.panel !== null && list.panel.nest_editing_design_name !== ""
        visible: active
        Layout.preferredHeight: 32
        Layout.preferredWidth: item ? Math.max(list.row_width, item.implicitWidth) : 0
        sourceComponent: QueueActionButton {
            panel: list.panel
            variant: "neutral"
            label: "Add as a new design instead"
            onClicked: list.panel.nest_queue_change()
        }
    }
    Loader {
        objectName: "StopEditingButton"
        active: list.panel !== null && list.panel.nest_editing_design_name !== ""
        visible: active
        Layout.preferredHeight: 32
        Layout.preferredWidth: item ? Math.max(list.row_width, item.implicitWidth) : 0
        sourceComponent: QueueActionButton {
            panel: list.panel
            variant: "neutral"
            label: "Stop editing (keep queued version)"
            onClicked: list.panel.nest_queue_refresh()
        }
    }
    Loader {
        objectName: "QueueMessageNotice"
        active: list.panel !== null && list.panel.nest_queue_message !== ""
        visible: active
        Layout.preferredWidth: list.row_width
        sourceComponent: NestText {
            width: list.row_width
            text: list.panel.nest_queue_message
            wrapMode: Text.WordWrap
        }
    }
    Loader {
        objectName: "SampleJobsSection"
        active: list.panel !== null && list.panel.nest_samples_enabled
        visible: active
        sourceComponent: SectionHeading { text: "SAMPLE JOBS (OPTIONAL)" }
    }
    Loader {
        objectName: "SampleJobPicker"
        active: list.panel !== null && list.panel.nest_samples_enabled
        visible: active
        Layout.preferredWidth: Math.max(list.row_width, item ? item.implicitWidth : 0, 160)
        Layout.preferredHeight: item ? Math.max(32, item.implicitHeight) : 0
        sourceComponent: ComboBox {
            objectName: "sample_job_picker"
            Accessible.role: Accessible.ComboBox
            // Assistive tools hear the chosen entry and can open the list.
            property string kl_a11y: "combobox"
            property string kl_a11y_name: Accessible.name
            function kl_a11y_press() { if (enabled) popup.open() }
            width: Math.max(list.row_width, implicitWidth, 160)
            font.family: Theme.ui_font
            enabled: !list.optimising
            model: ["Mixed production \u00b7 36 copies", "Circles \u00b7 60 copies",
                "Mixed production \u00b7 150 copies", "Interlocking Ls \u00b7 75 mm media",
                "Free-angle sticker \u00b7 300 mm media", "Supplied diamonds + Ls"]
            currentIndex: list.panel.nest_sample_job
            onActivated: (index) => { list.panel.nest_sample_job = index }
            Accessible.name: "Sample job"
        }
    }
    Loader {
        objectName: "LoadSampleJobButton"
        active: list.panel !== null && list.panel.nest_samples_enabled
        visible: active
        Layout.preferredHeight: 32
        Layout.preferredWidth: item ? Math.max(list.row_width, item.implicitWidth) : 0
        sourceComponent: QueueActionButton {
            panel: list.panel
            variant: "neutral"
            label: "Load sample job (replaces queue)"
            onClicked: list.panel.load_nest_samples()
        }
    }
    RowLayout {
        objectName: "DesignsHeadingRow"
        Layout.preferredWidth: list.row_width
        Layout.minimumHeight: 30
        spacing: 6
        SectionHeading {
            objectName: "DesignsHeading"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            text: "DESIGNS IN YOUR JOB"
            elide: Text.ElideRight
        }
        PushButton {
            objectName: "AddDesignButton"
            Layout.alignment: Qt.AlignTop
            button_height: 30
            variant: "neutral"
            icon: "\ue710"
            label: "Add design"
            enabled: !list.optimising
            onClicked: list.panel.nest_new_job()
        }
    }
    Loader {
        objectName: "EmptyQueueNotice"
        active: cards.count === 0
        visible: active
        Layout.preferredWidth: list.row_width
        sourceComponent: HintText {
            width: list.row_width
            text: "No designs yet. Prepare one in the Wizard and choose Add to production queue, or use Add design."
        }
    }
    // Every copy count the user sets comes back as a new queue model. The cards are
    // made per row count and read their row from whichever model is current, so they
    // are updated in place: a card made anew would take the keyboard from a spin box
    // being typed into, and a count typed as "25" would stop at 2.
    readonly property var queue_model: panel ? panel.nest_queue_model : null
    function queue_value(row, role) {
        const m = list.queue_model
        if (!m || row >= m.count)
            return undefined
        if (typeof m.value === "function")
            return m.value(row, role)
        const record = m.get(row)
        return record ? record[role] : undefined
    }
    Repeater {
        id: cards
        model: list.queue_model ? list.queue_model.count : 0
        delegate: DesignCard {
            required property int index
            readonly property var row_name_value: list.queue_value(index, "name")
            readonly property var row_copies_value: list.queue_value(index, "copies")
            objectName: "DesignCopiesRow"
            Layout.preferredWidth: list.row_width
            Layout.preferredHeight: implicitHeight
            panel: list.panel
            row_index: index
            row_name: row_name_value !== undefined ? row_name_value : ""
            row_copies: row_copies_value !== undefined ? row_copies_value : 1
            row_editable: list.queue_value(index, "editable") === true
            row_editing: list.queue_value(index, "editing") === true
        }
    }
    Loader {
        objectName: "QueueSummaryLine"
        active: list.panel !== null && list.panel.nest_queue_summary !== ""
        visible: active
        Layout.preferredWidth: list.row_width
        sourceComponent: NestText {
            width: list.row_width
            text: list.panel.nest_queue_summary
            pixel_size: 11
            color: Theme.text_secondary
            wrapMode: Text.WordWrap
        }
    }

    SectionHeading { objectName: "MediaHeading"; text: "MEDIA" }
    Choice {
        objectName: "UnitsComboBox"
        model: ["Millimetres (mm)", "Inches (in)"]
        currentIndex: list.panel ? list.panel.nest_units : 0
        onActivated: (index) => {
            list.panel.nest_units = index
            list.panel.nest_media_changed(0)
        }
    }
    Choice {
        objectName: "MediaPresetComboBox"
        model: ["20-inch class \u00b7 500 mm / 19.685 in", "30-inch class \u00b7 762 mm / 30 in",
            "54-inch class \u00b7 1370 mm / 53.937 in", "64-inch class \u00b7 1625 mm / 63.976 in", "Custom"]
        currentIndex: list.panel ? list.panel.nest_media_preset : 0
        onActivated: (index) => {
            list.panel.nest_media_preset = index
            list.panel.nest_media_changed(1)
        }
    }
    HintText {
        objectName: "MediaHint"
        Layout.preferredWidth: list.row_width
        text: "Nominal media widths. Set margins for your printer's printable area."
    }
    FieldLabel {
        objectName: "NominalWidthLabel"
        text: NestRules.width_label(list.panel ? list.panel.nest_units : 0)
    }
    Field {
        objectName: "NominalWidthField"
        Accessible.name: NestRules.width_label(list.panel ? list.panel.nest_units : 0)
        enabled: !list.optimising && list.panel !== null && list.panel.nest_media_preset === 4
        text: list.panel ? list.panel.nest_width_text : ""
        onTextEdited: {
            list.panel.nest_width_text = text
            list.panel.nest_media_changed(3)
        }
        onAccepted: list.panel.nest_media_changed(2)
    }
    RowLayout {
        objectName: "MarginsRow"
        Layout.preferredWidth: list.row_width
        spacing: 0
        ColumnLayout {
            spacing: 0
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            NestText {
                objectName: "LeftMarginLabel"
                Layout.fillWidth: true
                text: "Left margin"
                color: Theme.text_secondary
            }
            TextField {
                objectName: "LeftMarginField"
                Accessible.name: "Left margin"
                Accessible.role: Accessible.EditableText
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Layout.minimumHeight: Math.max(32, implicitHeight)
                font.family: Theme.ui_font
                enabled: !list.optimising
                text: list.panel ? list.panel.nest_left_margin_text : ""
                onTextEdited: {
                    list.panel.nest_left_margin_text = text
                    list.panel.nest_media_changed(3)
                }
                onAccepted: list.panel.nest_media_changed(2)
            }
        }
        ColumnLayout {
            spacing: 0
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            NestText {
                objectName: "RightMarginLabel"
                Layout.fillWidth: true
                text: "Right margin"
                color: Theme.text_secondary
            }
            TextField {
                objectName: "RightMarginField"
                Accessible.name: "Right margin"
                Accessible.role: Accessible.EditableText
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Layout.minimumHeight: Math.max(32, implicitHeight)
                font.family: Theme.ui_font
                enabled: !list.optimising
                text: list.panel ? list.panel.nest_right_margin_text : ""
                onTextEdited: {
                    list.panel.nest_right_margin_text = text
                    list.panel.nest_media_changed(3)
                }
                onAccepted: list.panel.nest_media_changed(2)
            }
        }
    }
    NestText {
        objectName: "UsableWidthText"
        Layout.preferredWidth: list.row_width
        text: list.panel ? list.panel.nest_usable_width_text : ""
        color: Theme.accent
        wrapMode: Text.WordWrap
    }
    FieldLabel { objectName: "EndMarginLabel"; text: "Leading / trailing margin" }
    Field {
        objectName: "EndMarginField"
        Accessible.name: "Leading / trailing margin"
        text: list.panel ? list.panel.nest_end_margin_text : ""
        onTextEdited: {
            list.panel.nest_end_margin_text = text
            list.panel.nest_media_changed(3)
        }
        onAccepted: list.panel.nest_media_changed(2)
    }
    FieldLabel { objectName: "SpacingLabel"; text: "Minimum production spacing" }
    Field {
        objectName: "SpacingField"
        Accessible.name: "Minimum production spacing"
        text: list.panel ? list.panel.nest_spacing_text : ""
        onTextEdited: {
            list.panel.nest_spacing_text = text
            list.panel.nest_media_changed(3)
        }
        onAccepted: list.panel.nest_media_changed(2)
    }
    CheckBox {
        objectName: "QuarterTurnsCheckBox"
        Accessible.role: Accessible.CheckBox
        Accessible.name: text
        Layout.preferredWidth: list.row_width
        Layout.minimumHeight: Math.max(18, implicitHeight)
        text: "Allow quarter turns"
        font.family: Theme.ui_font
        enabled: !list.optimising
        checked: list.panel ? list.panel.nest_quarter_turns : false
        onToggled: {
            list.panel.nest_quarter_turns = checked
            list.panel.nest_media_changed(3)
        }
    }
    CheckBox {
        objectName: "FreeAnglesCheckBox"
        Accessible.role: Accessible.CheckBox
        Accessible.name: text
        Layout.preferredWidth: list.row_width
        Layout.minimumHeight: Math.max(18, implicitHeight)
        text: "Explore free angles \u00b7 experimental"
        font.family: Theme.ui_font
        enabled: !list.optimising && list.panel !== null && list.panel.nest_quarter_turns
        checked: list.panel ? list.panel.nest_free_angles : false
        onToggled: {
            list.panel.nest_free_angles = checked
            list.panel.nest_media_changed(3)
        }
    }
    Choice {
        objectName: "SearchDepthComboBox"
        model: ["Quick search", "Balanced search", "Deep search"]
        currentIndex: list.panel ? list.panel.nest_search_budget : 0
        onActivated: (index) => { list.panel.nest_search_budget = index }
    }
    HintText {
        objectName: "OptimiseAgainNote"
        Layout.preferredWidth: list.row_width
        text: "Export and Send use the layout as optimised: after changing these settings, optimise again. Up to 150 copies."
    }
}
