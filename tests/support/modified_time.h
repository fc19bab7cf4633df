#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

namespace tavrin::testing {

// A file's modification time, and setting it back: a replacement that keeps the size and the time
// must still be seen by what caches a file by its identity.
inline struct timespec ModifiedTime(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mtim;
}

inline void SetModifiedTime(const std::string& path, const struct timespec& time) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, time};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Pads the shorter of two PEM texts with leading line ends (PEM reading skips text before the
// BEGIN line), so two different certificates make files of the same size; that size.
inline std::size_t PadToSameLength(std::string& first, std::string& second) {
  const std::size_t length = std::max(first.size(), second.size());
  first.insert(0, length - first.size(), '\n');
  second.insert(0, length - second.size(), '\n');
  return length;
}

}  // namespace tavrin::testing
