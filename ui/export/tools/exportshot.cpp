// exportshot: uishot with the export module linked in, so scenes can import
// Kestraline.Export. Renders named states to PNG files, offscreen, in the light and
// the dark theme.
//
//   exportshot --states <file.json> --out <folder> [--state <name>] [--theme light|dark]
#include "run.h"

#include <export_module.h>

int main(int argc, char** argv) { return uishot::run(argc, argv, &kl::ui::register_export_module); }
