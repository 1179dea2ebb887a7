// How long the viewer tests wait for what the window system does on its own time (a window
// mapped, placed or made active, an event delivered, the focus moved, a repaint shown). Each wait
// polls its condition while Qt's events are handled and returns as soon as it holds: the deadline
// only ends a wait whose condition never comes, so it is long enough to hold on a machine whose
// cores are busy with other work (where the X server and the program under test may each wait
// seconds for a core), and a fault still fails the test rather than hanging it.
#pragma once

namespace viewer {

inline constexpr int kPatienceMs = 30000;

}  // namespace viewer
