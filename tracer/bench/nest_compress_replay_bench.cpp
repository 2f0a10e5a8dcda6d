// Replays the strip compression on one thread: from a fixed start layout, a fixed
// number of attempts at a length with a fixed seed, so that its throughput can be
// compared between builds without the noise of the search's threads and clock.
//
//   bench_nest_compress_replay_bench [warm=60] [attempts=120] [seed=N] [instance ...]
//
// Instances are named as for bench_nest_search_bench (default: swim and shirts), each
// run with the rotation settings that bench uses. The start layout is the plain
// skyline baseline; `warm` attempts, not timed, bring it near the layouts the search
// works on late, where the strip is tight; the next `attempts` (another seed, from the
// warm run's last layout) are timed. `seed=N` (default 1) picks both runs' seeds, so
// that a change can be replayed on several draws of one start. Each row gives the time on the clock and on this
// thread's processor, complete layouts and exact pair queries a second of the latter,
// the density after the warm attempts and after the timed ones, and a digest of every placement and every length of both runs:
// two builds whose rows show one digest took the same decisions, and only then do
// their speeds compare.
#include <charconv>
#include <chrono>
#include <cmath>
#include <cinttypes>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "tracer/nest/layout.h"
#include "tracer/nestsearch/compress.h"
#include "tracer/nestsearch/evaluate.h"
#include "tracer/nestsearch/strategies.h"

#include "nest_instance_file.h"

namespace {

using namespace tracer;
using namespace tracer::nest_bench;

// Every unit a single copy, each with the rotations the media allows, as the
// search's last variant has them.
std::shared_ptr<const NestSearchState> singles_state(const std::vector<NestDesign>& designs, const NestMedia& media)
{
    auto state = std::make_shared<NestSearchState>();
    PairingVariant v = build_pairing_variant(designs, {}, {});
    std::vector<std::shared_ptr<const RotatedForms>> per_design;
    for (std::uint64_t d = 0; d < designs.size(); ++d) {
        OutlineCache cache{designs, media, {}};
        auto forms = std::make_shared<RotatedForms>();
        for (double angle : search_angles(media))
            if (auto f = rotate_unit(cache, {{d, 0, 0, 0}}, angle))
                forms->push_back(*f);
        per_design.push_back(std::move(forms));
    }
    for (const NestUnit& u : v.units)
        v.unit_forms.push_back(per_design[u.design]);
    state->variants.push_back(std::move(v));
    return state;
}

// This thread's processor time: on a loaded machine it varies far less than the clock.
double thread_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

bool run(const Instance& inst, const Loaded& loaded, Rotation rotation, std::size_t warm, std::size_t attempts,
         std::uint64_t seed)
{
    const std::vector<NestDesign>& designs = loaded.designs;
    const NestMedia media = media_for(loaded, rotation);
    SharedBest shared;
    NestControl control;
    auto channel = make_channel<NestSearchMessage>();
    const auto state = singles_state(designs, media);
    // A deadline that does not come: the run is the same however loaded the machine.
    NestSearchContext context{shared,  state, media, std::chrono::steady_clock::now() + std::chrono::hours(24),
                              control, designs, 0.0, channel.sender};
    CandidateResult start = baseline_candidate(context, 0);
    if (!start.complete) {
        std::fputs((inst.label + "  no start layout\n").c_str(), stdout);
        return false;
    }
    {
        std::lock_guard guard(shared.lock);
        shared.best_variant = 0;
        shared.best_length = start.length;
        shared.best_placements = std::move(start.placements);
    }
    // Seed 1 gives the runs the seeds they have always had.
    const std::uint64_t first_seed = 0x5eed0001ULL + 2 * (seed - 1);
    const CompressionReplay first = replay_compression(context, first_seed, warm);
    bool valid = true;
    double length = std::numeric_limits<double>::infinity();
    const auto drain = [&] {
        for (;;) {
            auto r = channel.receiver.try_recv();
            if (!r.has_value())
                break;
            valid = validate_layout(designs, r.value->layout).has_value() && valid;
            length = std::min(length, r.value->layout.length);
        }
    };
    const auto density_at = [&] { return 100.0 * nest_design_area(designs) / (loaded.width_px * length); };
    drain();
    const double warm_density = std::isfinite(length) ? density_at() : 0.0;
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = thread_seconds();
    const CompressionReplay timed = replay_compression(context, first_seed + 1, attempts);
    const double busy = thread_seconds() - c0;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    drain();
    const double density = density_at();
    std::string line = inst.label;
    line.resize(std::max<std::size_t>(line.size(), 10), ' ');
    line += rotation_name(rotation);
    line.resize(std::max<std::size_t>(line.size(), 27), ' ');
    char digest[40];
    std::snprintf(digest, sizeof digest, "%016" PRIx64 "%016" PRIx64, first.digest, timed.digest);
    // Rates are per second of this thread's processor time.
    line += pad(fixed(seconds, 2), 7) + " s" + pad(fixed(busy, 2), 7) + " s busy" + pad(std::to_string(timed.attempts), 5) +
            " attempts" + pad(std::to_string(timed.layouts), 5) + " layouts" + pad(fixed(timed.layouts / busy, 2), 7) +
            " layouts/s" + pad(fixed(static_cast<double>(timed.queries) / busy, 0), 10) + " queries/s" +
            pad(fixed(warm_density, 2), 7) + " % warm" + pad(fixed(density, 2), 7) + " %  digest " + digest;
    if (!valid)
        line += "  INVALID LAYOUT";
    std::fputs((line + "\n").c_str(), stdout);
    return valid;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::size_t warm = 60, attempts = 120;
    std::uint64_t seed = 1;
    // `seed=N` may stand anywhere; the rest are read as before.
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i > 0 && arg.starts_with("seed=")) {
            const char* last = arg.data() + arg.size();
            if (std::from_chars(arg.data() + 5, last, seed).ptr != last || seed == 0) {
                std::fputs("seed=N wants a whole number from 1\n", stderr);
                return 2;
            }
            continue;
        }
        args.push_back(argv[i]);
    }
    std::vector<Instance> instances =
        numbers_then_instances(static_cast<int>(args.size()), args.data(), warm, attempts);
    if (instances.empty())
        for (const char* name : {"swim", "shirts"})
            instances.push_back(instance_of(name));
    std::fputs(("compression replay, " + std::to_string(warm) + " attempts to warm, " + std::to_string(attempts) +
                " timed, seed " + std::to_string(seed) + ", one thread\n")
                   .c_str(),
               stdout);
    bool ok = true;
    for (const Instance& inst : instances) {
        std::string why;
        const auto loaded = load(inst.path, why);
        if (!loaded) {
            std::fputs((inst.label + "  cannot be read: " + why + "\n").c_str(), stdout);
            ok = false;
            continue;
        }
        for (const auto& setting : settings_for(loaded->allowed))
            ok = run(inst, *loaded, setting.first, warm, attempts, seed) && ok;
    }
    return ok ? 0 : 1;
}
