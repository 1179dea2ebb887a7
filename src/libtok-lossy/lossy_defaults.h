// The default token options of the encoder, for the classifier's tests and benchmarks (the
// encoder state carries the same values).
#ifndef LOSSY_DEFAULTS_H
#define LOSSY_DEFAULTS_H

#include "tok_lossy_internal.h"

namespace tok {

inline TokOptions defaultOptions(QtzState *state) {
  TokOptions o = kTokDefaultOptions;
  o.state = state;
  return o;
}

}  // namespace tok

#endif
