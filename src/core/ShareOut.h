#pragma once
// Sharing a loop of independent pieces of work (tiles of a picture, curves of a plot) between
// the calling thread and a few threads of the global pool, without making the caller wait for
// a thread that a busy machine has not started yet.

#include <functional>

namespace oculane {

// Runs work(k) for every k in [0, count) on the calling thread and on up to `helpers` threads
// of the global pool, each taking the next k left; returns once every k is done, rethrowing
// the first failure. A helper that starts only after the last k was taken finds nothing to do
// and touches nothing but the shared counters, so the caller never waits for one to start.
void shareOut(int count, int helpers, const std::function<void(int)>& work);

// The helpers worth asking for while the user waits on a repaint: up to three, fewer on a
// machine with fewer cores.
int shareOutHelpers();
// The helpers for a bulk job (a record's surfaces, a volume's curves): every other core, up to
// seven.
int bulkHelpers();

}  // namespace oculane
