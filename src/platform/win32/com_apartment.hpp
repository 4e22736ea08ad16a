// COM on the calling thread for as long as this lives, as the shell's calls
// (ShellExecuteW and its handlers' extensions, the shell's item lists) want
// it. A thread that already has COM keeps it as it is.
#pragma once

namespace quorvane::platform::win32 {

class ComApartment {
 public:
  ComApartment();
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool started_;
};

}  // namespace quorvane::platform::win32
