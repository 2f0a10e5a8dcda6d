// The records the nest search exchanges: units (single copies or interlocking
// pairs), the rotated forms of a unit shape, pairing variants, candidates, the
// state every worker reads, the shared best with its lock and atomic bound,
// the evaluation context, the result message and the set-once hand-off slot.
#pragma once
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include "tracer/channel.h"
#include "tracer/nest/layout.h"
#include "tracer/nest/outline.h"

namespace tracer {

// Cell size of the occupancy raster and the coarse steps of the search: 1.5 mm.
inline constexpr double kSearchCell = 5.669291338582678;

// Distance by which every clearance outline of the search stands out from a footprint.
inline double search_allowance(const NestMedia& media) { return media.spacing * 0.5 + 0.15 + 0.03; }

// The turns the media allows: every 15 degrees, quarter turns, or none.
inline std::vector<double> search_angles(const NestMedia& media)
{
    std::vector<double> angles{0.0};
    if (media.free_angles) {
        angles.clear();
        for (int k = 0; k < 24; ++k)
            angles.push_back(15.0 * k);
    } else if (media.allow_rotation) {
        angles = {0.0, 90.0, 180.0, 270.0};
    }
    return angles;
}

struct NestUnit {
    std::vector<NestInstance> items; // relative to the unit's origin
    std::uint64_t design = 0;
};

struct RotatedForm {
    std::vector<NestInstance> members;
    Outline outlines;                 // one clearance outline per member, in place
    std::vector<Polyline> sample_rings;
    std::vector<Point> probe_points;
    std::vector<EdgeEntry> edges;
    double min_x = 0.0, min_y = 0.0, max_x = 0.0, max_y = 0.0;
    // Bounds of the members' own footprints. The clearance outline is not an
    // exact offset (chords of its arcs, thinning), so the media limits are
    // taken from these, never from the clearance bounds less the allowance.
    double foot_min_x = 0.0, foot_min_y = 0.0, foot_max_x = 0.0, foot_max_y = 0.0;
};

using RotatedForms = std::vector<RotatedForm>;

struct PairingVariant {
    std::vector<NestUnit> units;
    std::vector<std::shared_ptr<const RotatedForms>> unit_forms;
};

struct SearchCandidate {
    std::uint64_t variant = 0;
    std::vector<std::uint64_t> order;
};

// Where one unit of a candidate lies: its rotated form and the form's offset.
struct UnitPlacement {
    std::uint64_t unit = 0;
    std::size_t form = 0;
    double x = 0.0, y = 0.0;
};

struct NestSearchState {
    std::vector<PairingVariant> variants;
    std::vector<SearchCandidate> candidates;
    unsigned x_steps = 16;
};

// The best candidate of all workers. The lock guards the four best_ fields
// and is held only to compare and copy; length_bound holds the bit pattern of
// a non-negative length and is only ever lowered.
struct SharedBest {
    std::mutex lock;
    std::vector<std::uint64_t> best_order;
    std::uint64_t best_variant = 0;
    double best_length = std::numeric_limits<double>::infinity();
    // The best layout's units in place (of best_variant); the compression starts from it.
    std::vector<UnitPlacement> best_placements;
    std::atomic<std::uint64_t> length_bound{std::bit_cast<std::uint64_t>(std::numeric_limits<double>::infinity())};
    std::atomic<std::uint64_t> next_candidate{0};

    double bound() const { return std::bit_cast<double>(length_bound.load(std::memory_order_acquire)); }
    void set_bound(double length) { length_bound.store(std::bit_cast<std::uint64_t>(length), std::memory_order_release); }
    // Atomic minimum on the bit patterns (ordered like the non-negative values).
    void lower_bound(double length);
};

using NestClockPoint = std::chrono::steady_clock::time_point;

struct NestSearchMessage {
    NestLayout layout;
};

using NestSearchSender = Sender<NestSearchMessage>;

// A set-once cell: empty until set, then either a state or the empty value.
class NestHandoffSlot {
public:
    // True when this call set the slot; a value offered later is dropped.
    bool set(std::shared_ptr<const NestSearchState> state);
    bool is_set() const;
    // The value once set (null for the empty value).
    std::shared_ptr<const NestSearchState> get() const;

private:
    mutable std::mutex mutex_;
    bool set_ = false;
    std::shared_ptr<const NestSearchState> state_;
};

struct NestSearchContext {
    SharedBest& shared;
    std::shared_ptr<const NestSearchState> state;
    const NestMedia& media;
    NestClockPoint deadline;
    NestControl& control;
    const std::vector<NestDesign>& designs;
    double baseline_length = 0.0;
    NestSearchSender sender;
    // For a worker on a start of its own: `shared` is its own best, this the
    // best of the whole search, and only a layout shorter than this is sent.
    SharedBest* overall = nullptr;
    // When set, the exact collision queries this worker's evaluations make are
    // added here too: the search counts its work in them, not in time.
    std::uint64_t* work = nullptr;
};

// Whether a layout of this length, which has passed the bound of `shared`, is
// sent: on a start of its own it must pass the whole search's bound too, which
// it then lowers.
bool claim_overall(NestSearchContext& context, double length);

} // namespace tracer
