// Page information, end of page, end of stripe, end of file and extension segments
// (ITU-T T.88, 7.4.8 to 7.4.11 and 7.4.14).
//
// Extensions: ASCII comments (0x20000000) are kept as name/value pairs, each string read up to
// its NUL within the segment's data; this system's private extension (0x004B564A, "\0KVJ") is
// kept raw. Any other type whose necessary bit (bit 31) is set fails with 107; one without it
// is passed over, as T.88 (7.4.14.1) asks of a decoder that does not know it.
#include <cstring>

#include "jbig2_report.h"
#include "jbig2_segment.h"

namespace jbig2 {

int32_t parsePageInfo(Jb2File *stream, DataSource *src, Jbig2Segment *seg, Jbig2Segment **) {
  QtzState *state = stream->state;
  if (seg->refCount != 0)
    return jbReport(state, kJbBadData, "page info segment referencing another segment");
  Jbig2PageInfo &p = seg->u.pageInfo;
  uint8_t flags = 0;
  uint16_t striping = 0;
  int32_t status = srcReadU32(src, &p.width);
  if (status == 0) status = srcReadU32(src, &p.height);
  if (status == 0) status = srcReadU32(src, &p.xres);
  if (status == 0) status = srcReadU32(src, &p.yres);
  if (status == 0) status = srcReadU8(src, &flags);
  if (status != 0) return status;
  // Bit 7 must be 0. It is checked before the striping word is read, so a bad flags byte ends the
  // parse there.
  if (flags & 0x80) return jbReport(state, kJbBadData, "reserved flag is 1 in page info segment");
  if ((status = srcReadU16(src, &striping)) != 0) return status;
  p.lossless = flags & 1;
  p.refinements = (flags >> 1) & 1;
  p.defaultPixel = (flags >> 2) & 1;
  // Bits 3 and 4 form a two-bit operator, which puts the next flag at bit 5. For example, flags
  // 0x18 gives defaultOp 3.
  p.defaultOp = (flags >> 3) & 3;
  p.auxBuffers = (flags >> 5) & 1;
  p.opOverride = (flags >> 6) & 1;
  p.striped = striping >> 15;
  // Bit 15 of the striping word says whether the page is striped. The low 15 bits are the maximum
  // stripe size, kept only when striped: 0x8040 gives striped 1 and maxStripe 64, while 0x0040
  // gives striped 0 and maxStripe 0.
  p.maxStripe = p.striped ? (striping & 0x7FFF) : 0;
  return 0;
}

namespace {

// End of page and end of file share this check: neither may refer to a segment or carry data.
// References are tested first, so a segment with both faults reports the reference message.
int32_t parseEmpty(Jb2File *stream, Jbig2Segment *seg, const char *referring, const char *data) {
  if (seg->refCount != 0) return jbReport(stream->state, kJbBadData, "%s", referring);
  if (seg->dataLength != 0) return jbReport(stream->state, kJbBadData, "%s", data);
  return 0;
}

}  // namespace

int32_t parseEndOfPage(Jb2File *stream, DataSource *, Jbig2Segment *seg, Jbig2Segment **) {
  return parseEmpty(stream, seg, "end of page segment referencing another segment",
                    "end of page segment has data!");
}

int32_t parseEndOfFile(Jb2File *stream, DataSource *, Jbig2Segment *seg, Jbig2Segment **) {
  return parseEmpty(stream, seg, "end of file segment referencing another segment",
                    "end of file segment has data!");
}

int32_t parseEndOfStripe(Jb2File *stream, DataSource *src, Jbig2Segment *seg, Jbig2Segment **) {
  if (seg->refCount != 0)
    return jbReport(stream->state, kJbBadData, "end of stripe segment referencing another segment");
  // The segment's whole data is one signed 32-bit value, stored as endRow; only a failed read
  // fails the parse.
  return srcReadI32(src, &seg->u.endRow);
}

namespace {

// A null array is passed over. Otherwise each of the first count entries is freed, then the array
// itself.
void freeStrings(QtzState *state, char **strings, int32_t count) {
  if (strings == nullptr) return;
  for (int32_t i = 0; i < count; ++i) jbFree(state, strings[i]);
  jbFree(state, strings);
}

// Reads one NUL-terminated string, bounded by the source's limit (the segment's end).
int32_t readNulString(DataSource *src, QtzState *state, char **out) {
  // The search stops at the nearer of the segment's limit and the data's end, so a string never
  // reads past either.
  const size_t end = std::min(src->limit, src->size);
  const uint8_t *start = src->data + src->pos;
  const void *nul = std::memchr(start, 0, end - src->pos);
  // With no NUL before that bound, the position moves to the bound so later reads see end of data;
  // nothing is allocated and *out is left unchanged.
  if (nul == nullptr) {
    src->pos = end;
    return qtz::report(state, kJbEndOfData);
  }
  const size_t n = static_cast<const uint8_t *>(nul) - start;
  char *text = jbAllocArray<char>(state, n + 1);
  if (text == nullptr) return qtz::report(state, kJbNoMemory);
  // Copying n+1 bytes takes the NUL along, so the result is terminated, and the position moves
  // past the NUL. For example, bytes 'ab\0c' give "ab" and advance by 3.
  std::memcpy(text, start, n + 1);
  src->pos += n + 1;
  *out = text;
  return 0;
}

// Pairs are read until an empty name. Each string stays in an OwnedBlock until stored, so a
// failure mid-pair frees that pair's strings while earlier pairs stay in ext. The growth test
// assumes ext holds no pairs on entry, since capacity starts at 0.
int32_t parseCommentExtension(DataSource *src, QtzState *state, Jbig2ExtensionData *ext) {
  int32_t capacity = 0;
  for (;;) {
    qtz::OwnedBlock<char> name(state);
    int32_t status = readNulString(src, state, name.put());
    if (status != 0) return status;
    // An empty name (a lone NUL) ends the list, and no value is read after it.
    if (name.get()[0] == '\0') return 0;
    qtz::OwnedBlock<char> value(state);
    if ((status = readNulString(src, state, value.put())) != 0) return status;
    if (ext->pairs == capacity) {
      // Capacity goes 4, 8, 16 and so on, doubling each time the arrays fill.
      const int32_t grown = capacity == 0 ? 4 : capacity * 2;
      qtz::OwnedBlock<char *> names(state, jbAllocArray<char *>(state, grown));
      qtz::OwnedBlock<char *> values(state, jbAllocArray<char *>(state, grown));
      if (!names || !values) return qtz::report(state, kJbNoMemory);
      if (ext->pairs > 0) {
        std::memcpy(names.get(), ext->names, sizeof(char *) * ext->pairs);
        std::memcpy(values.get(), ext->values, sizeof(char *) * ext->pairs);
      }
      // The old arrays are freed only after both new ones are allocated and filled, so an
      // allocation failure leaves ext's arrays as they were.
      jbFree(state, ext->names);
      jbFree(state, ext->values);
      ext->names = names.release();
      ext->values = values.release();
      capacity = grown;
    }
    ext->names[ext->pairs] = name.release();
    ext->values[ext->pairs] = value.release();
    ext->pairs++;
  }
}

}  // namespace

// The first four data bytes give the extension type, so dataLength - 4 is what follows it.
int32_t parseExtension(Jb2File *stream, DataSource *src, Jbig2Segment *seg, Jbig2Segment **) {
  QtzState *state = stream->state;
  Jbig2ExtensionData &ext = seg->u.extension;
  int32_t status = srcReadU32(src, &ext.type);
  if (status != 0) return status;
  // On failure the pairs read so far go with the segment (releaseExtension).
  if (ext.type == kExtComment) return parseCommentExtension(src, state, &ext);
  if (ext.type == kExtPrivate) {
    // The raw payload is everything after the type word. On a short read, rawLength keeps the
    // count of bytes actually read and the parse fails.
    const size_t n = seg->dataLength - 4;
    ext.raw = jbAllocArray<uint8_t>(state, n);
    if (ext.raw == nullptr) return qtz::report(state, kJbNoMemory);
    size_t got = 0;
    srcRead(src, n, ext.raw, &got);
    ext.rawLength = got;
    if (got != n) return qtz::report(state, kJbEndOfData);
    return 0;
  }
  // An unknown type with bit 31 set fails; one without it has its remaining data skipped.
  if (ext.type & 0x80000000u) return jbReport(state, kJbBadData, "unrecognised segment type");
  return srcSkip(src, seg->dataLength - 4);
}

void releaseExtension(Jbig2Segment *seg, QtzState *state) {
  Jbig2ExtensionData &ext = seg->u.extension;
  freeStrings(state, ext.names, ext.pairs);
  freeStrings(state, ext.values, ext.pairs);
  jbFree(state, ext.raw);
  // Resetting ext after freeing means a second release frees nothing.
  ext = Jbig2ExtensionData{};
}

}  // namespace jbig2
