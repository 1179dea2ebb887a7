// Polling a page render so that a viewer can abandon it.
//
// A render asks renderAbandoned() between its bands and strips and inside long decodes; the
// answer comes from the poll of the RenderPollScope in force on the calling thread (none: a
// render is never abandoned). Once the poll has said stop, every later question of the same
// scope says stop too, so that each level of the render gives up on its way out and the render
// ends as a failed one (false), leaving its owner to drop what it drew.
#ifndef CTL_RENDER_POLL_H
#define CTL_RENDER_POLL_H

namespace ctl {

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

 private:
  friend bool renderAbandoned();
  RenderPoll *poll_;
  RenderPollScope *outer_;
  bool abandoned_ = false;
};

// Asks the poll in force; true from its first stop on.
bool renderAbandoned();

}  // namespace ctl

#endif
