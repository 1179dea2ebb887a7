// The control's message channel: lines of the libraries' states and the control's own, handed
// to the host's sink.
#include "message_channel.h"

#include <cstdarg>
#include <cstdio>

#include "qtz_err.h"

namespace ctl {

void MessageChannel::send(int32_t kind, const char *text) const {
  if (sink_ != nullptr && text != nullptr) sink_->message(kind, text);
}

void MessageChannel::printer(void *channel, int32_t code, const char *format, ...) {
  const auto *self = static_cast<const MessageChannel *>(channel);
  if (self == nullptr || self->sink_ == nullptr || format == nullptr || code == QTZ_MSG_REPORT)
    return;
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  self->send(code == QTZ_MSG_WARNING ? comp::kMessageWarning : comp::kMessageError, text);
}

}  // namespace ctl
