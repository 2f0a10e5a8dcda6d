// wizardstepsshot: uishot with the Wizard step panels linked in, so scenes can
// import Kestraline.WizardSteps. Renders named states to PNG files, offscreen, in
// the light and the dark theme.
//
//   wizardstepsshot --states <file.json> --out <folder> [--state <name>] [--theme light|dark]
#include "run.h"

#include <wizard_steps_module.h>

int main(int argc, char** argv) { return uishot::run(argc, argv, &kl::ui::register_wizard_steps_module); }
