// The parallel, time-budgeted nest search: interlocking pairs, the unit
// catalogue, seed candidates, then workers improving one shared best until
// the deadline. Improved layouts go out on the result channel.
#pragma once
#include <cstdint>
#include <vector>
#include "tracer/nest/design.h"
#include "tracer/nestsearch/model.h"

namespace tracer {

// Sets the hand-off slot exactly once; the sender is dropped on return.
void run_nest_search(const std::vector<NestDesign>& designs, const NestMedia& media, SharedBest& shared,
                     NestControl& control, NestClockPoint start, NestClockPoint deadline, std::size_t threads,
                     double baseline_length, NestSearchSender sender, NestHandoffSlot& slot);

// Joins a running search as one more worker once its state is published.
void handoff_nest_search(std::size_t worker, const std::vector<NestDesign>& designs, const NestMedia& media,
                         SharedBest& shared, NestControl& control, NestClockPoint deadline, double baseline_length,
                         NestSearchSender sender, NestHandoffSlot& slot);

void search_worker(std::size_t worker, const std::vector<NestDesign>& designs, const NestMedia& media,
                   std::shared_ptr<const NestSearchState> state, SharedBest& shared, NestControl& control,
                   NestClockPoint deadline, double baseline_length, NestSearchSender sender);

// The pairing-variant plan for the designs with a pair (ascending): the sets of paired designs, in order.
std::vector<std::vector<std::uint64_t>> pairing_plan(const std::vector<std::uint64_t>& with_pair);

// Sets of couples (two designs each, best first) that share no design, at most `most`
// of them, as indices into `ranked`. The first takes the best couples in turn; each
// further one is led by the best couple no set holds yet, so a design may go into
// another couple in another set, and is filled in turn with the couples it leaves free.
std::vector<std::vector<std::size_t>> couple_sets(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranked,
                                                  std::size_t most);

} // namespace tracer
