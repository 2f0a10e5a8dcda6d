import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestraline.Common
import Kestraline.Panels
import Kestraline.Preview
import Kestraline.TextViews
import Kestraline.Advanced

// The Advanced mode's view: the 356 px sidebar of settings on the left and the main
// area on the right (action bar, notice bar, centre row of panes or the SVG source,
// statistics line, diagnostics panel). It holds no document state: it reads the main
// window for which elements exist, links its choices and the sidebar's scroll
// position two ways (the window's value wins when the view is made), and places the
// components of other groups in its cells.
//
// The sidebar sections, the Retrace button, the zoom group, the output buttons, the
// notice bar and the statistics line are given to the view as components (the
// `*_section`, `retrace_button`, `zoom_group`, `output_buttons`, `notice_bar` and
// `stats_line` slots); an empty slot takes its cell's fixed size, or none.
Item {
    id: view

    property QtObject main_window
    // The main window's way of giving the keyboard focus back to its shortcuts.
    property var return_focus: null
    readonly property QtObject mw: main_window

    objectName: "AdvancedView"

    // -- The cells' contents, given by the groups that build them.
    property Component source_section: null
    property Component tracing_section: null
    property Component background_cut_section: null
    property Component inks_section: null
    property Component retrace_button: null
    property Component result_section: null
    property Component zoom_group: null
    property Component output_buttons: null
    property Component notice_bar: null
    property Component stats_line: null

    // Raised whenever the export format menu is to open (a change of the window's
    // export_menu_requests, or the "Export…" button); the export cell opens it.
    signal export_menu_requested()

    // -- The view's own choices, each linked two-way to the main window.
    property int output_style: 0
    property int cut_type: 0
    property int cut_corner: 0
    property int preview_mode: 0

    readonly property var shape_mode_options: ["Seamless", "Editable shapes", "None"]
    readonly property var cut_style_options: ["None", "Standard", "Perforated"]
    readonly property var preview_mode_options: ["Compare", "Original", "Vector", "Source"]
    readonly property var corner_shapes: [
        { label: "Round", path: "M 6 30 L 6 18 A 12 12 0 0 1 18 6 L 30 6" },
        { label: "Miter", path: "M 6 30 L 6 6 L 30 6" },
        { label: "Bevel", path: "M 6 30 L 6 14 L 14 6 L 30 6" }
    ]

    // -- Which elements exist. Every condition reads the window left to right and
    // stops at the first operand that decides it; without a window nothing exists.
    readonly property bool show_drop_zone: !!mw && !mw.document_open
    readonly property bool show_loaded_image_actions: !!mw && mw.document_open
    readonly property bool show_vector_reset_all: !!mw && !mw.vector_mode
    readonly property bool show_vector_artwork_note: !!mw && mw.vector_mode && !mw.edit_as_vector
    readonly property bool show_shape_mode_hint: !!mw && !mw.vector_mode
    readonly property bool show_edit_as_vector_section: !!mw && !mw.vector_mode
    readonly property bool show_edit_as_vector_hint: !!mw && !mw.vector_mode
    readonly property bool show_vector_editing_banner: !!mw && mw.edit_as_vector
    readonly property bool show_background_note: !!mw && mw.bg_remove && mw.bg_notice_text !== ""
    readonly property bool show_selection_panel: !!mw && mw.bg_remove && mw.has_picked_shape
    readonly property bool show_selection_reset: !!mw && mw.bg_remove && mw.bg_has_picks
    readonly property bool show_smart_select_entry: !!mw && !mw.vector_mode && !mw.smart_select_active
    readonly property bool show_selection_hint: !!mw && !mw.vector_mode && !mw.smart_select_active
                                                && mw.smart_select_subject_set
    readonly property bool show_smart_select_panel: !!mw && mw.smart_select_active
    readonly property bool show_use_original_pixels: !!mw && !mw.vector_mode
    readonly property bool show_original_pixels_hint: !!mw && !mw.vector_mode && mw.pixel_output
    readonly property bool show_no_cut_hint: !!mw && mw.cut_type === 0
                                             && (mw.file_cut_lines_found || mw.other_spot_names_text !== "")
    readonly property bool show_use_file_cut_lines: !!mw && mw.cut_type !== 0 && mw.file_cut_lines_found
    readonly property bool show_file_cut_lines_hint: !!mw && mw.cut_type !== 0 && !mw.own_cut_line_active
    readonly property bool show_cut_spot_colour_hint: new_cut_line
    readonly property bool show_cut_line_follows_label: new_cut_line
    readonly property bool show_cut_line_follows_choice: new_cut_line
    readonly property bool show_join_distance_row: new_cut_line && mw.cut_mode === 1
    readonly property bool show_cut_line_follows_hint: new_cut_line
    // An offset closer to 0 than a millionth of a millimetre counts as none.
    readonly property bool show_cut_line_reset: !!mw && Math.abs(mw.cut_offset_mm) >= 0.000001
    readonly property bool show_include_holes: new_cut_line
    // Trimming is offered while the artwork keeps its background (the view refresh's flag).
    readonly property bool show_trim_artwork: new_cut_line && mw.background_kept
    readonly property bool show_trim_artwork_note: new_cut_line && mw.background_kept
    readonly property bool show_bleed_option: new_cut_line
    readonly property bool show_bleed_help: new_cut_line
    readonly property bool show_cut_options_hint: !!mw && mw.cut_enabled && mw.cut_note_text !== ""
    readonly property bool show_cut_line_edit_bar: new_cut_line
    readonly property bool show_line_editor: new_cut_line && mw.cut_editing
    readonly property bool show_line_editor_hint: new_cut_line && mw.cut_edits_text !== ""
    readonly property bool show_white_ink_scope: !!mw && mw.ink_white && mw.ink_shapes_available
    readonly property bool show_gloss_scope: !!mw && mw.ink_gloss && mw.ink_shapes_available
    readonly property bool show_busy_indicator: !!mw && mw.busy
    readonly property bool show_palette_strip: !!mw && mw.palette.count > 0
    readonly property bool show_output_notice: !!mw && mw.document_notice !== ""
    readonly property bool show_original_pane: !!mw && (mw.preview_mode === 0 || mw.preview_mode === 1)
    readonly property bool show_vector_pane: !!mw && (mw.preview_mode === 0 || mw.preview_mode === 2)
    readonly property bool show_svg_source: !!mw && mw.preview_mode === 3
    readonly property bool show_log_view: !!mw && mw.diagnostics_open
    readonly property bool show_output_source: !!mw && mw.diagnostics_open

    readonly property bool new_cut_line: !!mw && mw.own_cut_line_active

    // Whether the Retrace button can be used: a document, no trace running, and
    // either a raster document or a trace being edited as vector artwork.
    readonly property bool retrace_enabled: !!mw && mw.document_open && !mw.busy
                                            && (!mw.vector_mode || mw.edit_as_vector)

    // -- Sizes.
    readonly property real sidebar_width: 356
    readonly property real sidebar_content_width: 355
    readonly property real section_width: sidebar_content_width - 36
    readonly property real main_area_width: Math.max(0, width - sidebar_width)
    readonly property real action_bar_height: 56
    readonly property real stats_line_height: 58
    // The diagnostics panel: 200 open, 38 closed, moving between the two in 160 ms.
    property real diagnostics_height: mw && mw.diagnostics_open ? 200 : 38
    Behavior on diagnostics_height {
        NumberAnimation { duration: 160; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
    }

    readonly property real notice_height: notice_cell.item ? notice_cell.item.implicitHeight : 0
    // The SVG source view is a 46 px header over at least 50 px of text.
    readonly property real centre_minimum_height: show_svg_source ? 96 + 12 : 12
    readonly property real centre_height: Math.max(centre_minimum_height,
        height - action_bar_height - notice_height - stats_line_height - diagnostics_height)
    readonly property real centre_y: action_bar_height + notice_height

    // The centre row: panes share the width equally; the SVG source view keeps
    // its own minimum width.
    readonly property var centre_cells: {
        const cells = []
        if (show_original_pane)
            cells.push({ name: "original" })
        if (show_vector_pane)
            cells.push({ name: "vector" })
        if (show_svg_source)
            cells.push({ name: "source", min: source_cell.item ? source_cell.item.Layout.minimumWidth : 0 })
        return cells
    }
    readonly property var centre_positions: {
        const cells = centre_cells.map(c => ({ min: c.min ?? 0, preferred: c.min ?? 0, stretch: 1 }))
        const spans = ViewLayout.solve(cells, main_area_width, 12, 18, 18)
        const out = {}
        for (let i = 0; i < centre_cells.length; ++i)
            out[centre_cells[i].name] = spans[i]
        return out
    }

    // The action bar's cells: the preview choice (300), the backdrop choice (100),
    // the zoom group, a gap that takes what is left, the output buttons.
    readonly property var action_bar_cells: [
        { min: 300, preferred: 300, max: 300 },
        { min: 100, preferred: 100, max: 100 },
        { min: zoom_width, preferred: zoom_width, max: zoom_width },
        { min: 0, preferred: 0, stretch: 1 },
        { min: buttons_width, preferred: buttons_width, max: buttons_width }
    ]
    readonly property real action_bar_spacing: 10
    readonly property real action_bar_padding: 18
    readonly property var action_bar_positions: ViewLayout.solve(action_bar_cells, action_bar_width,
        action_bar_spacing, action_bar_padding, action_bar_padding)
    // What the cells take side by side; a main area narrower than that (the window
    // near its smallest) scrolls the bar sideways, so that no button is out of reach.
    readonly property real action_bar_needed: action_bar_cells.reduce((sum, cell) => sum + cell.min, 0)
        + action_bar_spacing * (action_bar_cells.length - 1) + 2 * action_bar_padding
    readonly property real action_bar_width: Math.max(main_area_width, action_bar_needed)
    readonly property real zoom_width: zoom_cell.item ? zoom_cell.item.implicitWidth : 0
    readonly property real buttons_width: buttons_cell.item ? buttons_cell.item.implicitWidth : 0

    // -- Two-way links: the window's value wins when the view is made.
    function write_window(name, value) {
        if (view.mw && view.mw[name] !== value)
            PropertyLink.write(view.mw, name, value)
    }
    Component.onCompleted: {
        if (!view.mw)
            return
        view.output_style = view.mw.output_style
        view.cut_type = view.mw.cut_type
        view.cut_corner = view.mw.cut_corner
        view.preview_mode = view.mw.preview_mode
    }
    onOutput_styleChanged: write_window("output_style", output_style)
    onCut_typeChanged: write_window("cut_type", cut_type)
    onCut_cornerChanged: write_window("cut_corner", cut_corner)
    onPreview_modeChanged: write_window("preview_mode", preview_mode)
    // The menu hangs from the right end of the "Export…" button: a bar scrolled short
    // of the output cell first moves along, so that the button and its menu show whole
    // rather than past the window's edge.
    onExport_menu_requested: {
        const f = action_bar_scroll
        const wanted = buttons_cell.x + buttons_cell.width - f.width
        if (f.interactive && wanted > f.contentX + 0.5)
            f.contentX = Math.min(wanted, f.contentWidth - f.width)
    }
    Connections {
        target: view.mw
        function onOutput_styleChanged() { view.output_style = view.mw.output_style }
        function onCut_typeChanged() { view.cut_type = view.mw.cut_type }
        function onCut_cornerChanged() { view.cut_corner = view.mw.cut_corner }
        function onPreview_modeChanged() { view.preview_mode = view.mw.preview_mode }
    }

    // ---------------------------------------------------------------- sidebar
    Rectangle {
        id: sidebar
        objectName: "sidebar"
        x: 0
        width: view.sidebar_width
        height: view.height
        // The cards of the sections lie on it in the surface colour.
        color: Theme.background

        Rectangle {
            objectName: "sidebar_divider"
            x: 355
            width: 1
            height: parent.height
            color: Theme.border
        }

        Flickable {
            id: sidebar_scroll
            objectName: "sidebar_scroll"
            x: 0.5
            width: view.sidebar_content_width
            height: parent.height
            clip: true
            contentWidth: width
            contentHeight: sidebar_column.height
            flickableDirection: Flickable.VerticalFlick
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { objectName: "sidebar_scroll_bar" }

            // The window keeps the position (0 at the top, negative further down),
            // so the sidebar comes back where it was left.
            // Read on demand, not bound: a clamp of contentY writes the window's value,
            // and a binding on it would then loop back into the clamp.
            function window_offset() { return view.mw ? -view.mw.advanced_scroll_y : 0 }
            property bool linked: false
            property bool pulling: false
            // The window's position, held inside what the content allows. The hold
            // is not written back: the sections reach their full height only after
            // the view is made, and a sidebar left at its end is to come back there.
            function pull() {
                const top = Math.max(0, contentHeight - height)
                const wanted = Math.min(top, Math.max(0, window_offset()))
                if (Math.abs(contentY - wanted) > 0.001) {
                    pulling = true
                    contentY = wanted
                    pulling = false
                }
            }
            Connections {
                target: view.mw
                ignoreUnknownSignals: true
                function onAdvanced_scroll_yChanged() { if (sidebar_scroll.linked) sidebar_scroll.pull() }
            }
            onContentYChanged: if (linked && !pulling && view.mw && Math.abs(view.mw.advanced_scroll_y + contentY) > 0.001)
                                   view.write_window("advanced_scroll_y", -contentY)
            // Sections that arrive after the view was made may make room for it.
            onContentHeightChanged: if (linked && contentY < window_offset()) pull()

            Component.onCompleted: {
                pull()
                linked = true
            }
            // Tab and Shift+Tab walk the sidebar's controls, most of which lie out of sight.
            property FocusInView focus_in_view: FocusInView { flickable: sidebar_scroll }

            Item {
                id: sidebar_column
                objectName: "sidebar_column"
                width: view.sidebar_content_width
                // At least the visible height: extra height goes to the RESULT section.
                height: Math.max(sidebar_scroll.height, preferred_height)

                function cell_height(cell) { return cell.item ? cell.item.implicitHeight : 0 }
                readonly property real preferred_height: {
                    let total = 36 + 14 * 5 + 46
                    for (const c of [source_section_cell, tracing_cell, background_cut_cell, inks_cell, result_cell])
                        total += cell_height(c)
                    return total
                }
                readonly property var spans: ViewLayout.solve([
                    { min: cell_height(source_section_cell), preferred: cell_height(source_section_cell), max: cell_height(source_section_cell) },
                    { min: cell_height(tracing_cell), preferred: cell_height(tracing_cell), max: cell_height(tracing_cell) },
                    { min: cell_height(background_cut_cell), preferred: cell_height(background_cut_cell), max: cell_height(background_cut_cell) },
                    { min: cell_height(inks_cell), preferred: cell_height(inks_cell), max: cell_height(inks_cell) },
                    { min: 46, preferred: 46, max: 46 },
                    { min: cell_height(result_cell), preferred: cell_height(result_cell), stretch: 1 }
                ], height, 14, 18, 18)

                SidebarCell { id: source_section_cell; objectName: "source_section"; content: view.source_section; span: sidebar_column.spans[0] }
                SidebarCell { id: tracing_cell; objectName: "tracing_section"; content: view.tracing_section; span: sidebar_column.spans[1] }
                SidebarCell { id: background_cut_cell; objectName: "background_cut_section"; content: view.background_cut_section; span: sidebar_column.spans[2] }
                SidebarCell { id: inks_cell; objectName: "inks_section"; content: view.inks_section; span: sidebar_column.spans[3] }
                SidebarCell { id: retrace_cell; objectName: "retrace_cell"; content: view.retrace_button; span: sidebar_column.spans[4] }
                SidebarCell { id: result_cell; objectName: "result_section"; content: view.result_section; span: sidebar_column.spans[5] }
            }
        }
    }

    // ---------------------------------------------------------------- main area
    Item {
        id: main_area
        objectName: "main_area"
        x: view.sidebar_width
        width: view.main_area_width
        height: view.height

        Flickable {
            id: action_bar_scroll
            objectName: "action_bar_scroll"
            width: parent.width
            height: view.action_bar_height
            contentWidth: view.action_bar_width
            contentHeight: height
            interactive: contentWidth > width + 0.5
            clip: interactive
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.horizontal: ScrollBar {
                objectName: "action_bar_scroll_bar"
                policy: action_bar_scroll.interactive ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }
            // Tab and Shift+Tab reach the buttons past the bar's end too.
            property FocusInView focus_in_view: FocusInView { flickable: action_bar_scroll }
            // The wheel, which a sideways Flickable leaves alone, moves the bar along.
            WheelHandler {
                enabled: action_bar_scroll.interactive
                acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
                onWheel: (event) => {
                    const step = event.angleDelta.y !== 0 ? event.angleDelta.y : event.angleDelta.x
                    const far = action_bar_scroll.contentWidth - action_bar_scroll.width
                    action_bar_scroll.contentX = Math.max(0, Math.min(far, action_bar_scroll.contentX - step))
                }
            }

        Item {
            id: action_bar
            objectName: "action_bar"
            width: view.action_bar_width
            height: view.action_bar_height

            SegmentedChoice {
                id: preview_choice
                objectName: "preview_choice"
                x: view.action_bar_positions[0].position
                y: 11
                track_width: 300
                width: 300
                options: view.preview_mode_options
                link: view
                link_property: "preview_mode"
            }
            BackdropChoice {
                objectName: "backdrop_choice"
                x: view.action_bar_positions[1].position
                y: 11
                link: view.mw
                link_property: "backdrop"
            }
            Loader {
                id: zoom_cell
                objectName: "zoom_cell"
                x: view.action_bar_positions[2].position
                width: view.action_bar_positions[2].length
                height: parent.height
                active: view.zoom_group !== null
                visible: active
                sourceComponent: view.zoom_group
            }
            Loader {
                id: buttons_cell
                objectName: "output_buttons_cell"
                x: view.action_bar_positions[4].position
                width: view.action_bar_positions[4].length
                height: parent.height
                active: view.output_buttons !== null
                visible: active
                sourceComponent: view.output_buttons
            }
        }
        }

        Loader {
            id: notice_cell
            objectName: "notice_cell"
            y: view.action_bar_height
            width: parent.width
            height: item ? item.implicitHeight : 0
            active: view.show_output_notice && view.notice_bar !== null
            visible: active
            sourceComponent: view.notice_bar
        }

        Item {
            id: centre
            objectName: "centre"
            y: view.centre_y
            width: parent.width
            height: view.centre_height

            Loader {
                objectName: "original_pane_cell"
                readonly property var span: view.centre_positions["original"]
                active: view.show_original_pane
                visible: active
                x: span ? span.position : 0
                width: span ? span.length : 0
                height: Math.max(0, centre.height - 12)
                sourceComponent: OriginalPreviewPane {
                    main_window: view.mw
                    return_focus: view.return_focus
                }
            }
            Loader {
                objectName: "vector_pane_cell"
                readonly property var span: view.centre_positions["vector"]
                active: view.show_vector_pane
                visible: active
                x: span ? span.position : 0
                width: span ? span.length : 0
                height: Math.max(0, centre.height - 12)
                sourceComponent: VectorPreviewPane {
                    main_window: view.mw
                    return_focus: view.return_focus
                }
            }
            Loader {
                id: source_cell
                objectName: "svg_source_cell"
                readonly property var span: view.centre_positions["source"]
                active: view.show_svg_source
                visible: active
                x: span ? span.position : 0
                width: span ? span.length : 0
                height: Math.max(0, centre.height - 12)
                sourceComponent: SvgSourceView { main_window: view.mw }
            }
        }

        Loader {
            objectName: "stats_line_cell"
            y: view.centre_y + view.centre_height
            width: parent.width
            height: view.stats_line_height
            active: view.stats_line !== null
            visible: active
            sourceComponent: view.stats_line
        }

        DiagnosticsPanel {
            objectName: "diagnostics_panel"
            y: view.centre_y + view.centre_height + view.stats_line_height
            width: parent.width
            height: view.diagnostics_height
            main_window: view.mw
            show_log_view: view.show_log_view
            show_output_source: view.show_output_source
        }
    }
}
