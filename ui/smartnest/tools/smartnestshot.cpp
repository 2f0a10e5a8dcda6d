// smartnestshot: uishot with the Varov Azar module linked in, so scenes can import
// Kestraline.SmartNest. Renders named states to PNG files, offscreen, in the light
// and the dark theme.
//
//   smartnestshot --states <file.json> --out <folder> [--state <name>] [--theme light|dark]
#include "run.h"

#include <smartnest_module.h>

int main(int argc, char** argv) { return uishot::run(argc, argv, &kl::ui::register_smartnest_module); }
