// Stream primitives over the caller's hooks and the bounds-checked file reader.
#include <algorithm>
#include <cstring>

#include "ovr_file_hooks.h"
#include "ovr_stream_internal.h"

namespace ovr {

// The hook takes a signed offset, so positions above INT64_MAX are refused. Success needs the hook
// to report exactly the position asked for.
int32_t streamSeek(OvrStream &stream, uint64_t position) {
  if (stream.seek == nullptr || position > static_cast<uint64_t>(INT64_MAX)) return OVR_ERR_SEEK;
  const int64_t reached = stream.seek(stream.client, static_cast<int64_t>(position));
  return reached >= 0 && static_cast<uint64_t>(reached) == position ? OVR_OK : OVR_ERR_SEEK;
}

// A count of 0 succeeds without calling the hook, even when there is no read hook. A short read
// counts as a failure.
int32_t streamRead(OvrStream &stream, void *buffer, size_t count) {
  if (count == 0) return OVR_OK;
  if (stream.read == nullptr) return OVR_ERR_READ;
  const int64_t got = stream.read(stream.client, buffer, count);
  return got >= 0 && static_cast<uint64_t>(got) == count ? OVR_OK : OVR_ERR_READ;
}

// The failed flag sticks: after one short or missing write, every later call returns the internal
// error without calling the hook.
int32_t streamWrite(OvrStream &stream, const void *buffer, size_t count) {
  if (stream.failed) return OVR_ERR_INTERNAL;
  if (count == 0) return OVR_OK;
  const int64_t put = stream.write ? stream.write(stream.client, buffer, count) : -1;
  if (put >= 0 && static_cast<uint64_t>(put) == count) return OVR_OK;
  stream.failed = 1;
  return OVR_ERR_WRITE;
}

// A missing hook or a negative result leaves *end untouched.
int32_t streamSeekEnd(OvrStream &stream, uint64_t *end) {
  const int64_t at = stream.seekEnd ? stream.seekEnd(stream.client) : -1;
  if (at < 0) return OVR_ERR_SEEK_END;
  *end = static_cast<uint64_t>(at);
  return OVR_OK;
}

int32_t FileReader::readAt(uint64_t position, void *buffer, size_t count) const {
  int32_t status = checkExtent(position, count);
  if (status != OVR_OK || count == 0) return status;
  // Reads larger than one block go straight to the stream and leave the cached block as it was.
  if (count > kBlockBytes) {
    status = streamSeek(*stream, position);
    return status == OVR_OK ? streamRead(*stream, buffer, count) : status;
  }
  // Written so nothing overflows. With blockStart 100, blockBytes 50 and position 140, a count of
  // 10 gives 40 <= 40 (held), while a count of 11 gives 40 <= 39 (not held).
  const bool held =
      position >= blockStart && count <= blockBytes && position - blockStart <= blockBytes - count;
  if (!held) {
    // The block from position on, as much of it as the file holds.
    const auto bytes = static_cast<uint32_t>(std::min<uint64_t>(kBlockBytes, size - position));
    // Cleared before the read so that a failed read never leaves an old block marked as held.
    blockBytes = 0;
    status = streamSeek(*stream, position);
    if (status == OVR_OK) status = streamRead(*stream, block, bytes);
    if (status != OVR_OK) return status;
    blockStart = position;
    blockBytes = bytes;
  }
  std::memcpy(buffer, block + (position - blockStart), count);
  return OVR_OK;
}

// Reads the 2-byte count, then the 4-byte word after n entries. For example, entrySize 12 and n 3
// put that word at offset + 38. The whole span is checked against the file before that word is
// read.
int32_t FileReader::readCountedTable(uint64_t offset, uint32_t entrySize, uint16_t *count,
                                     uint32_t *next) const {
  uint8_t word[4];
  int32_t status = readAt(offset, word, 2);
  if (status != OVR_OK) return status;
  const uint16_t n = load16(word, order);
  const uint64_t entries = uint64_t{entrySize} * n;
  status = checkExtent(offset, 2 + entries + 4);
  if (status == OVR_OK) status = readAt(offset + 2 + entries, word, 4);
  if (status != OVR_OK) return status;
  *count = n;
  *next = load32(word, order);
  return OVR_OK;
}

int32_t openFileReader(OvrStream &stream, FileReader *reader) {
  reader->stream = &stream;
  reader->order = stream.swap ? ByteOrder::Big : ByteOrder::Little;
  const int32_t status = streamSeekEnd(stream, &reader->size);
  // With written equal to size, both holes checks pass without consulting the descriptor.
  reader->written = reader->size;
  // The library's own adapters mean the stream is a C FILE; a FILE of the system (not one over
  // memory) tells which of its bytes are written.
  const auto *file = static_cast<const OvrHookedFile *>(stream.client);
  // The client is only dereferenced once seekEnd shows it is the library's own file hook.
  if (status == OVR_OK && stream.seekEnd == fileHookSeekEnd && file != nullptr &&
      file->file != nullptr) {
    reader->descriptor = fileno(file->file);
    reader->written = fileWrittenBytes(reader->descriptor, reader->size);
  }
  return status;
}

bool FileReader::holesFitRows(uint64_t position, uint64_t count, uint64_t rows, uint64_t width,
                              uint64_t bitsPerPixel) const {
  return written == size ||
         fileHolesFitRows(descriptor, position, count, rows, width, bitsPerPixel) != 0;
}

bool FileReader::holesFitCodedData(uint64_t position, uint64_t count) const {
  return written == size || fileHolesFitCodedData(descriptor, position, count) != 0;
}

}  // namespace ovr
