// Test support: a chain of JBIG2 symbol dictionaries that re-export each other's symbols,
// written by the library's own encoder (Huffman coded, the encoder's default options). The
// first dictionary holds `first` new symbols of side x side pixels; every later one refers to
// the two before it (the second to the first alone), holds no new symbol and exports all the
// symbols of its inputs, so the exported counts grow as the Fibonacci numbers (2, 2, 4, 6,
// 10, ... for first = 2) for a few dozen bytes a dictionary. Counts above 2^23 are clamped:
// such a dictionary exports the first 2^23 of its inputs' symbols (the encoder writes at most
// 2^24 inputs). A program that uses this links the JBIG2 library.
#ifndef NORV_TEST_JBIG2_SYMBOL_CHAIN_H
#define NORV_TEST_JBIG2_SYMBOL_CHAIN_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "jb2_stream.h"
#include "jbig2_seg_write.h"
#include "jbig2_symbol_encode.h"

namespace jbtest {

// The chain's segments, numbered from firstSegment, with page association page (0: global).
// exported[k] receives the symbols dictionary k exports; empty bytes when the encoder failed.
inline std::vector<uint8_t> symbolDictChain(QtzState *state, int32_t length, int32_t first,
                                            int32_t side, int32_t page, int32_t firstSegment,
                                            std::vector<int64_t> *exported = nullptr) {
  constexpr int64_t kClamp = int64_t{1} << 23;
  const int32_t wordsPerRow = (side + 31) / 32;
  std::vector<uint32_t> bitmap(size_t(wordsPerRow) * side, 0);
  for (int32_t y = 0; y < side; ++y)  // a frame: first and last rows, first and last columns
    for (int32_t x = 0; x < side; ++x)
      if (y == 0 || y == side - 1 || x == 0 || x == side - 1)
        bitmap[size_t(y) * wordsPerRow + x / 32] |= 0x80000000u >> (x % 32);
  std::vector<Jbig2Symbol> symbols(size_t(first),
                                   Jbig2Symbol{side, side, bitmap.data(), wordsPerRow, 0, 0, 0});
  DataSink *sink = nullptr;
  Jb2File *stream = nullptr;
  if (jbig2::memSinkNew(state, &sink) != 0) return {};
  if (jbig2::jb2NewStream(nullptr, sink, state, &stream) != 0) {
    jbig2::memSinkDiscard(sink);
    return {};
  }
  jbig2::jb2SetNextSegmentNumber(stream, firstSegment);
  std::vector<Jbig2SymbolDictRecord> dicts(static_cast<size_t>(length));
  bool ok = true;
  for (int32_t k = 0; k < length && ok; ++k) {
    Jbig2SymbolDictRecord &d = dicts[size_t(k)];
    d.header.type = kSegSymbolDict;
    d.header.page = page;
    const Jbig2SymbolDictRecord *inputs[2] = {};
    const Jbig2SegHeader *headers[2] = {};
    int32_t numInputs = 0;
    for (int32_t back = std::min(k, 2); back >= 1; --back, ++numInputs) {
      inputs[numInputs] = &dicts[size_t(k - back)];
      headers[numInputs] = &inputs[numInputs]->header;
    }
    ok = jbig2::segAddReferences(stream, &d.header, headers, numInputs) == 0;
    d.numSymbols = k == 0 ? first : 0;
    d.symbols = k == 0 ? symbols.data() : nullptr;
    d.exportInputs = true;
    ok = ok && jbig2::encodeSymbolDict(stream, &d, inputs, numInputs, nullptr, nullptr, false) == 0;
    // What the next dictionaries take from this one: all it exports, clamped.
    int64_t count = d.numSymbols;
    for (int32_t i = 0; i < numInputs; ++i) count += inputs[i]->numSymbols;
    if (exported != nullptr) exported->push_back(count);
    d.numSymbols = static_cast<int32_t>(std::min(count, kClamp));
  }
  for (Jbig2SymbolDictRecord &d : dicts) jbig2::freeSegReferences(stream, &d.header);
  jbig2::jb2FreeStream(stream);
  QtzAdtList *blocks = nullptr;
  std::vector<uint8_t> bytes;
  if (jbig2::memSinkClose(sink, &blocks) == 0 && blocks != nullptr && ok)
    for (QtzAdtListNode *n = blocks->head; n != nullptr; n = n->next) {
      const auto *b = static_cast<const SinkBlock *>(n->data);
      bytes.insert(bytes.end(), b->data, b->data + b->used);
    }
  jbig2::memSinkFreeBlocks(state, blocks);
  return bytes;
}

}  // namespace jbtest

#endif
