// panelshot: uishot with the panel parts linked in, so scenes can import
// Kestraline.Panels. Renders named states to PNG files, offscreen, in the light
// and the dark theme.
//
//   panelshot --states <file.json> --out <folder> [--state <name>] [--theme light|dark]
//
// Each picture is written as <folder>/<state file name>-<state>-<theme>.png.
#include "run.h"

#include <panels_module.h>

int main(int argc, char** argv) { return uishot::run(argc, argv, &kl::ui::register_panels_module); }
