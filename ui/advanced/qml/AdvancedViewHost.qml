import QtQuick
import QtQuick.Layouts
import Kestraline.Common
import Kestraline.Advanced

// The Advanced area of the main window: one Advanced view, made afresh whenever
// Advanced mode is shown. Everything that must outlive it lives in the main
// window's properties, which the view reads or links two ways.
Item {
    id: host

    property QtObject main_window
    // The main window's way of giving the keyboard focus back to its shortcuts.
    property var return_focus: null

    readonly property alias view: view

    objectName: "AdvancedViewHost"
    // The sidebar is 356 wide; the main area needs the action bar's fixed cells and
    // gaps (550) and the widths of its zoom group and output buttons. Vertically:
    // the action bar, the centre row's minimum, the statistics line and the closed
    // diagnostics panel. The view always stretches vertically.
    Layout.minimumWidth: view.sidebar_width + 550 + view.zoom_width + view.buttons_width
    Layout.minimumHeight: view.action_bar_height + view.notice_height + view.centre_minimum_height
                          + view.stats_line_height + 38
    Layout.fillWidth: true
    Layout.fillHeight: true

    AdvancedView {
        id: view
        width: host.width
        height: host.height
        main_window: host.main_window
        return_focus: host.return_focus
        source_section: Component { SourceSection { main_window: host.main_window } }
        tracing_section: Component { TracingSection { main_window: host.main_window } }
        background_cut_section: Component { BackgroundCutSection { main_window: host.main_window; view: host.view } }
        inks_section: Component { InksSection { main_window: host.main_window } }
        retrace_button: Component { RetraceButton { main_window: host.main_window } }
        // The RESULT card's busy bar is the shared progress bar, 3 px high.
        result_section: Component {
            ResultSection {
                main_window: host.main_window
                busy_indicator: Component { IndeterminateProgressBar {} }
            }
        }
        stats_line: Component { StatsLine { main_window: host.main_window } }
    }

    // The program's logic asks for the export menu by changing export_menu_requests;
    // only the change matters, never the value.
    Connections {
        target: host.main_window
        ignoreUnknownSignals: true
        function onExport_menu_requestsChanged() { view.export_menu_requested() }
    }
}
