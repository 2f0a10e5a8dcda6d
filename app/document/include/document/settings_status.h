// The Settings window's three path fields (the output folder, the Print & Cut
// folder and Ghostscript), each with a status text and a good flag. The checks
// look at the file system only, never create, change or run anything, and read
// the window's fields, so they follow edits that are not saved yet.
#pragma once

#include "document/document_state.h"
#include "platform/environment.h"

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace kl {

// Fills the fields from the saved settings, checks all three, fills the Smart
// Select package page and shows the window.
void refresh_settings_status(const DocumentContext& ctx);

// Each does nothing off the UI thread or once the window is gone (the output
// folder check then answers false).
bool refresh_output_folder_status(std::thread::id ui_thread, const std::weak_ptr<MainWindow>& window);
void refresh_hot_folder_status(std::thread::id ui_thread, const std::weak_ptr<MainWindow>& window);
void refresh_ghostscript_status(std::thread::id ui_thread, const std::weak_ptr<MainWindow>& window,
                                const platform::Environment& env = platform::process_environment());

// What "Found {name}" names: the folder two levels above the program file
// (gs10.03.1 for …/gs10.03.1/bin/gs), else the file's own name.
std::string ghostscript_found_name(const std::filesystem::path& program);

} // namespace kl
