// Scratch storage for the library's own work arrays: blocks of
// allocate_block (array.hpp) whose elements start without a value.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "quorvane/common/array.hpp"

namespace quorvane {

namespace detail {

// Releases scratch of a known number of bytes.
struct ScratchRelease {
  std::size_t bytes = 0;
  void operator()(void* p) const noexcept { release_block(p, bytes); }
};
// Scratch storage from allocate_block, its elements without a value.
template <typename T>
using Scratch = std::unique_ptr<T[], ScratchRelease>;

// Scratch of n elements (at least one) without a value, for arrays whose
// every element is written before it is read. A failed allocation ends the
// run as an unchecked failure, as Array1::allocate does.
template <typename T>
Scratch<T> raw_scratch(std::int64_t n) {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
  if (n < 1) n = 1;
  if (n > max_array_bytes() / static_cast<std::int64_t>(sizeof(T)))
    array_state_failure("allocation failed: not enough memory");
  const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(T);
  try {
    return Scratch<T>(static_cast<T*>(allocate_block(bytes, false)), ScratchRelease{bytes});
  } catch (const std::bad_alloc&) {
    array_state_failure("allocation failed: not enough memory");
  }
}

}  // namespace detail

}  // namespace quorvane
