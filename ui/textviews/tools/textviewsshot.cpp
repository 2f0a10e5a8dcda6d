// textviewsshot: uishot with the text views' module linked in, so scenes can
// import Kestraline.TextViews. Renders named states to PNG files, offscreen, in
// the light and the dark theme.
//
//   textviewsshot --states <file.json> --out <folder> [--state <name>] [--theme light|dark]
#include "run.h"

#include <textviews_module.h>

int main(int argc, char** argv) { return uishot::run(argc, argv, &kl::ui::register_textviews_module); }
