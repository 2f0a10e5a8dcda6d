#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include "tracer/nestsearch/driver.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <thread>

#include "tracer/nest/footprint.h"
#include "tracer/nestsearch/compress.h"
#include "tracer/nestsearch/evaluate.h"
#include "tracer/nestsearch/ordering.h"
#include "tracer/nestsearch/strategies.h"

namespace tracer {
namespace {

using UnitShape = std::vector<std::uint64_t>; // the design of each item

UnitShape shape_of(const NestUnit& unit)
{
    UnitShape shape;
    for (const NestInstance& item : unit.items)
        shape.push_back(item.design);
    return shape;
}

// Each set of couples is one more pairing variant: its seeds and its forms. A few
// give the couples a design could go into starts of their own without crowding the
// queue.
constexpr std::size_t kCoupleSets = 3;

// How many of the likeliest couples are tried: a count, not a time, so that a
// run's couples never depend on how fast the machine is.
constexpr std::size_t kCouplesTried = 24;

// Sets of units of one copy each of two designs whose outlines interlock, at most one
// per design in each set (see `couple_sets`), the best filled first. The likeliest
// couples are tried, one for each thread or `kCouplesTried`, whichever is more; none
// is tried past the deadline, which only guards against a machine far slower than
// the budget was meant for.
std::vector<std::vector<NestUnit>> mixed_pairs(const std::vector<NestDesign>& designs, const NestMedia& media,
                                               const std::vector<std::optional<NestUnit>>& pairs, std::size_t threads,
                                               NestClockPoint deadline, const std::atomic<bool>& cancelled)
{
    std::vector<double> fill(designs.size(), 1.0), box(designs.size(), 0.0), area(designs.size(), 0.0);
    // This thread's outlines, for the fills before the couples are tried and after.
    OutlineCache here{designs, media, {}};
    for (std::uint64_t d = 0; d < designs.size(); ++d) {
        if (designs[d].copies == 0)
            continue;
        fill[d] = own_box_fill(here, d, d < pairs.size() ? pairs[d] : std::nullopt);
        const double single = unit_box_fill(here, {NestInstance{d, 0.0, 0.0, 0.0}});
        if (single <= 0.0)
            continue;
        area[d] = outline_area(designs[d].footprint);
        box[d] = area[d] / single;
    }
    // A couple's box is never smaller than its larger design's: couples that could not
    // be kept even in that box are not tried.
    struct Couple {
        std::uint64_t a, b;
        double most; // how much more it could fill than the better design alone
        std::size_t rank = 0;
    };
    std::vector<Couple> couples;
    for (std::uint64_t a = 0; a < designs.size(); ++a)
        for (std::uint64_t b = a + 1; b < designs.size(); ++b) {
            if (box[a] <= 0.0 || box[b] <= 0.0)
                continue;
            const double least = std::max(box[a], box[b]);
            const double most = (area[a] + area[b]) / least;
            if (most > std::max(fill[a], fill[b]) && least < kPairShare * (area[a] / fill[a] + area[b] / fill[b]))
                couples.push_back({a, b, most - std::max(fill[a], fill[b])});
        }
    std::stable_sort(couples.begin(), couples.end(), [](const Couple& x, const Couple& y) { return x.most > y.most; });
    for (std::size_t i = 0; i < couples.size(); ++i)
        couples[i].rank = i;
    const std::size_t tried = std::max(threads, kCouplesTried);
    const std::vector<std::optional<NestUnit>> found =
        parallel_map(couples, threads, [&](const Couple& c) -> std::optional<NestUnit> {
            if (c.rank >= tried || std::chrono::steady_clock::now() >= deadline ||
                cancelled.load(std::memory_order_relaxed))
                return std::nullopt;
            OutlineCache cache{designs, media, {}};
            return find_mixed_pair(cache, c.a, c.b, fill[c.a], fill[c.b], deadline, &cancelled);
        });
    // The best filled couples first, each design in one couple at most.
    std::vector<std::pair<double, std::size_t>> kept;
    for (std::size_t i = 0; i < found.size(); ++i)
        if (found[i])
            kept.push_back({unit_box_fill(here, found[i]->items), i});
    std::stable_sort(kept.begin(), kept.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranked;
    for (const auto& [f, i] : kept)
        ranked.push_back({couples[i].a, couples[i].b});
    std::vector<std::vector<NestUnit>> out;
    for (const std::vector<std::size_t>& set : couple_sets(ranked, kCoupleSets)) {
        out.emplace_back();
        for (std::size_t k : set)
            out.back().push_back(*found[kept[k].second]);
    }
    return out;
}

bool stopped(const NestControl& control, NestClockPoint deadline)
{
    return std::chrono::steady_clock::now() >= deadline || control.cancelled.load(std::memory_order_relaxed);
}

// A short budget: the pairs take a share of at most this.
constexpr std::chrono::seconds kShortBudget{12};

// The first worker's starts, each handed to `keep`: the plain skyline by decreasing
// area first (whatever the queue's length, the search then never answers with a
// layout longer than it), then skyline layouts of two orders of the last and the
// first variant (all single copies, all pairs): in a long queue they are complete
// long before the first seed, and the compression starts from them.
template <class Keep>
void skyline_starts(NestSearchContext& context, const NestSearchState& state, const NestControl& control,
                    NestClockPoint deadline, Keep&& keep)
{
    if (state.variants.empty())
        return;
    {
        const std::uint64_t singles = state.variants.size() - 1;
        CandidateResult r = baseline_candidate(context, singles);
        std::vector<std::uint64_t> order;
        for (const UnitPlacement& p : r.placements)
            order.push_back(p.unit);
        keep(singles, order, r);
    }
    std::vector<std::uint64_t> ends;
    if (state.variants.size() > 1)
        ends.push_back(state.variants.size() - 1);
    ends.push_back(0);
    for (const std::uint64_t v : ends) {
        const auto seed = std::find_if(state.candidates.begin(), state.candidates.end(),
                                       [&](const SearchCandidate& c) { return c.variant == v; });
        // The orders by box area and by outline area, the first and third seeds.
        for (const std::size_t k : {0, 2}) {
            const std::size_t i = static_cast<std::size_t>(seed - state.candidates.begin()) + k;
            if (stopped(control, deadline) || i >= state.candidates.size() || state.candidates[i].variant != v)
                continue;
            CandidateResult r = skyline_candidate(context, v, state.candidates[i].order);
            keep(v, state.candidates[i].order, r);
        }
    }
}

// Whether a worker is one of those that leave a quiet search's best: one in three,
// so most keep on shortening it.
bool leaves_when_quiet(std::size_t worker) { return worker % 3 == 2; }

void keep_shorter(SharedBest& best, std::uint64_t variant, const std::vector<std::uint64_t>& order,
                  const CandidateResult& r)
{
    std::lock_guard guard(best.lock);
    if (r.length < best.best_length - 1e-6) {
        best.best_variant = variant;
        best.best_order = order;
        best.best_length = r.length;
        best.best_placements = r.placements;
    }
}

// The work of one worker in an epoch, in exact collision queries (the decoder's
// weighted, below). An evaluation or a compression attempt is never split, so an
// epoch ends after the first that reaches it; on this machine an epoch takes about
// half a second.
constexpr std::uint64_t kEpochWork = 3'000'000;
constexpr std::uint64_t kLeastAttemptWork = 1'000;
// A query of the decoder takes several of the compression's: it comes with the
// raster scans and contact lists that lead to it.
constexpr std::uint64_t kDecoderQueryWork = 12;
// The work after which a worker turns from seeds and reordering to compressing,
// once a layout exists: half of the workers early, the others later, since once a
// few starts exist compressing shortens the strip more than reordering does. On
// this machine, about one and about three seconds.
constexpr std::uint64_t kEarlyCompression = 6'000'000;
constexpr std::uint64_t kLateCompression = 18'000'000;

// Where the workers meet after each epoch. Each offers the best layout it holds;
// the shortest becomes the layout every worker goes on from (ties to the lowest
// worker), together with the search's bound. A worker takes up the meeting of the
// epoch before the one it has just ended, not of that one: it waits only for a
// worker a whole epoch behind, never for one that is merely slower in the same
// epoch, as a thread that the machine pauses a moment is. What a worker does in an
// epoch thus still depends only on what the epochs before it gave, never on which
// thread got where first: a longer budget goes through a shorter one's whole
// course and on.
class EpochBoard {
public:
    EpochBoard(std::size_t workers, std::optional<std::uint64_t> epochs, SharedBest& search)
        : workers_(workers), limit_(epochs), search_(search), quiet_seen_(workers, false)
    {
        for (Round& r : rounds_)
            r.offers.resize(workers);
        std::lock_guard guard(search.lock);
        best_.order = search.best_order;
        best_.variant = search.best_variant;
        best_.length = search.best_length;
        best_.placements = search.best_placements;
        best_.bound = search.bound();
        for (Round& r : rounds_)
            r.result = best_;
    }

    // The worker's best as the run begins.
    void start(SharedBest& own) const { take(own, best_); }

    // The worker ends its epoch with `own` holding its best layout and `found` the
    // shortest length it has found (which lowers the bound): waits until every
    // worker has ended the epoch before, then holds the best of all as of that one
    // in `own`. False when the run is over, at once when the deadline passes or the
    // search is cancelled.
    bool end_epoch(std::size_t worker, SharedBest& own, double found, const NestControl& control,
                   NestClockPoint deadline)
    {
        std::unique_lock lock(mutex_);
        if (over_)
            return false;
        const std::uint64_t epoch = ended_[worker]++;
        Round& round = rounds_[epoch % kRounds];
        {
            std::lock_guard guard(own.lock);
            Offer& offer = round.offers[worker];
            offer.length = own.best_length;
            offer.bound = std::min(found, own.bound());
            // One no shorter than the best known so far cannot be the best of its epoch.
            if (own.best_length < best_.length - 1e-6 && !own.best_placements.empty()) {
                offer.variant = own.best_variant;
                offer.order = own.best_order;
                offer.placements = own.best_placements;
            }
        }
        if (++round.arrived == workers_)
            merge(round, control, deadline);
        if (limit_ && epoch + 1 >= *limit_)
            return false; // its last epoch: the run's best is the best of all offers
        if (epoch >= kSlack) {
            while (!over_ && merged_ + kSlack <= epoch) {
                if (std::chrono::steady_clock::now() >= deadline || control.cancelled.load(std::memory_order_relaxed)) {
                    end_run();
                    break;
                }
                cv_.wait_for(lock, std::chrono::milliseconds(10));
            }
            if (over_)
                return false;
            const Offer& result = rounds_[(epoch - kSlack) % kRounds].result;
            take(own, result);
            quiet_seen_[worker] = result.quiet;
        }
        return true;
    }

    // Whether the best of all has not shortened for several times its recent gaps
    // between shorter layouts, past the first epochs: every worker then follows the
    // same layout, and some had better go on from starts of their own. As of the
    // meeting the worker last took up.
    bool quiet(std::size_t worker)
    {
        std::lock_guard lock(mutex_);
        return quiet_seen_[worker];
    }

    // A worker that ends before the run does (a failure) ends it for all.
    void end_run()
    {
        over_ = true;
        cv_.notify_all();
    }
    // A worker leaves: one that has not ended all its epochs ends the run for all.
    void leave(std::size_t worker)
    {
        std::lock_guard lock(mutex_);
        if (!limit_ || ended_[worker] < *limit_)
            end_run();
    }

private:
    struct Offer {
        double length = std::numeric_limits<double>::infinity();
        std::uint64_t variant = 0;
        std::vector<std::uint64_t> order;
        std::vector<UnitPlacement> placements;
        double bound = std::numeric_limits<double>::infinity();
        bool quiet = false;
    };
    struct Round {
        std::vector<Offer> offers;
        std::size_t arrived = 0;
        Offer result; // the best of all as of this epoch's meeting
    };

    // The epochs meet in order: the last worker to end one has ended every one before.
    void merge(Round& round, const NestControl& control, NestClockPoint deadline)
    {
        round.arrived = 0;
        std::size_t best = workers_;
        double length = best_.length;
        for (std::size_t k = 0; k < workers_; ++k) {
            best_.bound = std::min(best_.bound, round.offers[k].bound);
            if (round.offers[k].length < length - 1e-6 && !round.offers[k].placements.empty())
                best = k, length = round.offers[k].length;
        }
        const std::uint64_t epoch = merged_;
        if (best < workers_) {
            if (shortened_ > 0)
                gaps_[(shortened_ - 1) % kPaceGaps] = epoch + 1 - last_;
            ++shortened_;
            last_ = epoch + 1;
            const double bound = best_.bound;
            best_ = std::move(round.offers[best]);
            best_.bound = bound;
            std::lock_guard guard(search_.lock);
            if (best_.length < search_.best_length - 1e-6) {
                search_.best_variant = best_.variant;
                search_.best_order = best_.order;
                search_.best_length = best_.length;
                search_.best_placements = best_.placements;
            }
        }
        for (Offer& o : round.offers)
            o = Offer{};
        ++merged_;
        const std::uint64_t seen = std::min<std::uint64_t>(shortened_ > 0 ? shortened_ - 1 : 0, kPaceGaps);
        std::uint64_t sum = 0;
        for (std::uint64_t k = 0; k < seen; ++k)
            sum += gaps_[k];
        const std::uint64_t allowed = std::max(kLeastQuiet, seen == 0 ? 0 : kQuietTimes * sum / seen);
        best_.quiet = merged_ >= kQuietFrom && merged_ - last_ > allowed;
        round.result = best_;
        if (std::chrono::steady_clock::now() >= deadline || control.cancelled.load(std::memory_order_relaxed))
            over_ = true;
        cv_.notify_all();
    }

    static void take(SharedBest& own, const Offer& result)
    {
        std::lock_guard guard(own.lock);
        if (result.length < own.best_length - 1e-6 && !result.placements.empty()) {
            own.best_variant = result.variant;
            own.best_order = result.order;
            own.best_length = result.length;
            own.best_placements = result.placements;
        }
        own.lower_bound(result.bound);
    }

    // Past about 12 s of work on this machine, quiet for at least about 3 s and
    // for four times the mean of the last four gaps.
    static constexpr std::uint64_t kQuietFrom = 18, kLeastQuiet = 5, kQuietTimes = 4;
    static constexpr std::size_t kPaceGaps = 4;
    // How many epochs a worker may be ahead of the slowest before it waits.
    static constexpr std::uint64_t kSlack = 1;
    static constexpr std::size_t kRounds = kSlack + 1;

    const std::size_t workers_;
    const std::optional<std::uint64_t> limit_;
    std::array<std::uint64_t, kPaceGaps> gaps_{};
    std::uint64_t shortened_ = 0, last_ = 0; // how often the best shortened, and the epoch it last did
    SharedBest& search_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::array<Round, kRounds> rounds_;
    std::vector<std::uint64_t> ended_ = std::vector<std::uint64_t>(workers_, 0); // epochs each worker has ended
    std::vector<bool> quiet_seen_;
    std::uint64_t merged_ = 0; // epochs whose meeting is done
    bool over_ = false;
    Offer best_; // the best of all as of the last meeting
};

// One worker of a run: its share of the seed orders (every `workers`-th), then
// reordering from the best layout, then compressing it, with its own best and bound
// between the epochs; layouts shorter than the search's bound are sent at once.
void epoch_worker(std::size_t worker, std::size_t workers, const std::vector<NestDesign>& designs,
                  const NestMedia& media, const std::shared_ptr<const NestSearchState>& state, SharedBest& own,
                  SharedBest& search, EpochBoard& board, NestControl& control, NestClockPoint deadline,
                  double baseline_length, NestSearchSender sender)
{
    struct Leave {
        EpochBoard& board;
        std::size_t worker;
        ~Leave() { board.leave(worker); }
    } leave{board, worker};
    board.start(own);
    std::uint64_t work = 0, decoded = 0, spent = 0; // spent: the work of the epochs before this one
    // The best of the starts of its own, which a quiet search sends it to, and the
    // shortest length those have found before the one it is on.
    SharedBest alone_best;
    double found = std::numeric_limits<double>::infinity();
    NestSearchContext context{own, state, media, deadline, control, designs, baseline_length, std::move(sender)};
    context.overall = &search;
    context.work = &decoded;
    bool running = true;
    // After each piece of work; `idle` ends the epoch of a worker with nothing to do.
    bool crossed = false; // whether the last tick ended an epoch
    const auto tick = [&](bool idle = false) {
        crossed = false;
        if (running && (idle || work + kDecoderQueryWork * decoded >= kEpochWork)) {
            crossed = true;
            work += kDecoderQueryWork * decoded;
            spent += std::max(work, kEpochWork);
            decoded = 0;
            work = 0;
            running = board.end_epoch(worker, own, std::min(found, alone_best.bound()), control, deadline);
        }
        return running && !stopped(control, deadline);
    };
    const auto keep_if_best = [&](std::uint64_t variant, const std::vector<std::uint64_t>& order, CandidateResult& r) {
        if (!r.complete || r.placements.empty())
            return;
        std::lock_guard guard(own.lock);
        if (r.length < own.best_length - 1e-6) {
            own.best_variant = variant;
            own.best_order = order;
            own.best_length = r.length;
            own.best_placements = std::move(r.placements);
        }
    };
    const auto have_layout = [&] {
        std::lock_guard guard(own.lock);
        return !own.best_placements.empty();
    };
    const std::uint64_t turn = worker % 2 == 1 ? kEarlyCompression : kLateCompression;
    if (worker == 0)
        skyline_starts(context, *state, control, deadline, keep_if_best);
    for (std::size_t i = worker; i < state->candidates.size() && !stopped(control, deadline); i += workers) {
        if (spent >= turn && have_layout())
            break;
        const SearchCandidate& candidate = state->candidates[i];
        CandidateResult r = evaluate_candidate(context, candidate.variant, candidate.order);
        keep_if_best(candidate.variant, candidate.order, r);
        if (!tick())
            return;
    }

    std::uint64_t variant = 0;
    std::vector<std::uint64_t> current;
    double length = 0.0;
    {
        std::lock_guard guard(own.lock);
        variant = own.best_variant;
        current = own.best_order;
        length = own.best_length;
    }
    std::uint64_t random = 0x2545f4914f6cdd1dULL ^ worker;
    if (current.size() >= 2 && variant < state->variants.size() && is_unit_order(state->variants[variant], current)) {
        const std::size_t units = current.size();
        const std::uint64_t limit = std::max<std::uint64_t>(400, 40 * units);
        random = static_cast<std::uint64_t>(units) ^ (static_cast<std::uint64_t>(worker) << 32) ^ 0x9e3779b97f4a7c15ULL;
        std::uint64_t count = 0;
        while (count < limit && spent < turn && !stopped(control, deadline)) {
            if (count % 32 == 0) {
                std::lock_guard guard(own.lock);
                if (own.best_length < length - 1e-6 && own.best_variant < state->variants.size() &&
                    is_unit_order(state->variants[own.best_variant], own.best_order)) {
                    variant = own.best_variant;
                    current = own.best_order;
                    length = own.best_length;
                }
            }
            std::vector<std::uint64_t> trial = current;
            apply_random_move(trial, random);
            ++count;
            const PairingVariant& v = state->variants.at(variant);
            bool same_shapes = trial.size() == current.size();
            for (std::size_t p = 0; same_shapes && p < trial.size(); ++p)
                same_shapes = shape_of(v.units.at(trial[p])) == shape_of(v.units.at(current[p]));
            if (same_shapes)
                continue;
            const double before = own.bound();
            CandidateResult r = evaluate_candidate(context, variant, trial);
            if (r.complete && r.length <= length + 1e-6) {
                current = std::move(trial);
                length = r.length;
                keep_if_best(variant, current, r);
            }
            if (own.bound() < before - 1e-6)
                count = 0;
            if (!tick())
                return;
        }
        random ^= 0x2545f4914f6cdd1dULL;
    }
    // Compresses the best of all; a worker that leaves a quiet search lays out a fresh
    // start of its own and compresses that until, at an epoch's end, it is the
    // shortest layout of the search, and then goes back to the best of all.
    const std::uint64_t seed = random;
    auto compression = std::make_unique<CompressionRun>(context, seed);
    NestSearchContext alone{alone_best, state, media, deadline, control, designs, baseline_length, context.sender};
    alone.overall = &search;
    alone.work = &decoded;
    std::unique_ptr<CompressionRun> apart; // the compression of a start of its own
    std::uint64_t rounds = 0;
    std::uint64_t draws = seed ^ 0x9e3779b97f4a7c15ULL;
    for (;;) {
        CompressionRun& run = apart ? *apart : *compression;
        const std::uint64_t before = run.queries();
        run.advance(1);
        // An attempt that made no query still counts, so that every epoch ends.
        work += std::max<std::uint64_t>(run.queries() - before, kLeastAttemptWork);
        if (!tick(!run.started()))
            return;
        if (!crossed)
            continue;
        if (apart) {
            std::scoped_lock guard(own.lock, alone_best.lock);
            if (!(alone_best.best_length < own.best_length - 1e-6))
                continue;
            // Its own layout is the shortest: the others take it up after the next epoch.
            own.best_variant = alone_best.best_variant;
            own.best_order = alone_best.best_order;
            own.best_length = alone_best.best_length;
            own.best_placements = alone_best.best_placements;
            apart.reset();
            compression = std::make_unique<CompressionRun>(context, seed ^ (rounds * 0x94d049bb133111ebULL));
            continue;
        }
        if (!leaves_when_quiet(worker) || state->candidates.empty() || !board.quiet(worker))
            continue;
        ++rounds;
        draws = draws * 6364136223846793005ULL + 1442695040888963407ULL;
        const SearchCandidate& start = state->candidates[(draws >> 33) % state->candidates.size()];
        // A few random moves make each start another one.
        std::vector<std::uint64_t> order = start.order;
        for (int k = 0; k < 3; ++k)
            apply_random_move(order, draws);
        {
            std::lock_guard guard(alone_best.lock);
            alone_best.best_length = std::numeric_limits<double>::infinity();
            alone_best.best_placements.clear();
        }
        found = std::min(found, alone_best.bound());
        alone_best.set_bound(std::numeric_limits<double>::infinity());
        const CandidateResult r = evaluate_candidate(alone, start.variant, order);
        if (r.complete && !r.placements.empty()) {
            keep_shorter(alone_best, start.variant, order, r);
            apart = std::make_unique<CompressionRun>(alone, seed ^ (rounds * 0xbf58476d1ce4e5b9ULL));
        }
    }
}

} // namespace

std::vector<std::vector<std::size_t>> couple_sets(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranked,
                                                  std::size_t most)
{
    std::vector<std::vector<std::size_t>> sets;
    std::vector<bool> held(ranked.size(), false);
    for (std::size_t lead = 0; lead < ranked.size() && sets.size() < most; ++lead) {
        if (held[lead] || ranked[lead].first == ranked[lead].second)
            continue;
        std::vector<std::size_t> set{lead};
        std::set<std::uint64_t> used{ranked[lead].first, ranked[lead].second};
        held[lead] = true;
        for (std::size_t k = 0; k < ranked.size(); ++k) {
            const auto [a, b] = ranked[k];
            if (k == lead || a == b || used.contains(a) || used.contains(b))
                continue;
            used.insert(a);
            used.insert(b);
            held[k] = true;
            set.push_back(k);
        }
        std::sort(set.begin(), set.end());
        sets.push_back(std::move(set));
    }
    return sets;
}

std::vector<std::vector<std::uint64_t>> pairing_plan(const std::vector<std::uint64_t>& with_pair)
{
    std::vector<std::vector<std::uint64_t>> plan;
    if (!with_pair.empty())
        plan.push_back(with_pair);
    if (with_pair.size() >= 2 && with_pair.size() <= 4)
        for (std::uint64_t d : with_pair) {
            plan.push_back({d});
            if (with_pair.size() > 2) {
                std::vector<std::uint64_t> others;
                for (std::uint64_t e : with_pair)
                    if (e != d)
                        others.push_back(e);
                plan.push_back(std::move(others));
            }
        }
    plan.push_back({});
    return plan;
}

void run_nest_search(const std::vector<NestDesign>& designs, const NestMedia& media, SharedBest& shared,
                     NestControl& control, NestClockPoint start, NestClockPoint deadline, std::size_t threads,
                     double baseline_length, NestSearchSender sender, NestHandoffSlot& slot,
                     std::optional<std::uint64_t> epochs)
{
    // Whatever way this ends, a thrown failure included, a worker waiting for the
    // hand-off is released at once instead of at the deadline.
    struct ReleaseSlot {
        NestHandoffSlot& slot;
        ~ReleaseSlot() { slot.set(nullptr); }
    } release{slot};
    const auto budget = deadline > start ? deadline - start : NestClockPoint::duration::zero();
    deadline = start + budget;
    std::uint64_t total_copies = 0;
    for (const NestDesign& d : designs)
        total_copies += d.copies;
    if (designs.empty() || total_copies < 2 || budget == NestClockPoint::duration::zero()) {
        slot.set(nullptr);
        return;
    }
    threads = std::max<std::size_t>(threads, 1); // the calling thread is a worker in any case
    const unsigned x_steps = media.quality == 1 ? 16 : media.quality == 2 ? 32 : 64;
    const std::vector<double> angles = search_angles(media);
    // The pairs may take a quarter of the budget, of at most a short one: a longer
    // budget pairs as a short one does, and so goes through its whole course.
    const auto quarter = start + std::chrono::duration_cast<NestClockPoint::duration>(
                                     std::chrono::duration<double>(
                                         std::chrono::duration<double>(std::min<NestClockPoint::duration>(
                                                                           budget, kShortBudget))
                                             .count() *
                                         0.25));

    std::vector<std::uint64_t> indices(designs.size());
    for (std::uint64_t i = 0; i < designs.size(); ++i)
        indices[i] = i;
    const std::vector<std::optional<NestUnit>> pairs =
        parallel_map(indices, threads, [&](std::uint64_t d) -> std::optional<NestUnit> {
            if (designs[d].copies < 2)
                return std::nullopt;
            OutlineCache cache{designs, media, {}};
            return find_best_pair(cache, d, quarter, &control.cancelled);
        });
    std::vector<std::uint64_t> with_pair;
    for (std::uint64_t i = 0; i < pairs.size(); ++i)
        if (pairs[i])
            with_pair.push_back(i);
    const std::vector<std::vector<NestUnit>> mixed = mixed_pairs(designs, media, pairs, threads, quarter, control.cancelled);
    std::vector<PairingVariant> variants;
    for (const auto& set : pairing_plan(with_pair))
        variants.push_back(build_pairing_variant(designs, pairs, std::set<std::uint64_t>(set.begin(), set.end())));
    // The couples' variants, one per set: each couple's designs in their couples as far
    // as their copies go, every other design as in the first variant. Before the last,
    // which must stay the one pairing nothing.
    const std::size_t couples_variant = mixed.empty() ? variants.size() : (variants.size() > 1 ? 1 : 0);
    const std::size_t couples_variants = mixed.size();
    for (std::size_t k = 0; k < mixed.size(); ++k)
        variants.insert(variants.begin() + static_cast<std::ptrdiff_t>(couples_variant + k),
                        build_pairing_variant(designs, pairs, std::set<std::uint64_t>(with_pair.begin(), with_pair.end()),
                                              mixed[k]));

    std::vector<UnitShape> shapes;
    std::vector<std::vector<NestInstance>> shape_items;
    std::map<UnitShape, std::size_t> shape_index;
    for (const PairingVariant& v : variants)
        for (const NestUnit& u : v.units)
            if (shape_index.emplace(shape_of(u), shapes.size()).second) {
                shapes.push_back(shape_of(u));
                shape_items.push_back(u.items);
            }
    std::vector<std::size_t> shape_ids(shapes.size());
    for (std::size_t i = 0; i < shape_ids.size(); ++i)
        shape_ids[i] = i;
    const std::vector<std::shared_ptr<const RotatedForms>> catalogue =
        parallel_map(shape_ids, threads, [&](std::size_t id) {
            OutlineCache cache{designs, media, {}};
            auto forms = std::make_shared<RotatedForms>();
            for (double angle : angles) {
                if (std::chrono::steady_clock::now() > deadline || control.cancelled.load(std::memory_order_relaxed)) {
                    forms->clear();
                    break;
                }
                if (auto form = rotate_unit(cache, shape_items[id], angle))
                    forms->push_back(std::move(*form));
            }
            return std::shared_ptr<const RotatedForms>(std::move(forms));
        });
    if (std::any_of(catalogue.begin(), catalogue.end(), [](const auto& f) { return f->empty(); })) {
        slot.set(nullptr);
        return;
    }
    for (PairingVariant& v : variants)
        for (const NestUnit& u : v.units)
            v.unit_forms.push_back(catalogue[shape_index.at(shape_of(u))]);

    auto state = std::make_shared<NestSearchState>();
    state->x_steps = x_steps;
    // The couples' seeds come after every other variant's: they add starts, and take
    // none of the reordering's first evaluations from the others. The couples' sets
    // take turns, seed by seed: the reordering may end long before the queue does, and
    // each set should have its first seeds tried.
    for (std::uint64_t vi = 0; vi < variants.size(); ++vi) {
        if (vi >= couples_variant && vi < couples_variant + couples_variants)
            continue;
        for (auto& order : seed_orders(OrderingContext{variants[vi].units, variants[vi].unit_forms, designs}))
            state->candidates.push_back(SearchCandidate{vi, std::move(order)});
    }
    std::vector<std::vector<std::vector<std::uint64_t>>> couple_seeds;
    for (std::uint64_t k = 0; k < couples_variants; ++k) {
        const PairingVariant& v = variants[couples_variant + k];
        couple_seeds.push_back(seed_orders(OrderingContext{v.units, v.unit_forms, designs}));
    }
    for (std::size_t i = 0, more = 1; more; ++i) {
        more = 0;
        for (std::uint64_t k = 0; k < couples_variants; ++k)
            if (i < couple_seeds[k].size()) {
                state->candidates.push_back(SearchCandidate{couples_variant + k, std::move(couple_seeds[k][i])});
                more = 1;
            }
    }
    {
        std::lock_guard guard(shared.lock);
        shared.best_order.resize(variants.front().units.size());
        for (std::uint64_t i = 0; i < shared.best_order.size(); ++i)
            shared.best_order[i] = i;
        shared.best_variant = 0;
        shared.best_length = std::numeric_limits<double>::infinity();
    }
    state->variants = std::move(variants);
    std::shared_ptr<const NestSearchState> shared_state = std::move(state);
    slot.set(shared_state);

    // A helper that fails must not end the program: its failure is kept and
    // rethrown here once every helper has ended, where the caller's own guard
    // reports it as it reports a failure of the search itself.
    std::exception_ptr helper_failure;
    std::mutex failure_lock;
    EpochBoard board(threads, epochs, shared);
    std::vector<SharedBest> own(threads);
    {
        std::vector<std::jthread> helpers;
        for (std::size_t k = 1; k < threads; ++k)
            helpers.emplace_back([&, k, copy = sender]() mutable {
                try {
                    epoch_worker(k, threads, designs, media, shared_state, own[k], shared, board, control, deadline,
                                 baseline_length, std::move(copy));
                } catch (...) {
                    const std::lock_guard lock(failure_lock);
                    if (!helper_failure)
                        helper_failure = std::current_exception();
                }
            });
        epoch_worker(0, threads, designs, media, shared_state, own[0], shared, board, control, deadline,
                     baseline_length, std::move(sender));
    }
    if (helper_failure)
        std::rethrow_exception(helper_failure);
    // The shared best holds the best layout of the run, of an epoch cut short too.
    std::lock_guard guard(shared.lock);
    for (SharedBest& o : own)
        if (o.best_length < shared.best_length - 1e-6 && !o.best_placements.empty()) {
            shared.best_variant = o.best_variant;
            shared.best_order = std::move(o.best_order);
            shared.best_length = o.best_length;
            shared.best_placements = std::move(o.best_placements);
        }
}

void handoff_nest_search(std::size_t worker, const std::vector<NestDesign>& designs, const NestMedia& media,
                         SharedBest& shared, NestControl& control, NestClockPoint deadline, double baseline_length,
                         NestSearchSender sender, NestHandoffSlot& slot)
{
    while (!slot.is_set()) {
        if (stopped(control, deadline))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (auto state = slot.get())
        search_worker(worker, designs, media, std::move(state), shared, control, deadline, baseline_length,
                      std::move(sender));
}

void search_worker(std::size_t worker, const std::vector<NestDesign>& designs, const NestMedia& media,
                   std::shared_ptr<const NestSearchState> state, SharedBest& shared, NestControl& control,
                   NestClockPoint deadline, double baseline_length, NestSearchSender sender)
{
    NestSearchContext context{shared, state, media, deadline, control, designs, baseline_length, std::move(sender)};
    // Half of the workers turn to compressing the strip once a tenth of the budget has gone
    // and a layout exists; the others go on with seeds and reordering, which give the
    // compression other starts, and compress once three tenths have gone or reordering has
    // run dry: once a few starts exist, compressing shortens the strip more than
    // reordering does.
    // The shares are of at most a 12 s budget: reordering gains little after its first
    // seconds, so a longer budget goes to compressing, and its first seconds are spent
    // as a shorter budget's are, which keeps the shorter budget's result within reach.
    const auto now = std::chrono::steady_clock::now();
    const auto left = std::min<NestClockPoint::duration>(deadline > now ? deadline - now : NestClockPoint::duration::zero(),
                                                         kShortBudget);
    const auto reorder_end = now + (worker % 2 == 1 ? left / 10 : left * 3 / 10);
    const auto have_layout = [&] {
        std::lock_guard guard(shared.lock);
        return !shared.best_placements.empty();
    };
    const auto keep_if_best = [&](std::uint64_t variant, const std::vector<std::uint64_t>& order, CandidateResult& r) {
        if (!r.complete || r.placements.empty())
            return;
        std::lock_guard guard(shared.lock);
        if (r.length < shared.best_length - 1e-6) {
            shared.best_variant = variant;
            shared.best_order = order;
            shared.best_length = r.length;
            shared.best_placements = std::move(r.placements);
        }
    };
    if (worker == 0)
        skyline_starts(context, *state, control, deadline, keep_if_best);
    for (;;) {
        if (stopped(control, deadline))
            break;
        if (std::chrono::steady_clock::now() >= reorder_end && have_layout())
            break;
        const std::uint64_t i = shared.next_candidate.fetch_add(1, std::memory_order_relaxed);
        if (i >= state->candidates.size())
            break;
        const SearchCandidate& candidate = state->candidates[i];
        CandidateResult r = evaluate_candidate(context, candidate.variant, candidate.order);
        keep_if_best(candidate.variant, candidate.order, r);
    }

    std::uint64_t variant = 0;
    std::vector<std::uint64_t> current;
    double length = 0.0;
    {
        std::lock_guard guard(shared.lock);
        variant = shared.best_variant;
        current = shared.best_order;
        length = shared.best_length;
    }
    if (current.size() < 2 || variant >= state->variants.size() || !is_unit_order(state->variants[variant], current)) {
        compress_worker(context, 0x2545f4914f6cdd1dULL ^ worker);
        return;
    }
    const std::size_t units = current.size();
    const std::uint64_t limit = std::max<std::uint64_t>(400, 40 * units);
    std::uint64_t random = static_cast<std::uint64_t>(units) ^ (static_cast<std::uint64_t>(worker) << 32) ^
                           0x9e3779b97f4a7c15ULL;
    std::uint64_t count = 0;
    while (!stopped(control, deadline) && count < limit && std::chrono::steady_clock::now() < reorder_end) {
        if (count % 32 == 0) {
            std::lock_guard guard(shared.lock);
            if (shared.best_length < length - 1e-6 && shared.best_variant < state->variants.size() &&
                is_unit_order(state->variants[shared.best_variant], shared.best_order)) {
                variant = shared.best_variant;
                current = shared.best_order;
                length = shared.best_length;
            }
        }
        std::vector<std::uint64_t> trial = current;
        apply_random_move(trial, random);
        ++count;
        const PairingVariant& v = state->variants.at(variant);
        bool same_shapes = trial.size() == current.size();
        for (std::size_t p = 0; same_shapes && p < trial.size(); ++p) {
            const NestUnit& a = v.units.at(trial[p]);
            const NestUnit& b = v.units.at(current[p]);
            same_shapes = shape_of(a) == shape_of(b);
        }
        if (same_shapes)
            continue;
        const double before = shared.bound();
        CandidateResult r = evaluate_candidate(context, variant, trial);
        if (!r.complete)
            continue;
        if (r.length <= length + 1e-6) {
            current = std::move(trial);
            length = r.length;
            keep_if_best(variant, current, r);
        }
        if (shared.bound() < before - 1e-6)
            count = 0;
    }
    compress_worker(context, random ^ 0x2545f4914f6cdd1dULL);
}

} // namespace tracer
