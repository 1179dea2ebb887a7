// The JBIG2 output object: made around the back end's handle, ended with the current
// dictionary released before the handle is closed (the close frees the handle, and the
// release reaches the handle's dictionary lists).
#include "qtz_internal.h"
#include "qtz_owners_internal.h"
#include "tcly_out_internal.h"

// Sets up the output object and opens the back end through ops->open; *out is written only once
// open has succeeded, so a failed open hands nothing out.
extern "C" int32_t tcly_out_init(QtzState *state, TclyOutput **out, int32_t one, uint8_t writePdf,
                                 const void *optionBlock, int32_t tokenOption1, uint8_t spareByte,
                                 uint8_t pageDictFlagOff, int32_t outputMode, uint8_t verbose,
                                 const TclyOutOps *ops) {
  // With no state there is nothing to report through, so the parameter error is returned directly.
  if (state == nullptr) return QTZ_ERR_PARAM;
  if (out == nullptr || ops == nullptr || ops->open == nullptr)
    return qtz::report(state, QTZ_ERR_NULL);
  qtz::OwnedBlock<TclyOutput> made(
      state, static_cast<TclyOutput *>(qtz::allocateZeroed(state, 1, sizeof(TclyOutput))));
  if (!made) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  made->state = state;
  made->one = one;
  made->spareByte = spareByte;
  made->tokenOption1 = tokenOption1;
  made->pageDictFlagOff = pageDictFlagOff;
  made->optionBlock = optionBlock;
  made->verbose = verbose;
  made->ops = *ops;
  // The caller's user pointer is cleared; open fills it through &made->ops.user, and freeDict and
  // close later receive that value.
  made->ops.user = nullptr;
  const int32_t status =
      made->ops.open(optionBlock, state, outputMode, 1, writePdf, &made->handle, &made->ops.user);
  if (status != QTZ_OK) return status;
  *out = made.release();
  return QTZ_OK;
}

extern "C" int32_t tcly_out_end(TclyOutput *out) {
  // Ending a null output does nothing and succeeds.
  if (out == nullptr) return QTZ_OK;
  int32_t freed = QTZ_OK;
  if (out->dictionary != nullptr && out->ops.freeDict != nullptr)
    freed = out->ops.freeDict(out->dictionary, out->handle, out->ops.user);
  out->dictionary = nullptr;
  int32_t status = QTZ_OK;
  if (out->ops.close != nullptr) status = out->ops.close(out->handle, out->ops.user);
  qtz::release(out->state, out);
  // A close failure is returned ahead of a dictionary-release failure; QTZ_OK comes back only when
  // both succeed or were skipped.
  return status != QTZ_OK ? status : freed;
}
