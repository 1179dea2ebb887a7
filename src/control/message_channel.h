// MessageChannel: where a control's messages go, one line each: the warnings and errors of the
// libraries that read its document and why a document could not be opened. The control owns
// one channel for its whole life; its documents' library states print into it (printer, with
// the channel as the state's stream), and the channel hands each line to the sink its host
// advised (comp::MessageSink), or drops it when there is none: nothing reaches the terminal.
#ifndef CTL_MESSAGE_CHANNEL_H
#define CTL_MESSAGE_CHANNEL_H

#include <cstdint>

#include "comp_dispatch.h"

namespace ctl {

class MessageChannel {
 public:
  void setSink(comp::MessageSink *sink) { sink_ = sink; }
  comp::MessageSink *sink() const { return sink_; }
  // Hands one line of kind (comp::kMessageWarning, ...) to the sink.
  void send(int32_t kind, const char *text) const;

  // A library state's printer (QtzErrPrinter) over a channel, which is its stream: warnings
  // (QTZ_MSG_WARNING) go as kMessageWarning, report lines (QTZ_MSG_REPORT) are dropped, every
  // other code goes as kMessageError; the formatted line is cut at 511 bytes.
  static void printer(void *channel, int32_t code, const char *format, ...)
      __attribute__((format(printf, 3, 4)));

 private:
  comp::MessageSink *sink_ = nullptr;
};

}  // namespace ctl

#endif
