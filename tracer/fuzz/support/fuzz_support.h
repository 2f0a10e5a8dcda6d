// What every fuzz driver shares: its command line (seconds, seed, corpus files),
// a byte mutator, and the keeping of the input that brings the process down.
//
// A driver tells the keeper which input it is about to run. When a sanitizer
// report, a crash, an abort or a hang (no input finished for 30 s) ends the
// process, the input is written to "<folder>/<driver>-seed<seed>-run<n>.input"
// (the folder is $KL_FUZZ_FAILURES, else "fuzz-failures") and the seed and run
// are printed, so the failure can be studied and the run repeated.
#pragma once

#include <sanitizer/common_interface_defs.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kl_fuzz {

struct Arguments {
    double seconds = 60.0;
    unsigned long long seed = 1;
    std::vector<std::string> corpus; // the bytes of the files named after the seed
};

inline Arguments parse_arguments(int argc, char** argv)
{
    Arguments a;
    if (argc > 1)
        a.seconds = std::atof(argv[1]);
    if (argc > 2)
        a.seed = std::strtoull(argv[2], nullptr, 10);
    for (int i = 3; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        a.corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return a;
}

namespace detail {

struct Keeper {
    const char* driver = "fuzz";
    unsigned long long seed = 0;
    pid_t process = 0; // a child the code under test forks is not the driver
    std::atomic<const char*> data{nullptr};
    std::atomic<std::size_t> size{0};
    std::atomic<unsigned long long> run{0};
    std::atomic<bool> written{false};
};

inline Keeper& keeper()
{
    static Keeper k;
    return k;
}

inline void append_number(char* out, std::size_t room, unsigned long long v)
{
    char digits[24];
    int n = 0;
    do
        digits[n++] = char('0' + v % 10);
    while ((v /= 10) != 0);
    std::size_t at = std::strlen(out);
    while (n > 0 && at + 1 < room)
        out[at++] = digits[--n];
    out[at] = '\0';
}

// Only calls that are safe in a signal handler: it runs from one.
inline void write_current(const char* why)
{
    Keeper& k = keeper();
    if (::getpid() != k.process || k.written.exchange(true))
        return;
    const char* folder = std::getenv("KL_FUZZ_FAILURES");
    if (!folder || !*folder)
        folder = "fuzz-failures";
    ::mkdir(folder, 0755);
    char path[4096] = {0};
    std::strncat(path, folder, 3000);
    std::strcat(path, "/");
    std::strncat(path, k.driver, 200);
    std::strcat(path, "-seed");
    append_number(path, sizeof path, k.seed);
    std::strcat(path, "-run");
    append_number(path, sizeof path, k.run.load());
    std::strcat(path, ".input");
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const char* p = k.data.load();
        std::size_t left = p ? k.size.load() : 0;
        while (left > 0) {
            const ssize_t n = ::write(fd, p, left);
            if (n <= 0)
                break;
            p += n;
            left -= std::size_t(n);
        }
        ::close(fd);
    }
    const char* parts[] = {"\n", k.driver, ": ", why, "; the input is kept in ", path, "\n"};
    for (const char* part : parts)
        [[maybe_unused]] const ssize_t n = ::write(2, part, std::strlen(part));
}

inline void on_death() { write_current("a sanitizer or a crash ended the run"); }

inline void on_abort(int sig)
{
    write_current("the run aborted");
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

} // namespace detail

// Call once at the start of main.
inline void keep_failing_inputs(const char* driver, unsigned long long seed)
{
    detail::Keeper& k = detail::keeper();
    k.driver = driver;
    k.seed = seed;
    k.process = ::getpid();
    __sanitizer_set_death_callback(detail::on_death);
    std::signal(SIGABRT, detail::on_abort);
    std::printf("%s: seed %llu\n", driver, seed);
    std::fflush(stdout);
    // A hang is a failure too: nothing finished for 30 s.
    std::thread([] {
        unsigned long long last = ~0ull;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(30));
            const unsigned long long now = detail::keeper().run.load();
            if (now == last) {
                detail::write_current("one input ran for more than 30 s");
                std::_Exit(3);
            }
            last = now;
        }
    }).detach();
}

// The input about to run (it must stay alive until the next call).
inline void running(std::string_view input)
{
    detail::Keeper& k = detail::keeper();
    k.data = nullptr;
    k.size = input.size();
    k.data = input.data();
    ++k.run;
}

// No input is running any more (call before the inputs go, at the end).
inline void finished()
{
    detail::Keeper& k = detail::keeper();
    k.data = nullptr;
    k.size = 0;
}

// A failure the driver found itself (not a crash): keeps the input, ends with 1.
[[noreturn]] inline void fail(const char* why)
{
    detail::write_current(why);
    std::exit(1);
}

// Truncation, bit flips, splices from the corpus or erasures, one at a time.
inline std::string mutate(std::mt19937_64& rng, std::string bytes, const std::vector<std::string>& corpus)
{
    switch (rng() % 5) {
    case 0: bytes.resize(rng() % (bytes.size() + 1)); break;
    case 1:
        for (int i = 0, n = int(rng() % 8) + 1; i < n && !bytes.empty(); ++i)
            bytes[rng() % bytes.size()] = char(rng() % 256);
        break;
    case 2:
        if (!corpus.empty()) {
            const std::string& other = corpus[rng() % corpus.size()];
            const std::size_t at = rng() % (bytes.size() + 1), from = rng() % (other.size() + 1);
            bytes.insert(at, other.substr(from, rng() % 400));
        }
        break;
    case 3: bytes.erase(rng() % (bytes.size() + 1), rng() % 200); break;
    default: break;
    }
    return bytes;
}

// A deadline `seconds` from now.
inline std::chrono::steady_clock::time_point deadline_after(double seconds)
{
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

} // namespace kl_fuzz
