#pragma once

#include <functional>

namespace vexa::base {

// Runs `work` on one of a few process-wide threads, for work that must not hold up the caller's
// thread (a VU's worker runs many VUs): key generation, whole-file reads. The work owns what it
// uses and reports back on its own (for a script, through its VU's event loop). Work still queued
// when the process exits is dropped.
void run_in_background(std::function<void()> work);

// As run_in_background, for work that mostly waits on a peer (a secret source's requests with their
// retries and back-off): a pool of its own, so that slow peers never hold up the work above.
void run_waiting_in_background(std::function<void()> work);

}  // namespace vexa::base
