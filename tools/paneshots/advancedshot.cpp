// advancedshot: uishot with the Advanced view's module and a sample-drawing main
// window linked in, so scenes show the view as the program draws it. Renders named
// states to PNG files, offscreen, in the light and the dark theme.
//
//   advancedshot --states <file.json> --out <folder> [--state <name>] [--theme light|dark]
#include "advanced_module.h"
#include "run.h"
#include "shot_window.h"

namespace {

void register_modules()
{
    kl::ui::preview::register_shot_modules();
    kl::ui::register_advanced_module();
}

} // namespace

int main(int argc, char** argv) { return uishot::run(argc, argv, &register_modules); }
