// Running the real readers on what the writers produce: a scratch folder, a
// program run with argv (no shell) and its output kept, and PNM images read back.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// POSIX leaves it to the program to declare this variable; it passes the test's own environment on
// to the peers.
extern char** environ;

namespace peer {

// Owns a fresh folder and deletes it with its contents when the test ends, also when an ASSERT
// returns early. Pass it by reference: a copy would delete the folder too.
struct Scratch {
    std::filesystem::path dir;
    Scratch()
    {
        // mkdtemp replaces the X's in place, so it needs a writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "kl-export-peer-XXXXXX").string();
        dir = mkdtemp(pattern.data());
    }
    ~Scratch() { std::filesystem::remove_all(dir); }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    void write(const std::string& name, const std::string& bytes) const
    {
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // a program is started.
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
};

struct RunResult {
    int status = -1;
    std::string output; // stdout and stderr
};

inline RunResult run(const std::vector<std::string>& argv, const Scratch& scratch)
{
    const std::string log = scratch.path("run.log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Order matters: output goes to the log first, and only then is stderr made a copy of it.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // The list must end in a null pointer. The others borrow the strings in argv.
    args.push_back(nullptr);
    pid_t pid = 0;
    RunResult result;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // A program killed by a signal reports -1, as does one that couldn't be started.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    result.output = text.str();
    return result;
}

// A binary PNM (P5 grey or P6 colour), samples as read.
struct Image {
    int width = 0, height = 0, channels = 0;
    std::vector<std::uint8_t> samples;
    // Rows are packed without padding: in a colour image 200 wide, pixel (3, 2) starts at (2 * 200
    // + 3) * 3 = 1209.
    const std::uint8_t* at(int x, int y) const { return &samples[(std::size_t(y) * width + x) * channels]; }
};

inline Image read_pnm(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    Image image;
    std::string magic;
    in >> magic;
    image.channels = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
    const auto next_number = [&] {
        in >> std::ws;
        while (in.peek() == '#') {
            std::string comment;
            std::getline(in, comment);
            in >> std::ws;
        }
        int v = 0;
        in >> v;
        return v;
    };
    image.width = next_number();
    image.height = next_number();
    const int max = next_number();
    // Exactly one whitespace byte precedes the samples. Skipping more could swallow samples that
    // look like spaces.
    in.get();
    if (image.channels == 0 || max != 255)
        return {};
    image.samples.resize(std::size_t(image.width) * image.height * image.channels);
    in.read(reinterpret_cast<char*>(image.samples.data()), std::streamsize(image.samples.size()));
    // A short file gives an empty image, so callers notice by its width of 0.
    if (!in)
        return {};
    return image;
}

} // namespace peer
