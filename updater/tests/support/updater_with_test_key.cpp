// kestraline-updater for tests: the same program, trusting the test suite's key
// instead of the built-in one, so that a test can hand it a release it signed.
#include "linux_system.h"
#include "message_box_qt.h"
#include "test_signing.h"
#include "updater_program.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    update::LinuxUpdaterSystem system(&update::show_graphical_message);
    return update::updater_main(args, system, update::testing::TestSigner().key());
}
