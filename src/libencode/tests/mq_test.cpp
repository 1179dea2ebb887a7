// MQ coder: the T.88 Annex H.2 test sequence both ways, the flush and marker rules, random
// decisions over many contexts through the encoder, the inline decoder and the plain twin,
// renormalisation from every state against the plain twin, the inline encoder against the plain
// one from every state, and the branch-free decision against the inline one on arbitrary bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "mq_coder.h"
#include "mq_reference.h"

using mq::mqDecInit;
using mq::mqDecode;
using mq::mqDecodeFlat;
using mq::mqEncInit;
using mq::mqEncode;
using mq::mqEncodeRegisters;
using mq::mqFindMarker;
using mq::mqFlush;
using mq::mqRegisters;
using mq::mqStoreRegisters;

namespace {

bool collect(uint8_t byte, void *user) {
  static_cast<std::vector<uint8_t> *>(user)->push_back(byte);
  return true;
}

std::vector<uint8_t> encode(const std::vector<int> &bits, const std::vector<int> &contexts,
                            size_t contextCount) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> cx(contextCount, 0);
  MqEncoder enc;
  mqEncInit(&enc, collect, &out, nullptr);
  for (size_t i = 0; i < bits.size(); ++i) EXPECT_TRUE(mqEncode(&enc, &cx[contexts[i]], bits[i]));
  EXPECT_TRUE(mqFlush(&enc));
  return out;
}

std::vector<int> decode(const std::vector<uint8_t> &data, const std::vector<int> &contexts,
                        size_t contextCount) {
  std::vector<uint8_t> cx(contextCount, 0);
  MqDecoder dec;
  mqDecInit(&dec, data.data(), data.size(), nullptr, nullptr, nullptr);
  std::vector<int> bits;
  for (int c : contexts) bits.push_back(mqDecode(dec, &cx[c]));
  return bits;
}

// T.88 Annex H.2: 256 decisions (the bits of these 32 bytes, most significant first) in one
// context code to these 30 bytes.
const std::vector<uint8_t> kH2Decisions = {
    0x00, 0x02, 0x00, 0x51, 0x00, 0x00, 0x00, 0xC0, 0x03, 0x52, 0x87, 0x2A, 0xAA, 0xAA, 0xAA, 0xAA,
    0x82, 0xC0, 0x20, 0x00, 0xFC, 0xD7, 0x9E, 0xF6, 0xBF, 0x7F, 0xED, 0x90, 0x4F, 0x46, 0xA3, 0xBF};
const std::vector<uint8_t> kH2Coded = {0x84, 0xC7, 0x3B, 0xFC, 0xE1, 0xA1, 0x43, 0x04, 0x02, 0x20,
                                       0x00, 0x00, 0x41, 0x0D, 0xBB, 0x86, 0xF4, 0x31, 0x7F, 0xFF,
                                       0x88, 0xFF, 0x37, 0x47, 0x1A, 0xDB, 0x6A, 0xDF, 0xFF, 0xAC};

std::vector<int> h2Bits() {
  std::vector<int> bits;
  for (uint8_t byte : kH2Decisions)
    for (int i = 7; i >= 0; --i) bits.push_back((byte >> i) & 1);
  return bits;
}

TEST(MqCoder, AnnexH2EncodesByteForByte) {
  const std::vector<int> bits = h2Bits();
  EXPECT_EQ(encode(bits, std::vector<int>(bits.size(), 0), 1), kH2Coded);
}

TEST(MqCoder, AnnexH2Decodes) {
  const std::vector<int> bits = h2Bits();
  EXPECT_EQ(decode(kH2Coded, std::vector<int>(bits.size(), 0), 1), bits);
  MqReferenceDecoder ref;
  ref.init(kH2Coded.data(), kH2Coded.size());
  uint8_t cx = 0;
  for (size_t i = 0; i < bits.size(); ++i) ASSERT_EQ(ref.decode(&cx), bits[i]) << i;
}

TEST(MqCoder, EmptyStreamIsTheMarkerAlone) {
  // FLUSH of an empty stream forms 0xFF 0x7F; the 0x7F after 0xFF is dropped for the marker.
  EXPECT_EQ(encode({}, {}, 1), (std::vector<uint8_t>{0xFF, 0xAC}));
}

TEST(MqCoder, LpsRunSwitchesMpsEveryTime) {
  // Alternating bits keep context 0 in state 0, where every LPS switches the MPS.
  std::vector<int> bits;
  for (int i = 0; i < 500; ++i) bits.push_back(i & 1 ? 0 : 1);
  const std::vector<int> ctx(bits.size(), 0);
  EXPECT_EQ(decode(encode(bits, ctx, 1), ctx, 1), bits);
}

TEST(MqCoder, RandomDecisionsRoundTripThroughBothDecoders) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    const size_t n = 1 + rng() % 20000;
    const int contexts = 1 + static_cast<int>(rng() % 64);
    const unsigned skew = rng() % 16;
    std::vector<int> bits(n), ctx(n);
    for (size_t i = 0; i < n; ++i) {
      ctx[i] = static_cast<int>(rng() % contexts);
      bits[i] = (rng() % 16) < skew ? (ctx[i] & 1) : static_cast<int>(rng() & 1);
    }
    const std::vector<uint8_t> coded = encode(bits, ctx, contexts);
    ASSERT_EQ(coded[coded.size() - 2], 0xFF);
    ASSERT_EQ(coded.back(), 0xAC);
    ASSERT_EQ(decode(coded, ctx, contexts), bits) << round;
    // The marker rule: no 0xFF inside the data is followed by a byte above 0x8F.
    for (size_t i = 0; i + 2 < coded.size(); ++i) {
      if (coded[i] == 0xFF) {
        ASSERT_LE(coded[i + 1], 0x8F);
      }
    }
    MqReferenceDecoder ref;
    ref.init(coded.data(), coded.size());
    std::vector<uint8_t> cx(contexts, 0);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(ref.decode(&cx[ctx[i]]), bits[i]);
  }
}

TEST(MqCoder, DecoderReachesTheMarkerAndStopsThere) {
  std::vector<int> bits(3000), ctx(3000, 0);
  std::mt19937 rng(3);
  for (int &b : bits) b = rng() % 5 == 0;
  std::vector<uint8_t> coded = encode(bits, ctx, 1);
  const size_t codedSize = coded.size();
  coded.push_back(0x12);  // bytes after the marker are never read
  coded.push_back(0x34);
  std::vector<uint8_t> cx(1, 0);
  MqDecoder dec;
  mqDecInit(&dec, coded.data(), coded.size(), nullptr, nullptr, nullptr);
  for (size_t i = 0; i < bits.size(); ++i) ASSERT_EQ(mqDecode(dec, &cx[0]), bits[i]);
  EXPECT_EQ(mqFindMarker(&dec), coded.data() + codedSize);
}

TEST(MqCoder, FindMarkerWithoutMarkerGivesNone) {
  const uint8_t data[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
  MqDecoder dec;
  uint8_t cx = 0;
  mqDecInit(&dec, data, sizeof data, nullptr, nullptr, nullptr);
  mqDecode(dec, &cx);
  EXPECT_EQ(mqFindMarker(&dec), nullptr);
  // Decoding on past the end feeds 1-bits and never reads beyond the window.
  for (int i = 0; i < 1000; ++i) mqDecode(dec, &cx);
  EXPECT_EQ(dec.cursor, data + sizeof data);
  EXPECT_EQ(mqFindMarker(&dec), nullptr);
}

// RENORMD by every amount from every state: each decision starts from the chosen state (both
// MPS values) over bytes that are mostly 0 (C's upper half then falls below even the smallest
// Qe, so that an LPS leaves A = Qe and up to 15 shifts, more than CT holds), 0xFF followed by
// data, or arbitrary, with and without data running out. Decisions, context bytes and the
// registers agree with the plain twin after every decision.
TEST(MqCoder, RenormalisationFromEveryStateMatchesThePlainTwin) {
  std::mt19937 rng(29);
  for (int round = 0; round < 92; ++round) {
    const uint8_t start = static_cast<uint8_t>((round / 2) | (round % 2) << 7);
    std::vector<uint8_t> data(40 + rng() % 200);
    for (size_t i = 0; i < data.size(); ++i) {
      const unsigned kind = rng() % 8;
      data[i] = kind < 4 ? 0 : kind == 4 ? 0xFF : uint8_t(rng());
      if (i > 0 && data[i - 1] == 0xFF) data[i] = uint8_t(rng() % 0x90);
    }
    MqDecoder dec;
    mqDecInit(&dec, data.data(), data.size(), nullptr, nullptr, nullptr);
    MqReferenceDecoder ref;
    ref.init(data.data(), data.size());
    for (int i = 0; i < 600; ++i) {
      uint8_t cx1 = start, cx2 = start;
      ASSERT_EQ(mqDecode(dec, &cx1), ref.decode(&cx2)) << "state " << int(start) << " at " << i;
      ASSERT_EQ(cx1, cx2);
      ASSERT_TRUE(dec.c == ref.c && dec.a == ref.a && dec.ct == ref.ct)
          << "state " << int(start) << " at " << i;
    }
  }
}

// The inline encoder (RENORME by all leading zeros of A at once) against the plain one (one
// shift at a time): every decision starts from the chosen state of either MPS, so that an LPS in
// a state of small Qe leaves up to 15 shifts, more than CT holds, and runs of decisions of either
// kind reach every count CT can have. Context bytes and registers agree after every decision and
// the flushed bytes are the same.
TEST(MqCoder, InlineEncoderMatchesThePlainOneFromEveryState) {
  std::mt19937 rng(41);
  for (int round = 0; round < 92; ++round) {
    const uint8_t start = static_cast<uint8_t>((round / 2) | (round % 2) << 7);
    std::vector<uint8_t> plainBytes, inlineBytes;
    MqEncoder plain, local;
    mqEncInit(&plain, collect, &plainBytes, nullptr);
    mqEncInit(&local, collect, &inlineBytes, nullptr);
    for (int i = 0; i < 3000; ++i) {
      // Runs of one decision mostly, so that A drifts through all its values.
      const int bit = (i / (1 + round % 7)) % 3 == 0 ? int(rng() & 1) : (start >> 7);
      uint8_t cx1 = start, cx2 = start;
      ASSERT_TRUE(mqEncode(&plain, &cx1, bit));
      MqEncoderRegisters r = mqRegisters(local);
      ASSERT_TRUE(mqEncodeRegisters(r, &local, &cx2, bit));
      mqStoreRegisters(&local, r);
      ASSERT_EQ(cx1, cx2) << "state " << int(start) << " at " << i;
      ASSERT_TRUE(plain.c == local.c && plain.a == local.a && plain.ct == local.ct &&
                  plain.b == local.b)
          << "state " << int(start) << " at " << i;
    }
    ASSERT_TRUE(mqFlush(&plain));
    ASSERT_TRUE(mqFlush(&local));
    ASSERT_EQ(plainBytes, inlineBytes) << "state " << int(start);
  }
}

TEST(MqCoder, FFThenNinetyIsDataNotMarker) {
  // 0xFF 0x90 is read as data by this decoder: the window is read to its end.
  const uint8_t data[] = {0x00, 0xFF, 0x90, 0x00, 0x00, 0x00};
  MqDecoder dec;
  uint8_t cx = 0;
  mqDecInit(&dec, data, sizeof data, nullptr, nullptr, nullptr);
  for (int i = 0; i < 200; ++i) mqDecode(dec, &cx);
  EXPECT_EQ(dec.input, kMqNoData);
  const uint8_t marked[] = {0x00, 0xFF, 0xA0, 0x00, 0x00, 0x00};
  mqDecInit(&dec, marked, sizeof marked, nullptr, nullptr, nullptr);
  for (int i = 0; i < 200; ++i) mqDecode(dec, &cx);
  EXPECT_EQ(dec.input, kMqMarker);
  EXPECT_EQ(mqFindMarker(&dec), marked + 3);
}

// Windows of a byte buffer handed out piece by piece through the refill callback.
struct Pieces {
  const uint8_t *next;
  const uint8_t *end;
  size_t piece;
};

bool nextPiece(const uint8_t **buffer, size_t *length, void *user) {
  auto *p = static_cast<Pieces *>(user);
  if (p->next >= p->end) return false;
  *buffer = p->next;
  *length = std::min(p->piece, static_cast<size_t>(p->end - p->next));
  p->next += *length;
  return true;
}

// The branch-free decision against mqDecode on arbitrary bytes (0xFF pairs, end markers, data
// running out), trained and fresh contexts, in one window or refilled a few bytes at a time:
// every decision, context byte and register agrees, and the returned byte is the stored one.
TEST(MqCoder, FlatDecodeMatchesDecodeOnArbitraryBytes) {
  std::mt19937 rng(17);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> data(rng() % 120);
    for (uint8_t &byte : data) {
      const unsigned kind = rng() % 8;
      byte = kind == 0 ? 0xFF : kind == 1 ? uint8_t(0x80 + rng() % 0x40) : uint8_t(rng());
    }
    const size_t piece = round % 3 == 0 ? 1 + rng() % 5 : data.size() + 1;
    Pieces p1{data.data(), data.data() + data.size(), piece};
    Pieces p2 = p1;
    MqDecoder d1, d2;
    mqDecInit(&d1, nullptr, 0, nextPiece, &p1, nullptr);
    mqDecInit(&d2, nullptr, 0, nextPiece, &p2, nullptr);
    std::vector<uint8_t> cx1(16, 0);
    if (round % 2)
      for (uint8_t &c : cx1) c = uint8_t(rng() % 46 | (rng() % 2) << 7);
    std::vector<uint8_t> cx2 = cx1;
    for (int i = 0; i < 1500; ++i) {
      const size_t k = rng() % cx1.size();
      uint32_t after = 0;
      const int bit = mqDecodeFlat(d1, &cx1[k], cx1[k], kMqStates.e[cx1[k] & 0x7F], &after);
      ASSERT_EQ(bit, mqDecode(d2, &cx2[k])) << "round " << round << " decision " << i;
      ASSERT_EQ(after, cx1[k]);
      ASSERT_EQ(cx1[k], cx2[k]);
      ASSERT_TRUE(d1.c == d2.c && d1.a == d2.a && d1.b == d2.b && d1.ct == d2.ct &&
                  d1.cursor == d2.cursor && d1.end == d2.end && d1.input == d2.input)
          << "round " << round << " decision " << i;
    }
  }
}

}  // namespace
