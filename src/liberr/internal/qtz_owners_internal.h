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
// Libraries that hand out records name their owners next to their free function
// (qtz::OwnedImage for QtzImage records, qtz_image_owner_internal.h).
#ifndef QTZ_OWNERS_INTERNAL_H
#define QTZ_OWNERS_INTERNAL_H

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

}  // namespace qtz

#endif
