// Tracking hooks, captured and in-memory streams and the tracked-state fixture.
#include "testkit_state.h"

#include <cstdlib>

namespace norvtest {
namespace {

// Whether this request answers null: the one failAt names, or one that would take the live
// bytes past the cap (`freed` of them going back as it is answered).
bool failNow(size_t size, size_t freed = 0) {
  // Every request is counted, failed ones too. failAt is compared with the incremented count, so
  // heap.requests + n names the n-th request from now.
  const bool named = ++heap.requests == heap.failAt;
  // A named request fails even with no cap. A negative capBytes means no cap at all.
  if (named || heap.capBytes < 0) return named;
  // freed lets a resize reuse its old bytes. With cap 100 and 80 live, a resize of a 30-byte block
  // to 40 has room 50 and succeeds.
  const int64_t room = heap.capBytes - (heap.liveBytes - static_cast<int64_t>(freed));
  return room < 0 || size > static_cast<uint64_t>(room);
}

// Only non-null blocks are booked, under the requested size, not the 1 byte given for 0.
void *track(void *block, size_t size) {
  if (block != nullptr) {
    heap.live[block] = size;
    heap.sizes.push_back(size);
    heap.liveBytes += static_cast<int64_t>(size);
    if (heap.liveBytes > heap.peakBytes) heap.peakBytes = heap.liveBytes;
  }
  return block;
}

void *hookAllocate(size_t size) {
  // A zero-size request mallocs 1 byte, so it still gets a distinct block that can be booked and
  // released.
  return failNow(size) ? nullptr : track(std::malloc(size == 0 ? 1 : size), size);
}

void *hookAllocateZeroed(size_t count, size_t size) {
  if (failNow(count * size)) return nullptr;
  return track(std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size), count * size);
}

void *hookResize(void *block, size_t size) {
  auto known = heap.live.find(block);
  if (block != nullptr && known == heap.live.end()) ++heap.foreign;
  // The old block leaves the books before realloc may free it; a failed realloc keeps it.
  const bool wasKnown = known != heap.live.end();
  const size_t oldSize = wasKnown ? known->second : 0;
  // Failing before the books change leaves the old block booked, since the caller still holds it.
  if (failNow(size, oldSize)) return nullptr;
  if (wasKnown) {
    heap.live.erase(known);
    heap.liveBytes -= static_cast<int64_t>(oldSize);
  }
  void *moved = std::realloc(block, size == 0 ? 1 : size);
  // A failed realloc leaves the old block valid, so it is booked again under its old size.
  if (moved == nullptr && wasKnown) {
    heap.live[block] = oldSize;
    heap.liveBytes += static_cast<int64_t>(oldSize);
  }
  return track(moved, size);
}

void hookRelease(void *block) {
  if (block == nullptr) return;
  auto it = heap.live.find(block);
  // An unknown block is only counted, never freed.
  if (it == heap.live.end()) {
    ++heap.foreign;
    return;
  }
  heap.liveBytes -= static_cast<int64_t>(it->second);
  heap.live.erase(it);
  std::free(block);
}

// Pool takes go through hookAllocate, so they count as requests and can be failed or capped.
int32_t poolTake(void *, int32_t classIndex, void **block) {
  *block = hookAllocate(static_cast<size_t>(Qtz_getPoolSize(classIndex)));
  return *block != nullptr ? QTZ_OK : QTZ_ERR_NO_MEMORY;
}

void poolGive(void *, int32_t, void *block) {
  hookRelease(block);
}

const QtzPoolCallbacks kTrackedPools = {nullptr, poolTake, poolGive};

}  // namespace

const QtzAllocTable kTrackingHooks = {hookAllocate, hookRelease, hookAllocateZeroed, hookResize};

CapturedStream::CapturedStream() : file_(open_memstream(&buffer_, &length_)) {}

CapturedStream::~CapturedStream() {
  // fclose comes first, because it sets buffer_ and length_ for the last time; only then is
  // buffer_ freed.
  std::fclose(file_);
  std::free(buffer_);
}

std::string CapturedStream::text() {
  // open_memstream updates buffer_ and length_ only on flush or close.
  std::fflush(file_);
  return std::string(buffer_, length_);
}

size_t CapturedStream::size() {
  std::fflush(file_);
  return length_;
}

InputStream::InputStream(const std::string &bytes) : bytes_(bytes) {
  // With no bytes, /dev/null gives an empty stream.
  file_ =
      bytes_.empty() ? std::fopen("/dev/null", "rb") : fmemopen(bytes_.data(), bytes_.size(), "rb");
}

InputStream::~InputStream() {
  if (file_ != nullptr) std::fclose(file_);
}

QtzState *trackedState(CapturedStream &errors, bool wantContexts, bool trackPools) {
  QtzState *state = nullptr;
  const int32_t status =
      Qtz_initQtzState(&state, &kTrackingHooks, trackPools ? &kTrackedPools : nullptr,
                       errors.file(), Qtz_fileErrPrinter, wantContexts, wantContexts);
  return status == QTZ_OK ? state : nullptr;
}

void TrackedStateTest::SetUp() {
  // The books are reset first, so the state's own allocations are booked afresh and a leak from an
  // earlier test does not carry over.
  resetHeap();
  state_ = trackedState(errors_, wantContexts_, trackPools_);
  ASSERT_NE(state_, nullptr);
}

void TrackedStateTest::TearDown() {
  Qtz_cleanupQtzState(&state_);
  // After cleanup, any block still booked is one the state did not give back.
  EXPECT_TRUE(heap.live.empty()) << heap.live.size() << " blocks leaked";
  EXPECT_EQ(heap.foreign, 0);
}

}  // namespace norvtest
