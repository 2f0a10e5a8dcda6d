// Runs generated and mutated settings files through the tolerant start-up reader
// (strict read, entry-by-entry salvage, the backup step) and the strict reader,
// under AddressSanitizer and UBSan. Files are objects and arrays of the 33 keys
// with values of every type and at the edges of their ranges, repeated keys,
// byte-order marks and bytes that are not UTF-8. The files live in memory: the
// backup's move and copy are refused, so nothing is ever written. Whatever the
// writer makes of a record read back must be read again by the strict reader.
#include "app/settings.h"

#include "fuzz_support.h"

#include <random>
#include <string>
#include <vector>

namespace {

const char* const kValues[] = {"true", "false", "null", "0", "-1", "1", "2", "128", "129", "2.5", "-0.0",
                               "1e308", "-1e308", "1e999", "4294967296", "2147483648", "\"\"", "\"/tmp/x\"",
                               "\"caf\\u00e9\"", "\"\\ud800\"", "[]", "{}", "[1,2]", "{\"a\":1}", "0.05", "76.0"};

std::string settings_file(std::mt19937_64& rng)
{
    const auto& keys = kl::settings_keys();
    std::string out = rng() % 8 == 0 ? "\xEF\xBB\xBF" : "";
    const bool array = rng() % 6 == 0;
    out += array ? "[" : "{";
    for (int i = 0, n = int(rng() % 40); i < n; ++i) {
        if (i)
            out += ",";
        if (!array)
            out += "\"" + (rng() % 12 == 0 ? std::string("unknown") : keys[rng() % keys.size()]) + "\": ";
        out += kValues[rng() % std::size(kValues)];
    }
    return out + (array ? "]" : "}");
}

// The settings file is the fuzzed bytes; a backup can be neither moved nor copied.
class MemoryFiles final : public kl::SettingsFiles {
public:
    std::string bytes;
    std::expected<std::string, std::error_code> read(const std::filesystem::path&) override { return bytes; }
    bool exists(const std::filesystem::path&) override { return false; }
    std::error_code rename(const std::filesystem::path&, const std::filesystem::path&) override
    {
        return std::make_error_code(std::errc::read_only_file_system);
    }
    std::error_code copy(const std::filesystem::path&, const std::filesystem::path&) override
    {
        return std::make_error_code(std::errc::read_only_file_system);
    }
};

} // namespace

int main(int argc, char** argv)
{
    kl_fuzz::Arguments args = kl_fuzz::parse_arguments(argc, argv);
    kl_fuzz::keep_failing_inputs("fuzz_settings", args.seed);
    std::vector<std::string>& corpus = args.corpus;
    std::mt19937_64 rng(args.seed);
    const platform::FixedEnvironment env{{"APPDATA", "/nonexistent/roaming"}, {"HOME", "/nonexistent/home"}};
    const kl::Settings defaults = kl::default_settings(env);
    MemoryFiles files;
    kl::SettingsPlace place;
    place.env = &env;
    place.files = &files;
    place.sleep = [](std::chrono::milliseconds) {};
    const auto end = kl_fuzz::deadline_after(args.seconds);
    unsigned long long runs = 0, read = 0;
    while (std::chrono::steady_clock::now() < end) {
        std::string bytes = rng() % 3 == 0 && !corpus.empty() ? corpus[rng() % corpus.size()] : settings_file(rng);
        if (rng() % 2 == 0)
            bytes = kl_fuzz::mutate(rng, std::move(bytes), corpus);
        kl_fuzz::running(bytes);
        files.bytes = bytes;
        const kl::LoadedSettings loaded = kl::load_settings(place);
        if (loaded.outcome.kind == kl::SettingsLoadOutcome::Kind::loaded) {
            ++read;
            if (corpus.size() < 300)
                corpus.push_back(bytes);
        }
        (void)kl::parse_settings_json(bytes, defaults);
        if (const auto text = kl::settings_json_text(loaded.settings)) {
            const auto again = kl::parse_settings_json(*text, defaults);
            if (!again)
                kl_fuzz::fail("the settings writer made a file the strict reader refuses");
        }
        ++runs;
    }
    kl_fuzz::finished();
    std::printf("%llu files, %llu read whole\n", runs, read);
    return 0;
}
