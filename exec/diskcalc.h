// The figures behind the room test and the diskette estimate: the kinds of
// diskette and the arithmetic on what a disk reports, apart from the screen.
#pragma once

#include <cstdint>

// A target of at most this many bytes in total is taken for a diskette.
inline constexpr std::uint64_t kDisketteLimit = 2949120; // 2D0000h

// The kinds, searched from the first: a disk is of the first kind whose
// nominal capacity is below its total size.
inline constexpr int kDisketteKinds = 4;
inline constexpr std::uint64_t dr_size[kDisketteKinds] = {1440000, 1200000, 720000, 360000};
inline constexpr char dr_desc[kDisketteKinds][31] = {"1.44MB 3 1/2 Diskette", "1.2MB 5 1/4 Diskette",
                                                     "720KB 3 1/2 Diskette", "360KB 5 1/4 Diskette"};

// The row of the kind for a disk of total bytes, -1 when none is smaller.
inline int DisketteKind(std::uint64_t total) {
  for (int i = 0; i < kDisketteKinds; ++i)
    if (dr_size[i] < total) return i;
  return -1;
}

// Diskettes of capacity bytes each that bytes need, rounded up. A capacity of
// 0 answers 0: nothing can be said, and nothing is divided by it.
inline std::uint64_t DiskettesNeeded(std::uint64_t bytes, std::uint64_t capacity) {
  if (capacity == 0) return 0;
  std::uint64_t n = bytes / capacity;
  if (n * capacity < bytes) ++n;
  return n;
}

// clusters x sectors per cluster x bytes per sector, held at the largest
// value rather than wrapped into a small one.
inline std::uint64_t DiskBytes(std::uint64_t clusters, std::uint64_t sectors, std::uint64_t bytes) {
  std::uint64_t unit = 0, total = 0;
  if (__builtin_mul_overflow(sectors, bytes, &unit) || __builtin_mul_overflow(clusters, unit, &total))
    return UINT64_MAX;
  return total;
}
