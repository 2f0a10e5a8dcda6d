// settingsshot: uishot with the Settings module linked in, so scenes can import
// Kestraline.Settings. Renders named states to PNG files, offscreen, in the light
// and the dark theme.
//
//   settingsshot --states <file.json> --out <folder> [--state <name>] [--theme light|dark]
#include "run.h"

#include <settings_module.h>

int main(int argc, char** argv) { return uishot::run(argc, argv, &kl::ui::register_settings_module); }
