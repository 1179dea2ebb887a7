// Memory data sinks: a chain of 16384-byte blocks, positional writes at a mark, MQ encoders
// attached to a sink.
#include <cstring>

#include "jb2_stream.h"
#include "jbig2_report.h"
#include "qtz_adt_owner_internal.h"

using mq::mqEncInit;
using mq::mqFlush;

namespace jbig2 {

namespace {

// The filed blocks in write order live in blocks, while the block being written stays in the sink
// until it is filed.
struct MemSinkImpl {
  QtzAdtList *blocks;
  QtzAdtListNode *markAfter;  // the filed node after which the marked block lies (null: head)
  size_t markOffset;
  bool marked;
};

// Files the sink's current block as a SinkBlock entry recording its data and used count. On
// failure the entry is freed and sink->block is left untouched, so the caller still owns it.
int32_t fileBlock(DataSink *sink, MemSinkImpl *impl) {
  qtz::OwnedBlock<SinkBlock> entry(sink->state, jbAllocArray<SinkBlock>(sink->state, 1));
  if (!entry) return qtz::report(sink->state, kJbNoMemory);
  entry->data = sink->block;
  entry->used = sink->used;
  if (QtzAdt_liAdd(impl->blocks, entry.get(), nullptr) != 0)
    return qtz::report(sink->state, kJbNoMemory);
  entry.release();
  sink->block = nullptr;
  return 0;
}

// The new block is allocated before the full one is filed. An allocation failure therefore leaves
// the sink as it was, with the full block still current.
int32_t memSinkNextBlock(DataSink *sink) {
  auto *impl = static_cast<MemSinkImpl *>(sink->impl);
  qtz::OwnedBlock<uint8_t> fresh(sink->state, jbAllocArray<uint8_t>(sink->state, kSinkBlockSize));
  if (!fresh) return qtz::report(sink->state, kJbNoMemory);
  const int32_t status = fileBlock(sink, impl);
  if (status != 0) return status;
  sink->block = fresh.release();
  sink->capacity = kSinkBlockSize;
  sink->used = 0;
  return 0;
}

int32_t memSinkMark(DataSink *sink) {
  auto *impl = static_cast<MemSinkImpl *>(sink->impl);
  // The tail now is the node just before the block that is current now, because that block is
  // filed after it later.
  impl->markAfter = impl->blocks->tail;
  impl->markOffset = sink->used;
  impl->marked = true;
  return 0;
}

// Overwrites n bytes from the mark onward, across the filed blocks and then the current block.
// Only bytes already written can be overwritten: the first block counts from markOffset and the
// rest from 0. For example, a mark at 16380 in a block filed with 16384 used, followed by a
// current block with 10 used, gives room 4 + 10 = 14.
int32_t memSinkWriteAtMark(DataSink *sink, size_t n, const uint8_t *bytes) {
  auto *impl = static_cast<MemSinkImpl *>(sink->impl);
  if (!impl->marked) return kJbAssert;
  QtzAdtListNode *first = impl->markAfter != nullptr ? impl->markAfter->next : impl->blocks->head;
  // Bytes written from the mark on: a write beyond them is refused before anything changes.
  size_t room = 0;
  size_t offset = impl->markOffset;
  for (QtzAdtListNode *n2 = first; n2 != nullptr; n2 = n2->next, offset = 0) {
    const size_t used = static_cast<SinkBlock *>(n2->data)->used;
    room += used > offset ? used - offset : 0;
  }
  // offset still equals markOffset here only when no filed block follows the mark, that is, when
  // the mark lies in the current block.
  room += sink->used > offset ? sink->used - offset : 0;
  if (n > room) return kJbAssert;
  QtzAdtListNode *node = first;
  offset = impl->markOffset;
  while (n > 0) {
    if (node != nullptr) {
      auto *entry = static_cast<SinkBlock *>(node->data);
      const size_t take = offset < entry->used ? std::min(n, entry->used - offset) : 0;
      std::memcpy(entry->data + offset, bytes, take);
      bytes += take;
      n -= take;
      node = node->next;
      offset = 0;
    } else {
      // The room check guarantees that what remains fits within the current block's used bytes.
      std::memcpy(sink->block + offset, bytes, n);
      n = 0;
    }
  }
  return 0;
}

}  // namespace

// Builds a memory sink with one fresh current block. The owners free whatever was already
// allocated if any allocation fails.
int32_t memSinkNew(QtzState *state, DataSink **out) {
  qtz::OwnedBlock<DataSink> sink(state, jbAllocArray<DataSink>(state, 1));
  qtz::OwnedBlock<MemSinkImpl> impl(state, jbAllocArray<MemSinkImpl>(state, 1));
  qtz::OwnedBlock<uint8_t> block(state, jbAllocArray<uint8_t>(state, kSinkBlockSize));
  qtz::OwnedList list;
  if (!sink || !impl || !block || QtzAdt_liNew(list.put(), state) != 0)
    return qtz::report(state, kJbNoMemory);
  impl->blocks = list.release();
  sink->block = block.release();
  sink->capacity = kSinkBlockSize;
  sink->blockFull = memSinkNextBlock;
  sink->mark = memSinkMark;
  sink->writeAtMark = memSinkWriteAtMark;
  sink->impl = impl.release();
  sink->state = state;
  *out = sink.release();
  return 0;
}

int32_t memSinkClose(DataSink *sink, QtzAdtList **blocks) {
  // Only sinks from memSinkNew are accepted, recognised by their blockFull callback.
  if (sink->blockFull != memSinkNextBlock) return kJbAssert;
  QtzState *state = sink->state;
  const qtz::OwnedBlock<DataSink> ownedSink(state, sink);
  const qtz::OwnedBlock<MemSinkImpl> impl(state, static_cast<MemSinkImpl *>(sink->impl));
  // The current block goes into the list, or is freed when it cannot be filed.
  qtz::OwnedBlock<uint8_t> current(state, sink->block);
  const int32_t status = fileBlock(sink, impl.get());
  if (status == 0) current.release();
  *blocks = impl->blocks;
  return status;
}

void memSinkDiscard(DataSink *sink) {
  QtzState *state = sink->state;
  QtzAdtList *blocks = nullptr;
  memSinkClose(sink, &blocks);
  memSinkFreeBlocks(state, blocks);
}

void memSinkFreeBlocks(QtzState *state, QtzAdtList *blocks) {
  if (blocks == nullptr) return;
  for (QtzAdtListNode *node = blocks->head; node != nullptr; node = node->next) {
    auto *entry = static_cast<SinkBlock *>(node->data);
    jbFree(state, entry->data);
    jbFree(state, entry);
  }
  QtzAdt_liFree(blocks);
}

int32_t sinkPutByteSlow(DataSink *sink, uint8_t byte) {
  if (sink->blockFull == nullptr) return qtz::report(sink->state, kJbNull);
  const int32_t status = sink->blockFull(sink);
  if (status != 0) return status;
  // Guards against a blockFull that reports success yet leaves no room.
  if (sink->used >= sink->capacity) return qtz::report(sink->state, kJbEndOfData);
  sink->block[sink->used++] = byte;
  sink->count++;
  return 0;
}

// Copies as much as fits, asking blockFull for a new block each time the current one fills. When
// blockFull adds no room the loop stops with status 0 and *count below n, so callers must check
// the count.
int32_t sinkWrite(DataSink *sink, size_t n, const uint8_t *bytes, size_t *count) {
  size_t done = 0;
  int32_t status = 0;
  while (done < n) {
    if (sink->used == sink->capacity) {
      if (sink->blockFull == nullptr) {
        status = qtz::report(sink->state, kJbNull);
        break;
      }
      status = sink->blockFull(sink);
      if (status != 0 || sink->used == sink->capacity) break;
    }
    const size_t take = std::min(n - done, sink->capacity - sink->used);
    std::memcpy(sink->block + sink->used, bytes + done, take);
    sink->used += take;
    sink->count += take;
    done += take;
  }
  *count = done;
  return status;
}

// Marks the position, then advances used over n bytes without writing or counting them, so
// sinkWriteAtMark can fill them later.
int32_t sinkReserve(DataSink *sink, size_t n) {
  if (sink->mark == nullptr) return qtz::report(sink->state, kJbNull);
  int32_t status = sink->mark(sink);
  while (status == 0 && n > 0) {
    if (sink->used == sink->capacity) {
      status = sink->blockFull(sink);
      if (status != 0) break;
    }
    const size_t take = std::min(n, sink->capacity - sink->used);
    sink->used += take;
    n -= take;
  }
  return status;
}

int32_t sinkWriteAtMark(DataSink *sink, size_t n, const uint8_t *bytes) {
  if (sink->writeAtMark == nullptr) return qtz::report(sink->state, kJbNull);
  return sink->writeAtMark(sink, n, bytes);
}

void sinkResetCount(DataSink *sink) {
  sink->count = 0;
}
void sinkAddCount(DataSink *sink, size_t n) {
  sink->count += n;
}

namespace {
// Adapts sinkPutByte to the MQ encoder's byte callback, returning true on success.
bool sinkMqByteOut(uint8_t byte, void *user) {
  return sinkPutByte(static_cast<DataSink *>(user), byte) == 0;
}
}  // namespace

void sinkStartMq(DataSink *sink, MqEncoder *encoder) {
  mqEncInit(encoder, sinkMqByteOut, sink, sink->state);
}

int32_t sinkEndMq(DataSink *sink, MqEncoder *encoder) {
  // A failed flush is reported as a short write.
  if (!mqFlush(encoder)) return qtz::report(sink->state, kJbShortWrite);
  return 0;
}

}  // namespace jbig2
