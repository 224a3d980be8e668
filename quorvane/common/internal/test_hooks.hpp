// Hooks for the tests and the fuzz targets: what they set or ask of the
// library that no driver needs. Not installed.
#pragma once

#include <cstddef>

namespace quorvane::test_hooks {

// Sets the size of the pieces a regular file is read in (at least one byte),
// so that a test can put the end of a piece anywhere in a line. The default
// is InputFile::default_piece_size.
void set_input_piece_size(std::size_t bytes);

// The huge page size that the library's blocks use: 0 when the system has
// none or the build has no hint.
std::size_t huge_page_bytes();
// The size from which every block is a mapping of its own. A block a
// twentieth smaller than a huge page may be one too. The largest size_t when
// no block is a mapping.
std::size_t large_block_bytes();
// True when the build was made without the huge-page hint.
bool huge_page_hint_turned_off();

// Whether the build runs under AddressSanitizer.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool address_sanitizer = true;
#else
inline constexpr bool address_sanitizer = false;
#endif
#else
inline constexpr bool address_sanitizer = false;
#endif

}  // namespace quorvane::test_hooks
