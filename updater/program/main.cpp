// kestraline-updater: see updater_program.h.
#include "linux_system.h"
#include "message_box_qt.h"
#include "updater_program.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    update::LinuxUpdaterSystem system(&update::show_graphical_message);
    const std::string action = args.empty() ? std::string() : args.front();
    // The key is decoded once per install or recovery, before any work.
    if (action == "--run" || action == "--recover" || action == "--apply" || action == "--recover-apply")
        return update::updater_main(args, system, update::update_verifying_key());
    return update::updater_main(args, system, update::VerifyingKey{});
}
