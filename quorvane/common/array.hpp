// Allocatable arrays indexed from a lower bound (1 unless given), with the
// states that the library's module data relies on: unallocated until
// allocated, and allocated until freed.
//
// - allocate(): an unchecked allocation. Allocating an array that is already
//   allocated, or running out of memory, ends the run as an unchecked failure.
// - try_allocate(): a status-checked allocation. It returns false instead, and
//   the caller reports the failure (usually through out_of_memory()).
// - deallocate(): freeing an array that is not allocated is an unchecked failure.
// - Element access checks its index: an index outside the array ends the run as
//   an unchecked failure instead of touching memory outside it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorvane/common/stop.hpp"

namespace quorvane {

namespace detail {
// The largest count and index of the library: counts are 32-bit integers.
inline constexpr std::int64_t int_max = std::numeric_limits<int>::max();

// End the run as unchecked failures: an index outside lo .. hi, or what an
// array was asked to do in a state that does not allow it.
[[noreturn]] void array_index_failure(std::int64_t index, std::int64_t lo, std::int64_t hi);
[[noreturn]] void array_state_failure(const char* what);
// Ends the run after an unchecked allocation failed: the array was already
// allocated, or the memory cannot be had.
[[noreturn]] inline void allocation_failure(bool already_allocated) {
  if (already_allocated) array_state_failure("allocating an array that is already allocated");
  array_state_failure("allocation failed: not enough memory");
}

// The largest array, in bytes, that an allocation asks for: half of the
// machine's physical memory. A larger request fails cleanly, as memory that
// cannot be had; otherwise the system might end the process once the memory
// is touched.
std::int64_t max_array_bytes();

// Returns storage of the given number of bytes, aligned for any arithmetic
// type; its bytes are zero when zeroed is true. Throws std::bad_alloc when the
// memory cannot be had. A filled block costs at most 1.05 times its bytes.
void* allocate_block(std::size_t bytes, bool zeroed);
// Releases a block that allocate_block returned for the same number of bytes.
void release_block(void* p, std::size_t bytes) noexcept;
}  // namespace detail

// How the elements of numbers in a fresh vector start: value-initialised one
// by one, as the zeros that zeroed storage already holds, or without a value
// (each is written before it is read).
enum class FreshElements : unsigned char { value_initialised, zeros, for_overwrite };

// The allocator of the arrays: it takes its storage from allocate_block. Any
// two are interchangeable, since each releases what another took.
//
// An array allocates by building a vector with fresh(zeros) or
// fresh(for_overwrite). With zeros, the storage comes zeroed and elements of
// numbers are left as they are, so a large array is not touched until it is
// written. With for_overwrite, such elements are left without a value. The
// array then swaps the storage into its own vector, whose allocator is a
// default one: elements made there later are value-initialised as usual.
template <typename T>
struct ArrayAllocator {
  static_assert(alignof(T) <= alignof(std::max_align_t));
  using value_type = T;
  using is_always_equal = std::true_type;
  ArrayAllocator() = default;
  template <typename U>
  ArrayAllocator(const ArrayAllocator<U>& other) noexcept : start(other.start) {}

  static ArrayAllocator fresh(FreshElements how) noexcept {
    ArrayAllocator a;
    a.start = how;
    return a;
  }

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(detail::allocate_block(n * sizeof(T), start == FreshElements::zeros));
  }
  void deallocate(T* p, std::size_t n) noexcept { detail::release_block(p, n * sizeof(T)); }
  template <typename U>
  void construct(U* p) {
    if constexpr (std::is_arithmetic_v<U>) {
      if (start != FreshElements::value_initialised) return;  // the zeros, or left to be written
    }
    ::new (static_cast<void*>(p)) U();
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const ArrayAllocator&, const ArrayAllocator&) { return true; }

  FreshElements start = FreshElements::value_initialised;
};

template <typename T>
class Array1 {
 public:
  // The vector that holds the elements.
  using vector_type = std::vector<T, ArrayAllocator<T>>;

  Array1() = default;
  Array1(const Array1&) = default;
  Array1& operator=(const Array1&) = default;
  // A moved-from array is not allocated.
  Array1(Array1&& other) noexcept
      : data_(std::move(other.data_)),
        lo_(std::exchange(other.lo_, 1)),
        allocated_(std::exchange(other.allocated_, false)) {
    other.data_.clear();
  }
  Array1& operator=(Array1&& other) noexcept {
    if (this != &other) {
      vector_type().swap(data_);
      data_.swap(other.data_);
      lo_ = std::exchange(other.lo_, 1);
      allocated_ = std::exchange(other.allocated_, false);
    }
    return *this;
  }

  bool allocated() const { return allocated_; }
  // Number of elements (0 when unallocated).
  int size() const { return static_cast<int>(data_.size()); }
  int lbound() const { return lo_; }

  // Unchecked allocation of n elements (none when n <= 0), indexed lo .. lo+n-1.
  void allocate(std::int64_t n, int lo = 1) {
    if (!try_allocate(n, lo)) detail::allocation_failure(allocated_);
  }
  // Allocation indexed lo .. hi (empty when hi < lo).
  void allocate_range(int lo, int hi) { allocate(static_cast<std::int64_t>(hi) - lo + 1, lo); }

  // Status-checked allocation: false when the array is already allocated or
  // the memory cannot be had.
  [[nodiscard]] bool try_allocate(std::int64_t n, int lo = 1) {
    return try_allocate_fresh(n, lo, FreshElements::zeros);
  }

  // Unchecked allocation whose elements of numbers start without a value,
  // for arrays whose every element is written before it is read.
  void allocate_for_overwrite(std::int64_t n, int lo = 1) {
    if (!try_allocate_fresh(n, lo, FreshElements::for_overwrite)) detail::allocation_failure(allocated_);
  }

  // Unchecked allocation holding a copy of from, indexed lo .. lo+size-1.
  void allocate_copy(std::span<const T> from, int lo = 1) {
    if (allocated_) detail::array_state_failure("allocating an array that is already allocated");
    if (from.size() > static_cast<std::size_t>(detail::int_max) ||
        static_cast<std::int64_t>(from.size()) > detail::max_array_bytes() / static_cast<std::int64_t>(sizeof(T)))
      detail::array_state_failure("allocation failed: not enough memory");
    try {
      data_.assign(from.begin(), from.end());
    } catch (const std::bad_alloc&) {
      detail::array_state_failure("allocation failed: not enough memory");
    }
    lo_ = lo;
    allocated_ = true;
  }

  void deallocate() {
    if (!allocated_) detail::array_state_failure("releasing an array that is not allocated");
    std::vector<T, ArrayAllocator<T>>().swap(data_);
    allocated_ = false;
    lo_ = 1;
  }

  T& operator()(std::int64_t i) { return data_[offset(i)]; }
  const T& operator()(std::int64_t i) const { return data_[offset(i)]; }

  void fill(const T& v) { std::fill(data_.begin(), data_.end(), v); }

  // Raw storage in index order, for loops that have checked their bounds.
  T* data() { return data_.data(); }
  const T* data() const { return data_.data(); }
  std::span<T> span() { return std::span<T>(data_); }
  std::span<const T> span() const { return std::span<const T>(data_); }
  vector_type& vector() { return data_; }
  const vector_type& vector() const { return data_; }

 private:
  bool try_allocate_fresh(std::int64_t n, int lo, FreshElements how) {
    if (allocated_) return false;
    if (n < 0) n = 0;
    if (n > detail::int_max ||
        n > detail::max_array_bytes() / static_cast<std::int64_t>(sizeof(T)))
      return false;
    try {
      std::vector<T, ArrayAllocator<T>> fresh(static_cast<std::size_t>(n),
                                                      ArrayAllocator<T>::fresh(how));
      data_.swap(fresh);
    } catch (const std::bad_alloc&) {
      return false;
    }
    lo_ = lo;
    allocated_ = true;
    return true;
  }

  std::size_t offset(std::int64_t i) const {
    std::int64_t off = i - lo_;
    if (off < 0 || off >= static_cast<std::int64_t>(data_.size()))
      detail::array_index_failure(i, lo_, static_cast<std::int64_t>(lo_) + size() - 1);
    return static_cast<std::size_t>(off);
  }

  std::vector<T, ArrayAllocator<T>> data_;
  int lo_ = 1;
  bool allocated_ = false;
};

// Two-dimensional array (n1, n2) indexed from 1, first index fastest in memory,
// as cell models are: element (i, k) of an (nx, nz) array is cell (i, k).
template <typename T>
class Array2 {
 public:
  Array2() = default;
  Array2(const Array2&) = default;
  Array2& operator=(const Array2&) = default;
  // A moved-from array is not allocated.
  Array2(Array2&& other) noexcept
      : data_(std::move(other.data_)),
        n1_(std::exchange(other.n1_, 0)),
        n2_(std::exchange(other.n2_, 0)),
        allocated_(std::exchange(other.allocated_, false)) {
    other.data_.clear();
  }
  Array2& operator=(Array2&& other) noexcept {
    if (this != &other) {
      std::vector<T, ArrayAllocator<T>>().swap(data_);
      data_.swap(other.data_);
      n1_ = std::exchange(other.n1_, 0);
      n2_ = std::exchange(other.n2_, 0);
      allocated_ = std::exchange(other.allocated_, false);
    }
    return *this;
  }

  bool allocated() const { return allocated_; }
  int extent(int dim) const { return dim == 1 ? n1_ : n2_; }
  std::int64_t size() const { return static_cast<std::int64_t>(data_.size()); }

  void allocate(std::int64_t n1, std::int64_t n2) {
    if (!try_allocate(n1, n2)) detail::allocation_failure(allocated_);
  }

  [[nodiscard]] bool try_allocate(std::int64_t n1, std::int64_t n2) {
    if (allocated_) return false;
    if (n1 < 0) n1 = 0;
    if (n2 < 0) n2 = 0;
    if (n1 > detail::int_max || n2 > detail::int_max) return false;
    std::int64_t n = n1 * n2;  // both below 2^31: no overflow
    if (n > detail::max_array_bytes() / static_cast<std::int64_t>(sizeof(T))) return false;
    try {
      using Allocator = ArrayAllocator<T>;
      std::vector<T, Allocator> zeros(static_cast<std::size_t>(n), Allocator::fresh(FreshElements::zeros));
      data_.swap(zeros);
    } catch (const std::bad_alloc&) {
      return false;
    }
    n1_ = static_cast<int>(n1);
    n2_ = static_cast<int>(n2);
    allocated_ = true;
    return true;
  }

  void deallocate() {
    if (!allocated_) detail::array_state_failure("releasing an array that is not allocated");
    std::vector<T, ArrayAllocator<T>>().swap(data_);
    n1_ = n2_ = 0;
    allocated_ = false;
  }

  T& operator()(std::int64_t i, std::int64_t k) { return data_[offset(i, k)]; }
  const T& operator()(std::int64_t i, std::int64_t k) const { return data_[offset(i, k)]; }

  void fill(const T& v) { std::fill(data_.begin(), data_.end(), v); }

  T* data() { return data_.data(); }
  const T* data() const { return data_.data(); }
  std::span<T> span() { return std::span<T>(data_); }
  std::span<const T> span() const { return std::span<const T>(data_); }

 private:
  std::size_t offset(std::int64_t i, std::int64_t k) const {
    if (i < 1 || i > n1_) detail::array_index_failure(i, 1, n1_);
    if (k < 1 || k > n2_) detail::array_index_failure(k, 1, n2_);
    return static_cast<std::size_t>((k - 1) * n1_ + (i - 1));
  }

  std::vector<T, ArrayAllocator<T>> data_;
  int n1_ = 0;
  int n2_ = 0;
  bool allocated_ = false;
};

}  // namespace quorvane
