// The MQ arithmetic coder of ITU-T T.88 Annex E (the coder of T.800 Annex C) with the 46-state
// probability table of T.88 Table E.1.
//
// Contexts are one byte each: bits 0-6 the state index, bit 7 the MPS; arrays of them belong to
// the region coders and start zeroed. The encoder hands every finished byte to a callback and
// ends its stream with the marker 0xFF 0xAC. The decoder reads a byte window in place and asks
// a refill callback for more when it runs out (memory windows have none). A byte 0xFF followed
// by a byte of 0xA0 or more is an end marker (T.88 allows 0x90; this decoder reads 0x90 to 0x9F
// after 0xFF as data); at the marker, or when the data ends, the decoder goes on with 1-bits, so
// a short stream decodes as if padded and decoding itself never fails. The coder allocates
// nothing.
//
// mqDecode is inline: a region decoder copies the MqDecoder into a local, decodes a row with
// it, and stores it back, so that the registers live in machine registers.
#ifndef NORV_MQ_CODER_H
#define NORV_MQ_CODER_H

#include <cstddef>
#include <cstdint>

#include "qtz_state.h"

// Probability table: Qe, next state after an MPS, and next state after an LPS with the
// SWITCH flag in bit 7.
extern const uint16_t kMqQe[46];
extern const uint8_t kMqNmps[46];
extern const uint8_t kMqNlps[46];
// The three values of a state in one record, read with one load on the decoding path.
struct MqStateEntry {
  uint16_t qe;
  uint8_t nmps;
  uint8_t nlps;  // with SWITCH in bit 7
};
struct MqStateTable {
  // By the whole context byte (the entries of both MPS values are the same), so that the hot
  // decoding path needs no mask before the load; states 46 to 127 never occur (copies of 45).
  MqStateEntry e[256];
};
extern const MqStateTable kMqStates;

typedef bool (*MqByteOutFn)(uint8_t byte, void *user);
// Replaces *buffer and *length with fresh bytes; false (or length 0) when none are left.
typedef bool (*MqRefillFn)(const uint8_t **buffer, size_t *length, void *user);

struct MqEncoder {
  uint32_t c;
  uint16_t a;
  int32_t ct;
  uint8_t b;
  MqByteOutFn byteOut;
  void *user;
  QtzState *state;
  uint8_t started;
};

// The registers every coding step changes (C, A and CT), apart from the rest of the encoder: a
// region coder holds them in a local whose address is never taken, so that they stay in machine
// registers through its loop while the byte B, the callback and the rest stay in the MqEncoder.
struct MqEncoderRegisters {
  uint32_t c;
  uint32_t a;
  int32_t ct;
};

// Input states of the decoder.
enum MqInput : uint8_t { kMqMarker = 0, kMqNoData = 1, kMqData = 2 };

struct MqDecoder {
  uint32_t c;
  uint16_t a;
  uint8_t b;
  int32_t ct;
  const uint8_t *cursor;
  const uint8_t *end;
  MqRefillFn refill;
  void *user;
  QtzState *state;
  uint8_t input;
};

namespace mq {

void mqEncInit(MqEncoder *enc, MqByteOutFn byteOut, void *user, QtzState *state);
// Codes one decision with the context byte *cx; false when a byte-out callback failed.
bool mqEncode(MqEncoder *enc, uint8_t *cx, int decision);

inline MqEncoderRegisters mqRegisters(const MqEncoder &enc) {
  return {enc.c, enc.a, enc.ct};
}
inline void mqStoreRegisters(MqEncoder *enc, MqEncoderRegisters r) {
  enc->c = r.c;
  enc->a = static_cast<uint16_t>(r.a);
  enc->ct = r.ct;
}

// RENORME (T.88 E.3.5) of an A whose leading zeros n the caller found, n at least CT, from the
// registers c, a and ct: shifts of A and C by CT at a time, each followed by BYTEOUT, as T.88's
// one-bit loop makes them; the registers are left in enc. Out of line, the registers passed one
// by one so that the caller's stay scalars; false when a byte-out callback failed.
bool mqRenormOut(MqEncoder *enc, uint32_t c, uint32_t a, int32_t ct, int n);

// ENCODE (T.88 E.3.2) on registers held apart from enc, inline: the exchanges and the state
// change, and RENORME by the leading zeros n of A at once. While CT exceeds n no byte is due and
// A and C only shift n places; otherwise the shifts that reach a byte go out of line.
inline bool mqEncodeRegisters(MqEncoderRegisters &r, MqEncoder *enc, uint8_t *cx, int decision) {
  const uint8_t s = *cx;
  const MqStateEntry e = kMqStates.e[s];
  const uint32_t qe = e.qe;
  uint32_t a = r.a - qe;
  if (decision == (s >> 7)) {
    if ((a & 0x8000) != 0) {
      r.a = a;
      r.c += qe;
      return true;
    }
    if (a < qe)
      a = qe;
    else
      r.c += qe;
    *cx = static_cast<uint8_t>((s & 0x80) | e.nmps);
  } else {
    if (a < qe)
      r.c += qe;
    else
      a = qe;
    *cx = static_cast<uint8_t>((s & 0x80) ^ e.nlps);
  }
  // A is below 0x8000 and above 0 here.
  const int n = __builtin_clz(a) - 16;
  if (n < r.ct) {
    r.a = a << n;
    r.c <<= n;
    r.ct -= n;
    return true;
  }
  const bool ok = mqRenormOut(enc, r.c, a, r.ct, n);
  r = mqRegisters(*enc);
  return ok;
}

// Ends the code stream (FLUSH), writing the terminating bytes and the marker 0xFF 0xAC.
bool mqFlush(MqEncoder *enc);

void mqDecInit(MqDecoder *dec, const uint8_t *data, size_t length, MqRefillFn refill, void *user,
               QtzState *state);
// The position just after the end marker, or null when the decoder has not reached one.
const uint8_t *mqFindMarker(MqDecoder *dec);

// BYTEIN (slow part kept out of line: refills and the end of the data).
void mqByteInSlow(MqDecoder *dec);
// The same taking and giving the decoder by value, so that a caller's local decoder never has
// its address taken: its registers then stay in machine registers, and context byte stores
// cannot alias them.
MqDecoder mqByteInSlowCopy(MqDecoder dec);

inline void mqByteIn(MqDecoder &d) {
  if (d.input == kMqData && d.cursor < d.end) {
    const uint8_t next = *d.cursor;
    if (d.b == 0xFF) {
      if (next >= 0xA0) {
        d.input = kMqMarker;
        d.cursor++;
        d.c += 0xFE00;
        d.ct = 7;
        return;
      }
      d.cursor++;
      d.b = next;
      d.c += static_cast<uint32_t>(next) << 9;
      d.ct = 7;
    } else {
      d.cursor++;
      d.b = next;
      d.c += static_cast<uint32_t>(next) << 8;
      d.ct = 8;
    }
    return;
  }
  d = mqByteInSlowCopy(d);
}

// RENORMD of n shifts when it needs more than one byte input, or one that is not a plain data
// byte (after 0xFF, at the end of the window or of the data): one shift at a time, out of line.
MqDecoder mqRenormSlowCopy(MqDecoder dec, int n);

// RENORMD (T.88 E.3.3) by the leading zeros n of A (nonzero, below 0x8000) at once. While CT
// covers n no byte is read and the loop only shifts A and C n times. Otherwise the loop reads a
// byte after CT shifts and makes the remaining n - CT: for a plain data byte (the last byte read
// was not 0xFF, the window holds it, and one byte suffices) C gains the byte shifted by
// 8 + n - CT; anything else goes through the loop itself, out of line.
inline void mqRenorm(MqDecoder &d) {
  const uint32_t a = d.a;
  const int n = __builtin_clz(a) - 16;
  const int ct = d.ct;
  if (n <= ct) {
    d.a = static_cast<uint16_t>(a << n);
    d.c <<= n;
    d.ct = ct - n;
  } else if (d.b != 0xFF && d.input == kMqData && d.cursor < d.end && n - ct <= 8) {
    const uint32_t byte = *d.cursor++;
    d.a = static_cast<uint16_t>(a << n);
    d.c = (d.c << n) + (byte << (8 + n - ct));
    d.ct = ct - n + 8;
    d.b = static_cast<uint8_t>(byte);
  } else {
    d = mqRenormSlowCopy(d, n);
  }
}

// DECODE: one decision with the context byte *cx (T.800 C.3.2, C register not inverted).
inline int mqDecode(MqDecoder &d, uint8_t *cx) {
  const uint8_t s = *cx;
  const MqStateEntry &e = kMqStates.e[s];
  const uint32_t qe = e.qe;
  int bit = s >> 7;
  d.a = static_cast<uint16_t>(d.a - qe);
  if ((d.c >> 16) < qe) {
    // LPS_EXCHANGE
    if (d.a < qe) {
      *cx = static_cast<uint8_t>((s & 0x80) | e.nmps);
    } else {
      bit ^= 1;
      *cx = static_cast<uint8_t>((s & 0x80) ^ e.nlps);
    }
    d.a = static_cast<uint16_t>(qe);
  } else {
    d.c -= qe << 16;
    if (d.a & 0x8000) return bit;
    // MPS_EXCHANGE
    if (d.a < qe) {
      bit ^= 1;
      *cx = static_cast<uint8_t>((s & 0x80) ^ e.nlps);
    } else {
      *cx = static_cast<uint8_t>((s & 0x80) | e.nmps);
    }
  }
  mqRenorm(d);
  return bit;
}

// DECODE as mqDecode computes it, without a branch on the decision, for decoders whose next
// context depends on this decision (the arithmetic integer and symbol-ID trees of T.88 Annex
// A): their decisions are close to even, so a branch on them is mispredicted about every other
// time, and the caller can read both possible next context bytes while this one is worked
// out, and their state's table entries too. s is *cx as the caller read it and e the entry of
// its state; *cx receives the context's new byte, also returned in *after.
//
// RENORMD shifts by the leading zeros n of A at once. When n is more than CT, T.88's loop (A.3.2)
// reads a byte after CT shifts and makes the remaining n - CT; for a plain data byte (the last
// byte read was not 0xFF) the result is the shifted C plus the byte shifted by 8 + n - CT, which
// is also computed without a branch.
inline int mqDecodeFlat(MqDecoder &d, uint8_t *cx, uint32_t s, MqStateEntry e, uint32_t *after) {
  const uint32_t qe = e.qe;
  const uint32_t a1 = d.a - qe;
  const uint32_t lpsRegion = (d.c >> 16) < qe;
  // In the LPS region the exchange gives the MPS when A - Qe < Qe; in the MPS region it gives
  // the LPS when A - Qe < Qe (renormalising, A - Qe < 0x8000 then).
  const uint32_t lps = lpsRegion ^ static_cast<uint32_t>(a1 < qe);
  const uint32_t lpsMask = 0u - lpsRegion;
  const uint32_t a = (qe & lpsMask) | (a1 & ~lpsMask);
  const uint32_t c = d.c - ((qe << 16) & ~lpsMask);
  // Selections by masks: compilers turn some conditional expressions into branches.
  const uint32_t mpsByte = (s & 0x80) | e.nmps;
  const uint32_t lpsByte = (s & 0x80) ^ e.nlps;
  const uint32_t renormMask = 0u - static_cast<uint32_t>(a < 0x8000);
  const uint32_t changed = mpsByte ^ ((mpsByte ^ lpsByte) & (0u - lps));
  const uint32_t next = s ^ ((s ^ changed) & renormMask);
  *cx = static_cast<uint8_t>(next);
  *after = next;
  const int n = __builtin_clz(a) - 16;
  const int ct = d.ct;
  const uint32_t need = n > ct;
  // Bitwise, not short-circuit: a branch on need alone would be mispredicted.
  const uint32_t plain =
      static_cast<uint32_t>(d.b != 0xFF) & static_cast<uint32_t>(d.input == kMqData) &
      static_cast<uint32_t>(d.cursor < d.end) & static_cast<uint32_t>(n - ct <= 8);
  if (need & ~plain) {
    d.a = static_cast<uint16_t>(a);
    d.c = c;
    d = mqRenormSlowCopy(d, n);
  } else {
    static constexpr uint8_t kNone = 0;
    const uint32_t byte = *(d.cursor < d.end ? d.cursor : &kNone);
    const uint32_t needMask = 0u - need;
    d.a = static_cast<uint16_t>(a << n);
    d.c = (c << n) + ((byte << ((8 + n - ct) & 31)) & needMask);
    d.ct = ct - n + static_cast<int32_t>(8 & needMask);
    d.cursor += need;
    d.b = static_cast<uint8_t>((byte & needMask) | (d.b & ~needMask));
  }
  return static_cast<int>((s >> 7) ^ lps);
}

}  // namespace mq

#endif
