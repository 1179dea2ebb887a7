// The render poll in force on each thread (each control renders on its own thread).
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

}  // namespace ctl
