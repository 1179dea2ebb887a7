// The one owner of the base libraries' failure paths: a pointer held together with the state or
// context it came from and the function that gives it back, released at the end of the scope
// unless handed over with release(). Functions acquire into an owner, return early on any
// failure ("return qtz::report(state, code);"), and hand their results over on success:
//
//   qtz::OwnedBlock<uint32_t> rows(state, static_cast<uint32_t *>(qtz::allocate(state, bytes)));
//   if (!rows) return qtz::report(state, QTZ_ERR_NO_MEMORY);
//   if (int32_t s = fill(rows.get()); s != 0) return s;
//   *out = rows.release();
//
//   qtz::Owner<T, Free, Context>  Free(context, pointer), or Free(pointer) when Context is void
//                                 (its result, if any, is dropped); Free sees only non-null
//                                 pointers. Move-only: a moved-from owner holds nothing.
//   qtz::OwnedBlock<T>            a block from the state's allocation hooks (qtz::allocate)
//   qtz::OwnedState               a state made with Qtz_initQtzState (put() is its slot)
//   qtz::GrowableArray<T>         an array of such a block with its count and capacity, grown
//                                 by half when full (qtz::growByHalf), handed over shrunk
// Libraries that hand out records name their owners next to their free function
// (qtz::OwnedImage for QtzImage records, qtz_image_owner_internal.h).
#ifndef QTZ_OWNERS_INTERNAL_H
#define QTZ_OWNERS_INTERNAL_H

#include <climits>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "qtz_internal.h"

namespace qtz {

template <typename T, auto Free, typename Context = void>
class Owner {
 public:
  explicit Owner(T *held = nullptr) requires std::is_void_v<Context> : held_(held) {}
  explicit Owner(Context *context, T *held = nullptr) requires(!std::is_void_v<Context>)
      : context_(context), held_(held) {}
  ~Owner() { reset(); }
  Owner(const Owner &) = delete;
  Owner &operator=(const Owner &) = delete;
  Owner(Owner &&other) noexcept
      : context_(other.context_), held_(std::exchange(other.held_, nullptr)) {}
  Owner &operator=(Owner &&other) noexcept {
    if (this != &other) {
      reset(std::exchange(other.held_, nullptr));
      context_ = other.context_;
    }
    return *this;
  }

  T *get() const { return held_; }
  T *operator->() const { return held_; }
  explicit operator bool() const { return held_ != nullptr; }
  // The slot an out-argument call fills; whatever was held is given back first.
  T **put() {
    reset();
    return &held_;
  }
  T *release() { return std::exchange(held_, nullptr); }
  void reset(T *held = nullptr) {
    if (T *old = std::exchange(held_, held); old != nullptr) {
      if constexpr (std::is_void_v<Context>) {
        Free(old);
      } else {
        Free(context_, old);
      }
    }
  }

 private:
  Context *context_ = nullptr;
  T *held_;
};

template <typename T>
void releaseBlock(const QtzState *state, T *block) {
  qtz::release(state, const_cast<std::remove_const_t<T> *>(block));
}

template <typename T>
using OwnedBlock = Owner<T, releaseBlock<T>, const QtzState>;

inline void cleanupState(QtzState *state) {
  Qtz_cleanupQtzState(&state);
}
using OwnedState = Owner<QtzState, cleanupState>;

// Grows items (room for capacity elements) to hold at least one more: capacity x 3 / 2, at
// least one more, the block within INT32_MAX bytes. false when memory runs out or the block
// would pass that (nothing changed).
template <typename T>
bool growByHalf(const QtzState *state, T *&items, int32_t &capacity) {
  const int64_t grown = int64_t{capacity} + (capacity / 2 > 1 ? capacity / 2 : 1);
  if (grown > INT32_MAX / static_cast<int64_t>(sizeof(T))) return false;
  auto *moved = static_cast<T *>(resize(state, items, static_cast<size_t>(grown) * sizeof(T)));
  if (moved == nullptr) return false;
  items = moved;
  capacity = static_cast<int32_t>(grown);
  return true;
}

// Elements of a trivially copyable T in one block of the state's hooks, appended one at a time
// through nextSlot() (room made, the count unchanged) and keepNextSlot() (counted in), so a
// failure between the two leaves the array as it was. Freed unless handed over with release().
template <typename T>
class GrowableArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  explicit GrowableArray(const QtzState *state) : state_(state), block_(state) {}

  // Room for capacity elements at least; false when memory runs out or the block would pass
  // INT32_MAX bytes (nothing changed).
  bool reserve(int32_t capacity) {
    if (capacity <= capacity_) return true;
    if (capacity > INT32_MAX / static_cast<int64_t>(sizeof(T))) return false;
    T *items = static_cast<T *>(resize(state_, block_.get(), size_t(capacity) * sizeof(T)));
    if (items == nullptr) return false;
    adopt(items);
    capacity_ = capacity;
    return true;
  }
  // The slot after the last element, grown by half when full; null when memory runs out.
  T *nextSlot() {
    if (size_ == capacity_) {
      T *items = block_.get();
      if (!growByHalf(state_, items, capacity_)) return nullptr;
      adopt(items);
    }
    return block_.get() + size_;
  }
  void keepNextSlot() { ++size_; }

  int32_t size() const { return size_; }
  T *data() const { return block_.get(); }

  // Hands the elements over in a block shrunk to them (kept whole when the shrink fails; null,
  // the block freed, when there is none); the array is empty afterwards.
  T *release() {
    if (size_ == 0) {
      block_.reset();
    } else if (T *shrunk =
                   static_cast<T *>(resize(state_, block_.get(), size_t(size_) * sizeof(T)));
               shrunk != nullptr) {
      adopt(shrunk);
    }
    size_ = capacity_ = 0;
    return block_.release();
  }

 private:
  // The block moved by a resize: the old address is no longer the owner's to free.
  void adopt(T *items) {
    block_.release();
    block_.reset(items);
  }

  const QtzState *state_;
  OwnedBlock<T> block_;
  int32_t size_ = 0;
  int32_t capacity_ = 0;
};

}  // namespace qtz

#endif
