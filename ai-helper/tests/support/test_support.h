// Shared by the helper's tests and benchmarks: the real runtime, the stand-in models
// (generated once into the build folder), scratch folders and a child helper process
// on real pipes.
#pragma once

#include "model_sessions.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaval::testing {

// The folder that holds the real runtime library (its absence fails the test).
std::filesystem::path ort_dir();
// The folder of one stand-in model variant ("good", "tie", ...), generated on first use.
std::filesystem::path model_dir(const std::string& variant);
// The runtime loaded once per process, with its environment.
std::shared_ptr<Runtime> shared_runtime();
// Sessions of a variant on the processor with one intra-op thread.
ModelSessions load_variant(const std::string& variant, HelperOptions options = {});

// A fresh scratch folder, removed when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;

private:
    std::filesystem::path path_;
};

// A uniform picture of one colour, as the encoder reads it.
std::vector<std::uint8_t> flat_picture(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// tessaval-ai as a child with piped standard streams.
class HelperProcess {
public:
    explicit HelperProcess(const std::vector<std::string>& args);
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    void send(const std::string& text); // written as is
    void send_line(const std::string& line) { send(line + "\n"); }
    void close_input();
    // Stops reading the helper's standard output, as a main program that went away.
    void close_output();
    // The next line of standard output without its line feed, or nothing at end of
    // output or after `timeout_ms`.
    std::optional<std::string> read_line(int timeout_ms = 20000);
    // Waits for the exit and gives its status (-1 when killed by a signal).
    int wait();
    // Everything written to standard error (after wait()).
    std::string stderr_text() const { return err_; }

private:
    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int errfd_ = -1;
    std::string buffer_;
    std::string err_;
    bool waited_ = false;
    int status_ = -1;
};

// The arguments that start the helper on a stand-in model.
std::vector<std::string> helper_args(const std::string& variant, std::vector<std::string> extra = {});

} // namespace tessaval::testing
