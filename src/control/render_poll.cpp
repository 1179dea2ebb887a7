// The render poll in force on each thread (each control renders on its own thread) and the
// first failure of its render.
#include "render_poll.h"

namespace ctl {
namespace {

thread_local RenderPollScope *current = nullptr;

}  // namespace

RenderPollScope::RenderPollScope(RenderPoll *poll) : poll_(poll), outer_(current) {
  current = this;
}

RenderPollScope::~RenderPollScope() {
  current = outer_;
}

bool renderAbandoned() {
  RenderPollScope *scope = current;
  if (scope == nullptr || scope->poll_ == nullptr) return false;
  if (!scope->abandoned_) scope->abandoned_ = scope->poll_->Abandon();
  return scope->abandoned_;
}

bool renderFailed(const char *unit, int32_t status) {
  RenderPollScope *scope = current;
  // A failure met on the way out of an abandoned render (a decoder stopped by the poll reports
  // an error of its own) is not the render's.
  if (scope != nullptr && !scope->abandoned_ && scope->failure_.unit == nullptr)
    scope->failure_ = {unit, status};
  return false;
}

}  // namespace ctl
