// MQ encoder and the out-of-line parts of the MQ decoder (ITU-T T.88 Annex E).
#include "mq_coder.h"

// Qe for each of the 46 states, indexed by bits 0-6 of a context byte.
constexpr uint16_t kMqQe[46] = {
    0x5601, 0x3401, 0x1801, 0x0AC1, 0x0521, 0x0221, 0x5601, 0x5401, 0x4801, 0x3801, 0x3001, 0x2401,
    0x1C01, 0x1601, 0x5601, 0x5401, 0x5101, 0x4801, 0x3801, 0x3401, 0x3001, 0x2801, 0x2401, 0x2201,
    0x1C01, 0x1801, 0x1601, 0x1401, 0x1201, 0x1101, 0x0AC1, 0x09C1, 0x08A1, 0x0521, 0x0441, 0x02A1,
    0x0221, 0x0141, 0x0111, 0x0085, 0x0049, 0x0025, 0x0015, 0x0009, 0x0005, 0x0001};

constexpr uint8_t kMqNmps[46] = {1,  2,  3,  4,  5,  38, 7,  8,  9,  10, 11, 12, 13, 29, 15, 16,
                                 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
                                 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 45};

// Bit 7: SWITCH (states 0, 6 and 14).
constexpr uint8_t kMqNlps[46] = {0x80 | 1, 6,  9,         12, 29, 33, 0x80 | 6, 14, 14, 14, 17, 18,
                                 20,       21, 0x80 | 14, 14, 15, 16, 17,       18, 19, 19, 20, 21,
                                 22,       23, 24,        25, 26, 27, 28,       29, 30, 31, 32, 33,
                                 34,       35, 36,        37, 38, 39, 40,       41, 42, 43};

namespace {
// Entries are indexed by the whole context byte, so i and i | 0x80 share an entry, and a byte
// whose low seven bits exceed 45 reads state 45; byte 0x85, for example, reads state 5.
constexpr MqStateTable makeStates() {
  MqStateTable t{};
  for (int i = 0; i < 256; ++i) {
    const int k = (i & 0x7F) < 46 ? i & 0x7F : 45;
    t.e[i] = {kMqQe[k], kMqNmps[k], kMqNlps[k]};
  }
  return t;
}
}  // namespace

constexpr MqStateTable kMqStates = makeStates();

namespace mq {

// A starts at 0x8000 and CT at 12, so the first byte is formed after 12 shifts; started = 0 means
// that no byte is pending yet.
void mqEncInit(MqEncoder *enc, MqByteOutFn byteOut, void *user, QtzState *state) {
  enc->c = 0;
  enc->a = 0x8000;
  enc->ct = 12;
  enc->b = 0;
  enc->byteOut = byteOut;
  enc->user = user;
  enc->state = state;
  enc->started = 0;
}

namespace {

// Forms the next byte B from C; the byte that was waiting goes to the callback. The first
// call of a stream writes nothing.
bool byteOut(MqEncoder *e) {
  if (!e->started) {
    e->started = 1;
    e->b = static_cast<uint8_t>(e->c >> 19);
    e->c &= 0x7FFFF;
    e->ct = 8;
    return true;
  }
  // After a 0xFF the next byte takes only seven bits of C.
  bool sevenBits = e->b == 0xFF;
  // A carry out of C's bit 27 goes into the waiting byte; if that makes it 0xFF, the carry is
  // cleared from C and the next byte also takes seven bits.
  if (!sevenBits && e->c >= 0x8000000) {
    e->b++;
    if (e->b == 0xFF) {
      e->c &= 0x7FFFFFF;
      sevenBits = true;
    }
  }
  // When the callback fails, false is returned at once and the encoder is left partway through the
  // step.
  if (!e->byteOut(e->b, e->user)) return false;
  if (sevenBits) {
    e->b = static_cast<uint8_t>(e->c >> 20);
    e->c &= 0xFFFFF;
    e->ct = 7;
  } else {
    e->b = static_cast<uint8_t>(e->c >> 19);
    e->c &= 0x7FFFF;
    e->ct = 8;
  }
  return true;
}

// Shifts one bit at a time, running BYTEOUT each time CT reaches zero, until A's top bit is set
// again.
bool renormE(MqEncoder *e) {
  do {
    e->a = static_cast<uint16_t>(e->a << 1);
    e->c <<= 1;
    if (--e->ct == 0 && !byteOut(e)) return false;
  } while ((e->a & 0x8000) == 0);
  return true;
}

}  // namespace

// Plain form: mqEncodeRegisters must leave the same registers and context byte and write the same
// bytes.
bool mqEncode(MqEncoder *e, uint8_t *cx, int decision) {
  const uint8_t s = *cx;
  const unsigned index = s & 0x7F;
  const uint32_t qe = kMqQe[index];
  const int mps = s >> 7;
  e->a = static_cast<uint16_t>(e->a - qe);
  if (decision == mps) {
    // An MPS that leaves A at 0x8000 or more needs no renormalisation, and the context byte stays
    // as it is.
    if (e->a & 0x8000) {
      e->c += qe;
      return true;
    }
    // Conditional exchange: when A - Qe falls below Qe, the MPS takes the interval Qe.
    if (e->a < qe)
      e->a = static_cast<uint16_t>(qe);
    else
      e->c += qe;
    *cx = static_cast<uint8_t>((s & 0x80) | kMqNmps[index]);
  } else {
    if (e->a < qe)
      e->c += qe;
    else
      e->a = static_cast<uint16_t>(qe);
    // Bit 7 of the table entry is SWITCH and flips the MPS, so this equals (s & 0x80) ^ nl.
    const uint8_t nl = kMqNlps[index];
    *cx = static_cast<uint8_t>(((s & 0x80) ^ (nl & 0x80)) | (nl & 0x7F));
  }
  return renormE(e);
}

// Makes the same n shifts as renormE in larger steps: CT shifts at once bring CT to zero, then
// BYTEOUT resets it to 7 or 8. With ct 3 and n 10 it makes 3 shifts, writes a byte, then makes 7
// more, leaving ct 1 when the reset gives 8.
bool mqRenormOut(MqEncoder *enc, uint32_t c, uint32_t a, int32_t ct, int n) {
  while (n >= ct) {
    n -= ct;
    enc->a = static_cast<uint16_t>(a << ct);
    enc->c = c << ct;
    enc->ct = 0;
    if (!byteOut(enc)) return false;
    c = enc->c, a = enc->a, ct = enc->ct;
  }
  enc->a = static_cast<uint16_t>(a << n);
  enc->c = c << n;
  enc->ct = ct - n;
  return true;
}

bool mqFlush(MqEncoder *e) {
  // SETBITS
  const uint32_t tempc = e->c + e->a;
  // SETBITS sets C's low 16 bits and backs off by 0x8000 when that would reach C + A.
  e->c |= 0xFFFF;
  if (e->c >= tempc) e->c -= 0x8000;
  e->c <<= e->ct;
  if (!byteOut(e)) return false;
  // Taken after the first byte-out so that the pair 0xFF 0x7F can be recognised.
  const bool previousFF = e->b == 0xFF;
  e->c <<= e->ct;
  if (!byteOut(e)) return false;
  // When the waiting byte is 0xFF, it is written and is followed directly by 0xAC.
  if (e->b == 0xFF) return e->byteOut(0xFF, e->user) && e->byteOut(0xAC, e->user);
  // After 0xFF, a 0x7F is dropped and 0xAC completes the marker with that 0xFF, as in the empty
  // stream.
  if (previousFF && e->b == 0x7F) return e->byteOut(0xAC, e->user);
  // Otherwise one more byte-out writes the waiting byte; the byte this call forms is never
  // written, and the marker follows.
  e->c <<= e->ct;
  if (!byteOut(e)) return false;
  return e->byteOut(0xFF, e->user) && e->byteOut(0xAC, e->user);
}

namespace {

// Takes a new window from the refill callback; false when none comes.
bool refillWindow(MqDecoder *d) {
  if (d->refill == nullptr) return false;
  const uint8_t *buffer = nullptr;
  size_t length = 0;
  // A callback that reports success but gives null or zero bytes counts as the end of the data.
  if (!d->refill(&buffer, &length, d->user) || buffer == nullptr || length == 0) return false;
  d->cursor = buffer;
  d->end = buffer + length;
  return true;
}

}  // namespace

// Runs when the window is empty or input is no longer data: after a refill it reads through
// mqByteIn; otherwise it feeds 1-bits (0xFE00 with CT 7 after 0xFF, else 0xFF00 with CT 8) and
// leaves B unchanged, so every later call feeds the same bits.
void mqByteInSlow(MqDecoder *d) {
  if (d->input == kMqData) {
    if (d->cursor < d->end || refillWindow(d)) {
      mqByteIn(*d);
      return;
    }
    d->input = kMqNoData;
  }
  // No more data: 1-bits.
  if (d->b == 0xFF) {
    d->c += 0xFE00;
    d->ct = 7;
  } else {
    d->c += 0xFF00;
    d->ct = 8;
  }
}

MqDecoder mqByteInSlowCopy(MqDecoder dec) {
  mqByteInSlow(&dec);
  return dec;
}

// One shift at a time, with a byte read whenever CT has reached zero before a shift.
MqDecoder mqRenormSlowCopy(MqDecoder dec, int n) {
  for (; n > 0; --n) {
    if (dec.ct == 0) mqByteIn(dec);
    dec.a = static_cast<uint16_t>(dec.a << 1);
    dec.c <<= 1;
    dec.ct--;
  }
  return dec;
}

void mqDecInit(MqDecoder *d, const uint8_t *data, size_t length, MqRefillFn refill, void *user,
               QtzState *state) {
  d->cursor = data;
  d->end = data + length;
  d->refill = refill;
  d->user = user;
  d->state = state;
  d->a = 0x8000;
  d->input = kMqData;
  d->ct = 0;
  if (d->cursor < d->end || refillWindow(d)) {
    // The first byte is read directly, not through mqByteIn, so it can never be taken for the
    // second byte of a marker.
    d->b = *d->cursor++;
  } else {
    d->input = kMqNoData;
    d->b = 0;
  }
  // The first byte goes into C's bits 16 to 23, the second is read through BYTEIN, and the shift
  // by 7 with CT reduced by 7 completes INITDEC.
  d->c = static_cast<uint32_t>(d->b) << 16;
  mqByteIn(*d);
  d->c <<= 7;
  d->ct -= 7;
}

const uint8_t *mqFindMarker(MqDecoder *d) {
  if (d->input == kMqMarker) return d->cursor;
  if (d->input == kMqNoData) return nullptr;
  // The decoder stopped inside the data: the marker must follow at once, either completing
  // the 0xFF it read last or as the next two bytes.
  if (d->b == 0xFF) {
    // After a 0xFF, only the byte that follows it can complete a marker.
    if (d->cursor < d->end && *d->cursor >= 0xA0) return d->cursor + 1;
    return nullptr;
  }
  if (d->end - d->cursor >= 2 && d->cursor[0] == 0xFF && d->cursor[1] >= 0xA0) return d->cursor + 2;
  return nullptr;
}

}  // namespace mq
