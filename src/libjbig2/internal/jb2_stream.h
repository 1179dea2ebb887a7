// The JBIG2 stream object, byte sources and sinks, and bit files.
//
// Jb2File ties a DataSource, a DataSink, the library state, the running segment number and the
// encoder's coding options (Jb2Options, 32 bytes) together. A MemoryDataSource reads a caller
// buffer in place (no refill); its limit bounds what the MQ decoder and the bit readers may
// see, so that a segment's decoder never reads past the segment's data (the driver sets it per
// segment). A MemoryDataSink collects output in 16384-byte blocks from the state's allocator
// and can overwrite bytes already written at a mark (the segment data length is filled in after
// the data). A JbitFile reads or writes bit fields, most significant bit first.
//
// Failures: 1 out of memory, 118 a missing callback or reading past a memory source with
// srcNextByte, 2003 a refill or window that brings nothing, 2001 a sink that refuses bytes,
// 10003 a write at the mark beyond the written bytes or a sink that is not a memory sink.
#ifndef NORV_JB2_STREAM_H
#define NORV_JB2_STREAM_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "mq_coder.h"
#include "qtz_adt.h"
#include "qtz_owners_internal.h"
#include "qtz_state.h"

struct DataSource;
typedef int32_t (*DataSourceRefillFn)(DataSource *source);

struct DataSource {
  const uint8_t *data;
  size_t size;
  size_t pos;
  DataSourceRefillFn refill;  // null for a memory source
  void *spare;
  QtzState *state;
  size_t limit;  // readers attached to the source stop here (at most size)
};
typedef DataSource MemoryDataSource;

struct DataSink;
typedef int32_t (*DataSinkFn)(DataSink *sink);
typedef int32_t (*DataSinkWriteAtMarkFn)(DataSink *sink, size_t n, const uint8_t *bytes);

struct DataSink {
  uint8_t *block;
  size_t capacity;
  size_t used;
  size_t count;  // bytes written since the count was last zeroed
  DataSinkFn blockFull;
  DataSinkFn mark;
  DataSinkWriteAtMarkFn writeAtMark;
  void *impl;
  QtzState *state;
};
typedef DataSink MemoryDataSink;

// One filed block of a memory sink.
struct SinkBlock {
  uint8_t *data;
  size_t used;
};

inline constexpr size_t kSinkBlockSize = 16384;

// The encoder's coding choices: a block of 32 bytes in this order, copied in and out whole.
// Flags are 0 or 1; the two templates are 32-bit values in the machine's byte order.
struct Jb2Options {
  uint8_t arithmeticGeneric;    // generic regions and symbol dictionaries arithmetic (else MMR
                                // generic regions and Huffman dictionaries)
  uint8_t dictCustomTables;     // Huffman dictionaries may use custom DH/DW tables
  uint8_t dictFixedTables;      // Huffman dictionaries take B.4 (DH) and B.2 (DW) without choice
  uint8_t genericTemplate;      // GBTEMPLATE, also SDTEMPLATE
  int8_t atX[4];                // AT pixel x offsets, pairs 1-4
  int8_t atY[4];                // AT pixel y offsets, pairs 1-4
  uint8_t tpgdon;               // typical prediction of generic regions (must be 0)
  uint8_t arithmeticText;       // text and halftone regions arithmetic (else Huffman text
                                // regions and MMR halftone data)
  uint8_t textCustomTables;     // Huffman text regions may use custom FS/DS/DT tables
  uint8_t textFixedTables;      // Huffman text regions take B.6, B.8, B.11 without choice
  uint8_t textBottomLeftOnly;   // text regions keep REFCORNER BOTTOMLEFT (transposed: an error)
  uint8_t textNeverTransposed;  // text regions are never transposed
  uint8_t arithmeticPatterns;   // pattern dictionaries arithmetic (else MMR)
  uint8_t unused19;
  int32_t patternTemplate;  // HDTEMPLATE
  uint8_t unused24[4];
  int32_t halftoneTemplate;  // HTEMPLATE
};
static_assert(sizeof(Jb2Options) == 32 && offsetof(Jb2Options, atY) == 8 &&
              offsetof(Jb2Options, arithmeticPatterns) == 18 &&
              offsetof(Jb2Options, patternTemplate) == 20 &&
              offsetof(Jb2Options, halftoneTemplate) == 28);

// A new stream's choices: MMR and Huffman coding, custom tables allowed, template 2 with its
// AT pixels, pattern dictionary template 2.
inline constexpr Jb2Options kJb2DefaultOptions{.arithmeticGeneric = 0,
                                               .dictCustomTables = 1,
                                               .dictFixedTables = 0,
                                               .genericTemplate = 2,
                                               .atX = {2, -3, 2, -2},
                                               .atY = {-1, -1, -2, -2},
                                               .tpgdon = 0,
                                               .arithmeticText = 0,
                                               .textCustomTables = 1,
                                               .textFixedTables = 0,
                                               .textBottomLeftOnly = 0,
                                               .textNeverTransposed = 0,
                                               .arithmeticPatterns = 0,
                                               .unused19 = 0,
                                               .patternTemplate = 2,
                                               .unused24 = {},
                                               .halftoneTemplate = 0};

struct Jb2File {
  int32_t nextSegment;
  DataSource *source;
  DataSink *sink;
  QtzState *state;
  Jb2Options options;
  // Pixels the decoders of one call may still produce (regions, symbols, patterns, planes and
  // instances drawn): coded data of a few bytes can describe regions of 2^31 pixels, so the
  // work of a hostile stream is bounded here. Negative: no bound. pixelCredit: how much a page
  // the call allocates may still add to it (jb2Credit); workCap: the most the call may do in
  // all, which a large page raises (jb2RaiseCap).
  int64_t pixelBudget;
  int64_t pixelCredit;
  int64_t workCap;
  // Symbols of the dictionaries the decoder holds (exported, whether decoded or shared), and
  // the most it may hold, which also bounds the symbols one dictionary or text region lists
  // (jb2AdmitSymbols). A negative limit: no bound.
  int64_t symbolsHeld;
  int64_t symbolLimit;
  // Bits the dictionaries the decoder holds keep (symbol and pattern bitmaps in whole words and
  // their records, jbSymbolBits and jbPatternBits), and the most they may (jb2Keep). Unlike the
  // work budget, this one lasts from call to call: it bounds what a decoder and the decoders
  // attached to it hold for the life of a document. A negative limit: no bound.
  int64_t keptBits;
  int64_t keptLimit;
  // Set by the decoder driver while its page is all 0 (nothing composed yet): a generic region
  // may then be decoded straight into the page rows.
  uint8_t pageBlank;
};

namespace jbig2 {

// Charges pixels against the stream's budget; 107 ("decoding work limit reached") once spent.
int32_t jb2Charge(Jb2File *stream, int64_t pixels);
// Adds up to pixels to the budget, as far as the credit left allows.
void jb2Credit(Jb2File *stream, int64_t pixels);
// Raises the call's cap to `cap` when it is lower (a bounded stream only): what the call may
// still be credited grows by the difference.
void jb2RaiseCap(Jb2File *stream, int64_t cap);
// 107 when a dictionary or text region would list more symbols than the limit, or a dictionary
// would take the symbols held beyond it by exporting `exported`; otherwise counts them held.
int32_t jb2AdmitSymbols(Jb2File *stream, int64_t listed, int64_t exported);
// 107 ("dictionaries would keep ... bits") when keeping bits more would take the bits kept
// beyond the limit; otherwise counts them kept. jb2GiveBack returns bits kept no longer.
int32_t jb2Keep(Jb2File *stream, int64_t bits);
void jb2GiveBack(Jb2File *stream, int64_t bits);

int32_t jb2NewStream(DataSource *source, DataSink *sink, QtzState *state, Jb2File **out);
void jb2FreeStream(Jb2File *stream);
int32_t jb2NextSegmentNumber(Jb2File *stream);
void jb2SetNextSegmentNumber(Jb2File *stream, int32_t n);
Jb2Options *jb2GetOptions(Jb2File *stream);
void jb2SetOptions(Jb2File *stream, const Jb2Options *options);
DataSink *jb2GetSink(Jb2File *stream);

// ---- Sources ----
int32_t memSourceNew(const uint8_t *data, size_t size, QtzState *state, DataSource **out);
void memSourceFree(DataSource *source);
// Reads the next byte once the position has reached the size: refill, or 118 without one.
int32_t srcNextByte(DataSource *source, uint8_t *byte);
// The byte at the position, or -1 at the end.
int32_t srcPeekByte(DataSource *source, int32_t *value);
// Copies up to n bytes; *count is what was copied.
int32_t srcRead(DataSource *source, size_t n, uint8_t *buffer, size_t *count);
// Starts an MQ decoder over the unread bytes up to the source's limit.
void srcStartMq(DataSource *source, MqDecoder *decoder);
// Moves the position to just after the MQ end marker; 118 (reported) when there is none.
int32_t srcEndMq(DataSource *source, MqDecoder *decoder);

// Multi-byte big-endian reads for segment parsing: 2003 (reported) when the data ends.
int32_t srcReadU8(DataSource *source, uint8_t *value);
int32_t srcReadU16(DataSource *source, uint16_t *value);
int32_t srcReadU32(DataSource *source, uint32_t *value);
int32_t srcReadI32(DataSource *source, int32_t *value);
// Skips n bytes; 2003 when fewer are left.
int32_t srcSkip(DataSource *source, size_t n);
inline size_t srcLeft(const DataSource *source) {
  return source->size - source->pos;
}

// ---- Sinks ----
int32_t memSinkNew(QtzState *state, DataSink **out);
// Files the current block, frees the sink and hands back the list of SinkBlock entries.
int32_t memSinkClose(DataSink *sink, QtzAdtList **blocks);
// Frees a block list from memSinkClose with its blocks.
void memSinkFreeBlocks(QtzState *state, QtzAdtList *blocks);
using OwnedSinkBlocks = qtz::Owner<QtzAdtList, memSinkFreeBlocks, QtzState>;
// Closes a memory sink and frees what it filed unread.
void memSinkDiscard(DataSink *sink);
using OwnedMemSink = qtz::Owner<DataSink, memSinkDiscard>;
int32_t sinkPutByteSlow(DataSink *sink, uint8_t byte);
inline int32_t sinkPutByte(DataSink *sink, uint8_t byte) {
  if (sink->used < sink->capacity) {
    sink->block[sink->used++] = byte;
    sink->count++;
    return 0;
  }
  return sinkPutByteSlow(sink, byte);
}
int32_t sinkWrite(DataSink *sink, size_t n, const uint8_t *bytes, size_t *count);
int32_t sinkReserve(DataSink *sink, size_t n);
int32_t sinkWriteAtMark(DataSink *sink, size_t n, const uint8_t *bytes);
void sinkResetCount(DataSink *sink);
void sinkAddCount(DataSink *sink, size_t n);
void sinkStartMq(DataSink *sink, MqEncoder *encoder);
int32_t sinkEndMq(DataSink *sink, MqEncoder *encoder);
}  // namespace jbig2

// ---- Bit files ----
struct JbitFile;
// Gives the bit file a new window: stores window start and length; nonzero status on failure.
typedef int32_t (*JbitWindowFn)(JbitFile *bits, uint8_t **window, size_t *length);

struct JbitFile {
  uint8_t *window;
  uint8_t *cursor;
  size_t left;       // bytes left in the window
  size_t passed;     // writer: bytes passed through the window since the last hand-over
  int32_t bitCount;  // reader: bits held; writer: bits held (not yet stored)
  uint64_t acc;
  JbitWindowFn windowFn;
  void *user;
  QtzState *state;
  uint8_t mode;  // 0 reader, 1 writer
};

namespace jbig2 {

int32_t jbitNew(uint8_t *window, size_t length, JbitWindowFn callback, void *user, uint8_t writer,
                QtzState *state, JbitFile **out);
int32_t jbitReaderOnSource(DataSource *source, JbitFile **out);
int32_t jbitWriterOnSink(DataSink *sink, JbitFile **out);
int32_t jbitPutBits(JbitFile *bits, uint32_t value, int n);
int32_t jbitGetBits(JbitFile *bits, int n, uint32_t *value);
// The next 8 bits without consuming them, or -1 when fewer than 8 are left.
int32_t jbitPeekByte(JbitFile *bits);
int32_t jbitAlign(JbitFile *bits);
int32_t jbitCloseReader(JbitFile *bits);
int32_t jbitCloseWriter(JbitFile *bits);
// A reader closed (its position handed to the source) and freed unless handed over; a reader
// that ends a decoding step is closed with jbitCloseReader(bits.release()) for its status.
using OwnedBitReader = qtz::Owner<JbitFile, jbitCloseReader>;
int32_t jbitSync(JbitFile *bits);
int32_t jbitResync(JbitFile *bits);

}  // namespace jbig2

#endif
