import QtQuick
import Kestraline.Common
import Kestraline.Settings

// A stand-in main window for screenshots: the properties the overlays read, the
// callbacks they raise (doing nothing) and the overlay named by `overlay` on top.
Rectangle {
    id: scene
    property string overlay: "SettingsWindow"
    implicitWidth: 700
    implicitHeight: 1080
    color: Theme.background

    property bool settings_open: true
    property bool about_open: false
    property string settings_output_dir: "/home/shop/Kestraline output"
    property string settings_output_dir_status: "Exists"
    property bool settings_output_dir_ok: true
    property string settings_print_cut_dir: ""
    property string settings_print_cut_status: "Not set (optional)"
    property bool settings_print_cut_ok: false
    property int settings_print_cut_format: 0
    property bool dev_tools: false
    property string settings_ghostscript: ""
    property bool settings_ghostscript_ok: false
    property string settings_ghostscript_status: "Not installed (optional)"
    property bool ai_package_busy: false
    property bool ai_package_installed: false
    property bool ai_package_folder_exists: false
    property string ai_package_status_text: "Not installed"
    property bool ai_package_status_ok: false
    property string ai_package_note_text: "Install downloads 215 MB from the model's publisher and the runtime's publisher."
    property var ai_model_rows: [{ text: "Tiny (160 MB) · recommended" }, { text: "Small (190 MB)" },
                                 { text: "Base plus (320 MB)" }, { text: "Large (915 MB)" }]
    property int ai_model_index: 0
    property int ai_device_index: 0
    property real ai_package_progress: 0
    property string ai_package_progress_text: ""
    property bool smart_select_ready: true
    property bool update_prompt_open: true
    property bool update_installing: false
    property string update_release_text: ""
    property string update_progress_text: ""
    property string update_version_text: "1.2.0"
    property string version_text: "1.0.4"
    property string update_details_text: "12.3 MB"
    property real update_progress: 0

    function invoke_on_browse_output_folder() {}
    function invoke_on_browse_hot_folder() {}
    function invoke_on_hot_folder_edited() {}
    function invoke_on_save_settings() {}
    function invoke_on_browse_ghostscript() {}
    function invoke_on_ghostscript_path_edited() {}
    function invoke_on_ai_model_changed(index) {}
    function invoke_on_ai_device_changed(index) {}
    function invoke_on_install_ai_package() {}
    function invoke_on_cancel_ai_package() {}
    function invoke_on_test_ai_package() {}
    function invoke_on_remove_ai_package() {}
    function invoke_on_smart_select_option_changed(on) {}
    function invoke_on_install_update() {}

    Loader {
        anchors.fill: parent
        active: scene.overlay === "SettingsWindow"
        sourceComponent: SettingsWindow { main_window: scene }
    }
    Loader {
        anchors.fill: parent
        active: scene.overlay === "UpdatePrompt"
        sourceComponent: UpdatePrompt { main_window: scene }
    }
    Loader {
        anchors.fill: parent
        active: scene.overlay === "AboutBox"
        sourceComponent: AboutBox { main_window: scene }
    }
}
