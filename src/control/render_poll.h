// Polling a page render so that a viewer can abandon it.
//
// A render asks renderAbandoned() between its bands and strips and inside long decodes; the
// answer comes from the poll of the RenderPollScope in force on the calling thread (none: a
// render is never abandoned). Once the poll has said stop, every later question of the same
// scope says stop too, so that each level of the render gives up on its way out and the render
// ends as a failed one (false), leaving its owner to drop what it drew.
//
// The scope also keeps why its render failed: each failure point of the render path returns
// renderFailed(kUnitPaintPages, status), which records the first failure of the scope (the unit
// where the render failed and the status it met there: the code of the library it called, or the
// control's reading of what it refused) and gives false; the levels above it return false as before
// and leave the first reason standing. An abandoned render records no failure.
#ifndef CTL_RENDER_POLL_H
#define CTL_RENDER_POLL_H

#include <cstdint>
#include <new>

#include "qtz_err.h"

namespace ctl {

// Why a render failed: the unit (the file's name without extension) and the status. A null
// unit: no failure recorded.
struct RenderFailure {
  const char *unit = nullptr;
  int32_t status = 0;
};

class RenderPoll {
 public:
  virtual ~RenderPoll() = default;
  // True when the render in progress is to stop.
  virtual bool Abandon() = 0;
};

// Puts poll in force on this thread for its lifetime (scopes nest; the inner one decides).
class RenderPollScope {
 public:
  explicit RenderPollScope(RenderPoll *poll);
  ~RenderPollScope();
  RenderPollScope(const RenderPollScope &) = delete;
  RenderPollScope &operator=(const RenderPollScope &) = delete;

  // Whether the scope's render was told to stop.
  bool abandoned() const { return abandoned_; }
  // The first failure recorded in the scope.
  const RenderFailure &failure() const { return failure_; }
  // The reason of a failed render of the scope: the first failure recorded, or, when no failure
  // point told one, the caller's own refusal (unit, PARAM).
  RenderFailure failureOr(const char *unit) const {
    return failure_.unit != nullptr ? failure_ : RenderFailure{unit, QTZ_ERR_PARAM};
  }

 private:
  friend bool renderAbandoned();
  friend bool renderFailed(const char *unit, int32_t status);
  RenderPoll *poll_;
  RenderPollScope *outer_;
  bool abandoned_ = false;
  RenderFailure failure_;
};

// Asks the poll in force; true from its first stop on.
bool renderAbandoned();

// Records unit and status as the failure of the scope in force when it has none yet and was not
// abandoned (no scope: nothing is recorded); always false, for
// `return renderFailed(kUnitPaintPages, status);` (the unit's constant is named after its file).
bool renderFailed(const char *unit, int32_t status);

// draw() (a page's render), with an allocation of its standard containers that throws ending
// the render as a failure out of memory (unit, QTZ_ERR_NO_MEMORY) instead of the host.
template <typename Draw>
bool renderCatchingNoMemory(const char *unit, Draw &&draw) {
  try {
    return draw();
  } catch (const std::bad_alloc &) {
    return renderFailed(unit, QTZ_ERR_NO_MEMORY);
  }
}

}  // namespace ctl

#endif
