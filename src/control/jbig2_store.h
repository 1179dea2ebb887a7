// Jbig2GlobalStore: the JBIG2 global data of one TIFF-FX document, read once and decoded
// once.
//
// The store keeps every global data block that a band of the document refers to, by its index
// in the document's global data table, and one shared decoder (keep-all, no page) into which
// the bands' renders feed the blocks they name; the decoder skips segments it has seen, so a
// block fed again adds nothing. The bitmaps its dictionaries keep count against one budget of
// the document (the decoder's keptLimit), and a block past it fails its band. It runs in a
// quiet library state of its own: a decoding failure reaches the render as a failed band and is
// never printed. A store whose state or decoder cannot be made keeps no decoder, and the JBIG2
// bands of its document then fail to render.
#ifndef CTL_JBIG2_STORE_H
#define CTL_JBIG2_STORE_H

#include <cstdint>
#include <map>

#include "jbig2_decoder.h"
#include "tfx_io.h"

struct QtzState;

namespace ctl {

class Jbig2GlobalStore {
 public:
  // The most a band's page decoder may do over and above four times its own image (a band
  // smaller than this gets an allowance of its own size and a little more).
  static constexpr int64_t kPixelAllowance = int64_t{1} << 26;
  // The work one decode call may do in the shared decoder (symbols): what a band's page decoder
  // may do by default (about a second), since a document's dictionaries are decoded once, not
  // once per render (a section of 170,000 shared symbols of 20 x 20 pixels takes 68 million
  // units). What the shared decoder keeps from call to call is bounded apart: its dictionaries,
  // and those of the band decoders attached to it, keep at most the decoder's keptLimit bits
  // together (kJbig2DefaultKeptLimit).
  static constexpr int64_t kGlobalsWork = kJbig2DefaultWorkLimit;

  explicit Jbig2GlobalStore(int32_t highestPage);
  ~Jbig2GlobalStore();
  Jbig2GlobalStore(const Jbig2GlobalStore &) = delete;
  Jbig2GlobalStore &operator=(const Jbig2GlobalStore &) = delete;

  bool Has(uint32_t index) const { return blocks_.count(index) != 0; }
  // Keeps block under index; a block already held stays.
  void Put(uint32_t index, Block block) { blocks_.emplace(index, std::move(block)); }
  // The block of index, or null.
  const Block *Get(uint32_t index) const;

  // Replaces the shared decoder by a fresh one (after a failure left it unusable); the blocks
  // stay and are decoded again when bands name them.
  void Reset();

  Jbig2Decoder *decoder() const { return decoder_.get(); }
  QtzState *state() const { return state_; }

 private:
  void makeDecoder();

  int32_t highestPage_;
  std::map<uint32_t, Block> blocks_;
  QtzState *state_ = nullptr;
  jbig2::OwnedDecoder decoder_;
};

}  // namespace ctl

#endif
