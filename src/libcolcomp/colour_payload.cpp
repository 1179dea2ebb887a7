// Encoding and decoding the colour payload (format in colour_payload.h). The encoder walks the
// tokens twice: once to size the runs, once to write them, so it needs no run list.
#include "colour_payload.h"

#include <cstring>

#include "qtz_err.h"
#include "qtz_internal.h"

namespace {

// Largest count one run may carry; forEachRun cuts longer stretches of one colour here, so 70000
// equal colours give runs of 65534 and 4466.
constexpr uint32_t kMaxRun = 65534;

// Writes only when a state record exists and was made verbose; a null colours record is allowed
// and stays silent.
void logLine(const QtzColorState *colors, const char *text) {
  if (colors != nullptr && colors->verbose) qtz::reportText(colors->state, QTZ_MSG_REPORT, text);
}

bool sameColour(const QtzTokenBitmap *a, const QtzTokenBitmap *b) {
  return std::memcmp(a->colour, b->colour, 3) == 0;
}

// Calls run(first token, count) for each run in order.
template <typename Run>
void forEachRun(const QtzTokenBitmap *const *tokens, uint32_t count, Run run) {
  // Start of the current run; the loop goes to i == count so the final run is flushed, and with
  // count 0 it never runs, giving no runs.
  uint32_t start = 0;
  for (uint32_t i = 1; i <= count; ++i) {
    // The run grows while the next token has the start token's colour and the run is still short
    // of kMaxRun; otherwise the run so far is handed out and a new one starts at i.
    if (i < count && i - start < kMaxRun && sameColour(tokens[i], tokens[start])) continue;
    run(tokens[start], i - start);
    start = i;
  }
}

}  // namespace

namespace colcomp {

int32_t initColors(QtzColorState **colors, uint8_t verbose, QtzState *state) {
  if (colors == nullptr) return qtz::report(state, QTZ_ERR_NULL);
  *colors = static_cast<QtzColorState *>(qtz::allocateZeroed(state, 1, sizeof(QtzColorState)));
  if (*colors == nullptr) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  (*colors)->verbose = verbose;
  (*colors)->state = state;
  return 0;
}

void cleanupColors(QtzColorState *colors) {
  if (colors == nullptr) return;
  // Logging happens before the record is released, since logLine reads the record's fields.
  logLine(colors, "cleanupColors() begins");
  QtzState *state = colors->state;
  qtz::release(state, colors->colours);
  logLine(colors, "cleanupColors() ends.");
  qtz::release(state, colors);
}

int32_t encodeColors(const QtzTokenBitmap *const *tokens, uint32_t count, QtzColorState *colors,
                     uint8_t **payload, size_t *size, QtzState *state) {
  *payload = nullptr;
  *size = 0;
  // A null token array is accepted only for zero tokens; *payload and *size were already cleared,
  // so every failure leaves them empty.
  if (count > 0 && tokens == nullptr) return qtz::report(state, QTZ_ERR_NULL);
  for (uint32_t i = 0; i < count; ++i)
    if (tokens[i] == nullptr || tokens[i]->colour == nullptr)
      return qtz::report(state, QTZ_ERR_NULL);
  logLine(colors, "encodeColors() starts.");
  // Six header bytes plus 4 per short run and 6 per long run; {A, A, B} gives 6 + 4 + 4 = 14, the
  // exact size the second walk writes.
  size_t bytes = 6;
  forEachRun(tokens, count, [&](const QtzTokenBitmap *, uint32_t n) { bytes += n < 255 ? 4 : 6; });
  uint8_t *out = static_cast<uint8_t *>(qtz::allocate(state, bytes));
  if (out == nullptr) {
    logLine(colors, "encodeColors() ends (bailing!!!).");
    return qtz::report(state, QTZ_ERR_NO_MEMORY);
  }
  // Marker bytes 3, 1, then the token count big-endian.
  const uint8_t header[6] = {
      3, 1, uint8_t(count >> 24), uint8_t(count >> 16), uint8_t(count >> 8), uint8_t(count)};
  std::memcpy(out, header, 6);
  size_t at = 6;
  forEachRun(tokens, count, [&](const QtzTokenBitmap *first, uint32_t n) {
    if (n < 255) {
      out[at++] = static_cast<uint8_t>(n);
    } else {
      // Long form: a 0 marker, then the count high byte first; 300 gives 0, 0x01, 0x2C.
      out[at++] = 0;
      out[at++] = static_cast<uint8_t>(n >> 8);
      out[at++] = static_cast<uint8_t>(n);
    }
    std::memcpy(out + at, first->colour, 3);
    at += 3;
  });
  *payload = out;
  *size = at;
  logLine(colors, "encodeColors() ends (ok).");
  return 0;
}

int32_t decodeColors(QtzColorState *colors, const uint8_t *payload, size_t length,
                     QtzColorEntry **entries, uint32_t *count) {
  // A null colours record is allowed here; reports then go to a null state.
  QtzState *state = colors != nullptr ? colors->state : nullptr;
  *entries = nullptr;
  *count = 0;
  if (payload == nullptr) return qtz::report(state, QTZ_ERR_NULL);
  // Anything too short for the header or not starting 3, 1 is read as another kind: status 0, no
  // entries.
  if (length < 6 || payload[0] != 3 || payload[1] != 1) return 0;
  const uint32_t total = (uint32_t{payload[2]} << 24) | (uint32_t{payload[3]} << 16) |
                         (uint32_t{payload[4]} << 8) | payload[5];
  // Each whole run: its count and where its colour lies.
  auto walk = [&](auto visit) {
    // A run is visited only if all its bytes lie inside the payload (6 for the long form, 4 for
    // the short); the first run that is cut short ends the walk, so its tokens go uncounted.
    size_t at = 6;
    while (at < length) {
      uint32_t n = payload[at];
      size_t colour = at + 1;
      // A 0 first byte marks the long form; a long count of 0 is visited but covers no tokens, and
      // its colour is skipped.
      if (n == 0) {
        if (at + 6 > length) break;
        n = (uint32_t{payload[at + 1]} << 8) | payload[at + 2];
        colour = at + 3;
      } else if (at + 4 > length) {
        break;
      }
      visit(n, payload + colour);
      at = colour + 3;
    }
  };
  // Counted in 64 bits so the sum of up to length / 4 runs of at most 65535 cannot wrap.
  uint64_t covered = 0;
  walk([&](uint32_t n, const uint8_t *) { covered += n; });
  // The runs are checked before anything is allocated, so a huge T with few or no runs fails with
  // 107 without reserving T entries.
  if (covered != total)
    return qtz::reportText(state, 107, "colour runs do not add up to the token count");
  // T = 0 with no runs: status 0, entries stay null and nothing is allocated.
  if (total == 0) return 0;
  auto *out =
      static_cast<QtzColorEntry *>(qtz::allocateZeroed(state, total, sizeof(QtzColorEntry)));
  if (out == nullptr) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  uint32_t filled = 0;
  // Same walk as the count, so filled ends exactly at total and never writes past the allocation.
  walk([&](uint32_t n, const uint8_t *rgb) {
    for (uint32_t k = 0; k < n; ++k, ++filled) {
      std::memcpy(out[filled].rgb, rgb, 3);
      out[filled].set = 1;
    }
  });
  *entries = out;
  *count = total;
  return 0;
}

}  // namespace colcomp
