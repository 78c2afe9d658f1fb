#pragma once
// Work shared by this thread and one helper thread.

#include <thread>
#include <utility>

namespace vostrel {

// Runs `work(0)` on this thread and `work(1)` on a helper thread, and waits
// for both. False when the helper's share threw: its failure is carried back
// as a value, since an exception must not leave a thread. A throw on this
// thread propagates once the helper has been joined.
template <class Work>
bool on_two_threads(Work&& work) {
  bool helper_failed = false;
  std::jthread helper([&] {
    try {
      work(1);
    } catch (...) {
      helper_failed = true;
    }
  });
  work(0);
  helper.join();
  return !helper_failed;
}

}  // namespace vostrel
