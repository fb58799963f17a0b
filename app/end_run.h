#pragma once
// The end of a run from wherever the program is, also from inside a modal box (a signal,
// --quit-after): no box may hold the end up.
#include <functional>

namespace vos {

// Every box open closes as its Cancel (or No) would, every box opened later closes so at
// once, and endLoop ends the event loop; the code that opened a box goes on with that answer,
// and main then takes the program down in its usual order. In force for the rest of the run.
void EndRun(const std::function<void()>& endLoop);
// Whether EndRun has run.
bool RunEnding();
// Tests: boxes are shown again.
void ResetRunEnding();

}  // namespace vos
