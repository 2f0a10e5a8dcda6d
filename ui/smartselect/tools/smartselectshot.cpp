// smartselectshot: uishot with the Smart Select step linked in, so scenes can
// import Kestraline.SmartSelect. Renders named states to PNG files, offscreen, in
// the light and the dark theme.
//
//   smartselectshot --states <file.json> --out <folder> [--state <name>] [--theme light|dark]
#include "run.h"

#include <smart_select_module.h>

int main(int argc, char** argv) { return uishot::run(argc, argv, &kl::ui::register_smart_select_module); }
