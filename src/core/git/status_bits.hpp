#pragma once
// The raw status of a working tree: libgit2's status bits per path, in the
// order of libgit2's status list, before they are sorted into the lists of a
// WorkingStatus.
//
// Two ways give the same answer. `plain_status_bits` is one
// git_status_list_new call. `split_status_bits` runs the same two libgit2
// diffs that call runs (HEAD against the index, the index against the
// working tree), the second one split in two halves of the tree on two
// threads, and pairs their deltas as the status list does. It declines
// (nullopt) wherever it could not give exactly the plain answer, and the
// caller then takes the plain one.

#include <git2.h>

#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace vostrel::git {

struct StatusBits {
  std::string path;  // raw bytes as libgit2 reports them
  unsigned int status = 0;  // git_status_t bits

  bool operator==(const StatusBits&) const = default;
};

// The status list's bits, of every path or of `only` (matched literally).
Result<std::vector<StatusBits>> plain_status_bits(git_repository* repo, const std::string* only = nullptr);

// How many threads the split reading uses: two only while another processor
// is idle (the default), or always one or two (the tests take both).
enum class StatusThreads { kWhenIdle, kOne, kTwo };

std::optional<std::vector<StatusBits>> split_status_bits(git_repository* repo,
                                                         StatusThreads threads = StatusThreads::kWhenIdle);

}  // namespace vostrel::git
