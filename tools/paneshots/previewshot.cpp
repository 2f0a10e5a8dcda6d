// previewshot: uishot with the preview module and a sample-drawing main window
// linked in, so scenes can show the panes as the program draws them. Renders
// named states to PNG files, offscreen, in the light and the dark theme.
//
//   previewshot --states <file.json> --out <folder> [--state <name>] [--theme light|dark]
//
// Each picture is written as <folder>/<state file name>-<state>-<theme>.png.
#include "run.h"
#include "shot_window.h"

int main(int argc, char** argv) { return uishot::run(argc, argv, &kl::ui::preview::register_shot_modules); }
