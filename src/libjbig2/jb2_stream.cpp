// Stream object, memory data sources and their readers for segment parsing.
#include "jb2_stream.h"

#include <algorithm>
#include <cstring>

#include "jbig2_report.h"

using mq::mqDecInit;
using mq::mqFindMarker;

namespace jbig2 {

// All four limits start at -1. A negative pixelBudget turns off jb2Charge, jb2Credit and
// jb2RaiseCap, and a negative symbolLimit or keptLimit turns off the checks in jb2AdmitSymbols and
// jb2Keep.
int32_t jb2NewStream(DataSource *source, DataSink *sink, QtzState *state, Jb2File **out) {
  auto *stream = jbAllocArray<Jb2File>(state, 1);
  if (stream == nullptr) return qtz::report(state, kJbNoMemory);
  stream->nextSegment = 0;
  stream->source = source;
  stream->sink = sink;
  stream->state = state;
  stream->options = kJb2DefaultOptions;
  stream->pixelBudget = -1;
  stream->workCap = -1;
  stream->symbolLimit = -1;
  stream->keptLimit = -1;
  *out = stream;
  return 0;
}

int32_t jb2Charge(Jb2File *stream, int64_t pixels) {
  if (stream->pixelBudget < 0) return 0;
  // An over-budget charge empties the budget to 0, so every later positive charge fails as well.
  // For example, budget 100 and a charge of 150 leave 0 and report an error.
  if (pixels > stream->pixelBudget) {
    stream->pixelBudget = 0;
    return jbReport(stream->state, kJbBadData, "decoding work limit reached");
  }
  stream->pixelBudget -= pixels;
  return 0;
}

void jb2Credit(Jb2File *stream, int64_t pixels) {
  if (stream->pixelBudget < 0) return;
  // Moves at most the available credit into the budget, so credit never goes negative. For
  // example, credit 30 and pixels 50 add 30 to the budget and leave credit 0.
  const int64_t added = std::min(pixels, stream->pixelCredit);
  stream->pixelBudget += added;
  stream->pixelCredit -= added;
}

void jb2RaiseCap(Jb2File *stream, int64_t cap) {
  // Raising the cap adds the difference to credit rather than to the budget. For example, workCap
  // 1000 and cap 4000 add 3000 credit. An equal or lower cap changes nothing.
  if (stream->pixelBudget < 0 || cap <= stream->workCap) return;
  stream->pixelCredit += cap - stream->workCap;
  stream->workCap = cap;
}

int32_t jb2AdmitSymbols(Jb2File *stream, int64_t listed, int64_t exported) {
  if (stream->symbolLimit < 0) return 0;
  // listed is checked alone, while exported is checked against the room left, written as a
  // subtraction so that held plus exported cannot overflow. Only exported symbols are counted as
  // held.
  if (listed > stream->symbolLimit || exported > stream->symbolLimit - stream->symbolsHeld)
    return jbReport(stream->state, kJbBadData,
                    "%lld symbols listed, %lld held and %lld more exported: beyond the limit of "
                    "%lld",
                    static_cast<long long>(listed), static_cast<long long>(stream->symbolsHeld),
                    static_cast<long long>(exported), static_cast<long long>(stream->symbolLimit));
  stream->symbolsHeld += exported;
  return 0;
}

int32_t jb2Keep(Jb2File *stream, int64_t bits) {
  // Without a limit the bits are still added, so jb2GiveBack subtracts from a matching total.
  if (stream->keptLimit >= 0 && bits > stream->keptLimit - stream->keptBits)
    return jbReport(stream->state, kJbBadData,
                    "dictionaries would keep %lld bits more beside %lld: beyond the limit of %lld",
                    static_cast<long long>(bits), static_cast<long long>(stream->keptBits),
                    static_cast<long long>(stream->keptLimit));
  stream->keptBits += bits;
  return 0;
}

void jb2GiveBack(Jb2File *stream, int64_t bits) {
  stream->keptBits -= bits;
}

void jb2FreeStream(Jb2File *stream) {
  if (stream != nullptr) jbFree(stream->state, stream);
}

int32_t jb2NextSegmentNumber(Jb2File *stream) {
  // Returns the current number and then advances it.
  return stream->nextSegment++;
}
void jb2SetNextSegmentNumber(Jb2File *stream, int32_t n) {
  stream->nextSegment = n;
}
Jb2Options *jb2GetOptions(Jb2File *stream) {
  return &stream->options;
}
void jb2SetOptions(Jb2File *stream, const Jb2Options *options) {
  stream->options = *options;
}
DataSink *jb2GetSink(Jb2File *stream) {
  return stream->sink;
}

int32_t memSourceNew(const uint8_t *data, size_t size, QtzState *state, DataSource **out) {
  auto *source = jbAllocArray<DataSource>(state, 1);
  if (source == nullptr) return qtz::report(state, kJbNoMemory);
  source->data = data;
  source->size = size;
  source->pos = 0;
  // A memory source has no refill, so it ends at size; its limit starts at the whole buffer.
  source->refill = nullptr;
  source->state = state;
  source->limit = size;
  *out = source;
  return 0;
}

void memSourceFree(DataSource *source) {
  if (source != nullptr) jbFree(source->state, source);
}

int32_t srcNextByte(DataSource *source, uint8_t *byte) {
  if (source->pos >= source->size) {
    // At the end of a source without refill, this reports kJbNull, whereas srcPeekByte and srcRead
    // treat the same case as end of data.
    if (source->refill == nullptr) return qtz::report(source->state, kJbNull);
    const int32_t status = source->refill(source);
    if (status != 0) return status;
    if (source->pos >= source->size) return qtz::report(source->state, kJbEndOfData);
  }
  *byte = source->data[source->pos++];
  return 0;
}

// Does not consume the byte. Any refill failure status is replaced by end of data with value -1.
int32_t srcPeekByte(DataSource *source, int32_t *value) {
  if (source->pos >= source->size &&
      (source->refill == nullptr || source->refill(source) != 0 || source->pos >= source->size)) {
    *value = -1;
    return kJbEndOfData;
  }
  *value = source->data[source->pos];
  return 0;
}

// Reads stop at size, not at limit. A short read still returns 0 with *count below n.
int32_t srcRead(DataSource *source, size_t n, uint8_t *buffer, size_t *count) {
  size_t done = 0;
  while (done < n) {
    if (source->pos >= source->size) {
      if (source->refill == nullptr || source->refill(source) != 0 || source->pos >= source->size)
        break;
    }
    const size_t take = std::min(n - done, source->size - source->pos);
    std::memcpy(buffer + done, source->data + source->pos, take);
    source->pos += take;
    done += take;
  }
  *count = done;
  return 0;
}

void srcStartMq(DataSource *source, MqDecoder *decoder) {
  const size_t end = std::min(source->limit, source->size);
  const size_t length = source->pos < end ? end - source->pos : 0;
  // The decoder sees only the bytes up to the smaller of limit and size, and pos is not moved
  // until srcEndMq.
  mqDecInit(decoder, source->data + source->pos, length, nullptr, nullptr, source->state);
}

int32_t srcEndMq(DataSource *source, MqDecoder *decoder) {
  const uint8_t *after = mqFindMarker(decoder);
  if (after == nullptr)
    return jbReport(source->state, kJbBadData, "arithmetic data does not end with a marker");
  // The pointer from mqFindMarker lies in this source's data only when the decoder was started by
  // srcStartMq on it.
  source->pos = static_cast<size_t>(after - source->data);
  return 0;
}

namespace {

int32_t readBytes(DataSource *source, uint8_t *bytes, size_t n) {
  size_t count = 0;
  srcRead(source, n, bytes, &count);
  // Any short read, including one caused by a failed refill, becomes end of data.
  if (count != n) return qtz::report(source->state, kJbEndOfData);
  return 0;
}

}  // namespace

int32_t srcReadU8(DataSource *source, uint8_t *value) {
  return readBytes(source, value, 1);
}

int32_t srcReadU16(DataSource *source, uint16_t *value) {
  uint8_t b[2];
  const int32_t status = readBytes(source, b, 2);
  // Big-endian: b[0] is the high byte.
  if (status == 0) *value = static_cast<uint16_t>((b[0] << 8) | b[1]);
  return status;
}

int32_t srcReadU32(DataSource *source, uint32_t *value) {
  uint8_t b[4];
  const int32_t status = readBytes(source, b, 4);
  if (status == 0)
    *value = (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
             (static_cast<uint32_t>(b[2]) << 8) | b[3];
  return status;
}

int32_t srcReadI32(DataSource *source, int32_t *value) {
  uint32_t u = 0;
  const int32_t status = srcReadU32(source, &u);
  // Reinterprets the big-endian bits as two's complement.
  if (status == 0) *value = static_cast<int32_t>(u);
  return status;
}

int32_t srcSkip(DataSource *source, size_t n) {
  // With fewer than n bytes left, the source is exhausted (pos set to size) before end of data is
  // reported.
  if (srcLeft(source) < n) {
    source->pos = source->size;
    return qtz::report(source->state, kJbEndOfData);
  }
  source->pos += n;
  return 0;
}

}  // namespace jbig2
