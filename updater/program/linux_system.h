// The updater's operating-system layer on Linux: pidfd waits, detached starts
// with an argument vector, elevation through pkexec, messages on stderr.
#pragma once

#include "updater_program.h"

namespace update {

class LinuxUpdaterSystem final : public UpdaterSystem {
public:
    // Shows a message on the desktop; false when it could not. Without one,
    // messages go to stderr.
    using GraphicalMessage = bool (*)(std::string_view title, std::string_view text, bool warning);
    explicit LinuxUpdaterSystem(GraphicalMessage graphical = nullptr) : graphical_(graphical) {}

    std::variant<std::filesystem::path, std::string> own_program_path() override;
    bool wait_for_process_exit(std::uint32_t pid, std::chrono::milliseconds timeout) override;
    ElevationResult relaunch_elevated(const std::filesystem::path& program,
                                      const std::vector<std::string>& arguments) override;
    void show_update_message(std::string_view title, std::string_view text, bool warning) override;
    void start_detached(const std::filesystem::path& program, const std::filesystem::path& folder) override;
    std::filesystem::path temporary_folder() override;
    std::filesystem::path updates_folder() override;

private:
    GraphicalMessage graphical_;
};

// The system's text for an error number: "<description> (os error <n>)".
std::string os_error_text(int error_number);

} // namespace update
