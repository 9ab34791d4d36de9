#pragma once

namespace kr::testing {

// Lowers this process's descriptor limit to its lowest free descriptor while
// it lives, so that nothing more can be opened until one is closed; restore()
// or destruction puts the limit back. For tests that run out of descriptors,
// in a child process of their own (the limit is the whole process's).
class NoDescriptorLeft {
 public:
  NoDescriptorLeft();
  ~NoDescriptorLeft() { restore(); }
  NoDescriptorLeft(const NoDescriptorLeft&) = delete;
  NoDescriptorLeft& operator=(const NoDescriptorLeft&) = delete;

  // False when the limit could not be lowered.
  bool ok() const { return lowered_; }
  // Puts the limit back; false when that failed.
  bool restore();

 private:
  unsigned long soft_ = 0;
  bool lowered_ = false;
};

}  // namespace kr::testing
