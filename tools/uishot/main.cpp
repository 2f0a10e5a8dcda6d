// uishot: renders a QML component or window in named states to PNG files,
// offscreen, in the light and the dark theme.
//
//   uishot --states <file.json> --out <folder> [--state <name>] [--theme light|dark]
//
// Each picture is written as <folder>/<state file name>-<state>-<theme>.png.
#include "run.h"

int main(int argc, char** argv) { return uishot::run(argc, argv, nullptr); }
