// What both builds' bounded reads share: the buffer they read into and the
// tail that makes the result.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "vopx/system/system.h"

namespace vopx {

// The buffer starts with room for what the file holds now and one byte more,
// and grows when a read fills it: the limit can be megabytes, and zero-filling
// that much for each file of a few hundred bytes took half of a link's time.
class BoundedBuffer {
 public:
  BoundedBuffer(std::vector<unsigned char>& bytes, std::size_t limit, std::uint64_t size_now)
      : bytes_(bytes), limit_(limit), size_now_(size_now) {
    bytes_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, size_now)) + 1);
  }
  // Reads stop once one byte more than the limit is in, or once what the
  // file held when it was opened is in: a read more would only say so.
  bool wants_more() {
    if (got_ >= limit_ + 1) return false;
    if (size_now_ > 0 && size_now_ <= limit_ && got_ == size_now_) return false;
    if (got_ == bytes_.size()) bytes_.resize(std::min(limit_ + 1, 2 * bytes_.size()));
    return true;
  }
  unsigned char* room() { return bytes_.data() + got_; }
  std::size_t room_size() const { return bytes_.size() - got_; }
  void got(std::size_t n) { got_ += n; }
  std::size_t size() const { return got_; }

 private:
  std::vector<unsigned char>& bytes_;
  std::size_t limit_;
  std::uint64_t size_now_;
  std::size_t got_ = 0;
};

// `got` bytes were read, at most limit + 1: no bytes after an error, and the
// last byte past the limit only as the note that the file holds more. The
// words of the faults both builds report alike are set here, so that the
// two builds print the same.
inline BoundedRead finish_bounded_read(BoundedRead result, std::size_t got, std::size_t limit) {
  if (result.error) {
    result.bytes.clear();
    if (result.error->fault == Fault::NotFound) result.error->words = "no such file";
    if (result.error->fault == Fault::IsDirectory) result.error->words = "it is a directory";
    return result;
  }
  result.bytes.resize(got);
  if (got > limit) {
    result.bytes.resize(limit);
    result.larger = true;
  }
  return result;
}

}  // namespace vopx
