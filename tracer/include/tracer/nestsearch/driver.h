// The parallel, time-budgeted nest search: interlocking pairs, the unit
// catalogue, seed candidates, then workers improving one shared best until
// the deadline. Improved layouts go out on the result channel.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>
#include "tracer/nest/design.h"
#include "tracer/nestsearch/model.h"

namespace tracer {

// Sets the hand-off slot exactly once; the sender is dropped on return. The workers
// meet after each epoch, a fixed amount of work each, and go on from the best
// layout of all: with the same inputs, thread count and number of epochs, a run
// takes the same course and ends with the same layout, whatever the clock says. The
// run ends after `epochs` epochs when given, or when the deadline passes or the
// search is cancelled (abandoning the epoch it is in); the shared best then holds
// its best layout.
void run_nest_search(const std::vector<NestDesign>& designs, const NestMedia& media, SharedBest& shared,
                     NestControl& control, NestClockPoint start, NestClockPoint deadline, std::size_t threads,
                     double baseline_length, NestSearchSender sender, NestHandoffSlot& slot,
                     std::optional<std::uint64_t> epochs = std::nullopt);

// Joins a running search as one more worker once its state is published.
void handoff_nest_search(std::size_t worker, const std::vector<NestDesign>& designs, const NestMedia& media,
                         SharedBest& shared, NestControl& control, NestClockPoint deadline, double baseline_length,
                         NestSearchSender sender, NestHandoffSlot& slot);

// A worker outside the epochs, for one that joins late: it takes seeds from the
// shared counter and follows the shared best as it changes.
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
