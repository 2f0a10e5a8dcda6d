// Runs generated and mutated JSON records of the updater (the signed release,
// the payload manifest, the update journal, the update manifest of the program's
// route) through their strict readers, under AddressSanitizer and UBSan. Records
// are built from their own keys with values of every type, deep nesting, escapes,
// numbers at the edges of their ranges and paths that try to leave the install
// folder. Whatever the JSON writer makes of a value read must read back and be
// written again as the same text.
#include "update/json.h"
#include "update/records.h"
#include "update/update_manifest.h"

#include "fuzz_support.h"

#include <random>
#include <string>
#include <vector>

namespace {

const char* const kKeys[] = {"version", "channel", "components", "files", "path", "size", "sha256", "id",
                             "published", "minimum", "existed", "notes", "url", "signature", "program", "x"};
const char* const kScalars[] = {"0", "1", "-1", "18446744073709551616", "1e308", "0.5", "true", "null",
                                "\"1.4.0\"", "\"production\"", "\"lib/a.dll\"", "\"../../etc/passwd\"",
                                "\"C:\\\\Windows\"", "\"a/./b\"", "\"\\u0000\"", "\"\\ud83d\\ude00\"", "\"\\ud800\"",
                                "\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\"", "\"\""};

std::string value(std::mt19937_64& rng, int depth)
{
    switch (depth > 6 ? 0 : rng() % 4) {
    case 1: {
        std::string out = "{";
        for (int i = 0, n = int(rng() % 6); i < n; ++i)
            out += (i ? "," : "") + std::string("\"") + kKeys[rng() % std::size(kKeys)] + "\":" + value(rng, depth + 1);
        return out + "}";
    }
    case 2: {
        std::string out = "[";
        for (int i = 0, n = int(rng() % 5); i < n; ++i)
            out += (i ? "," : "") + value(rng, depth + 1);
        return out + "]";
    }
    default: return kScalars[rng() % std::size(kScalars)];
    }
}

} // namespace

int main(int argc, char** argv)
{
    kl_fuzz::Arguments args = kl_fuzz::parse_arguments(argc, argv);
    kl_fuzz::keep_failing_inputs("fuzz_update_records", args.seed);
    std::vector<std::string>& corpus = args.corpus;
    std::mt19937_64 rng(args.seed);
    const auto end = kl_fuzz::deadline_after(args.seconds);
    unsigned long long runs = 0, accepted = 0;
    while (std::chrono::steady_clock::now() < end) {
        std::string bytes = rng() % 3 == 0 && !corpus.empty() ? corpus[rng() % corpus.size()] : value(rng, 0);
        if (rng() % 2 == 0)
            bytes = kl_fuzz::mutate(rng, std::move(bytes), corpus);
        if (rng() % 32 == 0)
            bytes = std::string(rng() % 100000, '[') + bytes; // nesting far past any record's
        kl_fuzz::running(bytes);
        const bool any = update::parse_release(bytes).has_value() | update::parse_journal(bytes).has_value() |
                         update::parse_payload_manifest(bytes).has_value() |
                         update::read_update_manifest(bytes).has_value();
        if (const auto parsed = update::parse_json(bytes)) {
            // Written out and read again, the value writes the same text (a number's
            // kind may change: -0 reads back as 0).
            const std::string text = update::render_json(*parsed);
            const auto again = update::parse_json(text);
            if (!again || update::render_json(*again) != text)
                kl_fuzz::fail("a JSON value written out did not read back as itself");
            if (corpus.size() < 300)
                corpus.push_back(bytes);
        }
        accepted += any;
        ++runs;
    }
    kl_fuzz::finished();
    std::printf("%llu records, %llu accepted by a reader\n", runs, accepted);
    return 0;
}
