#pragma once
// The content-similarity measure that rename and copy detection uses.
//
// libgit2's default measure samples hashes of the runs of a file into two
// bounded heaps and scores a pair by the overlap of their values. Detection
// scores every candidate pair, and with a few hundred renames that scoring is
// nearly all of its time. This is the same measure, built the same way and
// giving the same score for every pair (the tests check it against libgit2's
// own), but the overlaps are found through an index of the values: each new
// signature meets only the earlier ones that share a value with it, and a
// pair's score is then a look-up.

#include <git2.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vostrel::git {

inline constexpr int kSignatureHeapSize = 127;

struct SimilaritySignature {
  struct Heap {
    int size = 0;
    std::uint32_t values[kSignatureHeapSize];
  };
  Heap mins;  // sorted ascending once built
  Heap maxs;
  std::size_t lines = 0;
};

// Builds the signature of `data` as libgit2 does with its default
// (smart white space) option; false when the content is too small to have one.
bool build_similarity_signature(SimilaritySignature& sig, const char* data, std::size_t size);

// The score, 0 to 100, that libgit2's git_hashsig_compare gives.
int compare_similarity_signatures(const SimilaritySignature& a, const SimilaritySignature& b);

// The measure as a libgit2 metric for git_diff_find_options.metric, with the
// index it fills; one per call of git_diff_find_similar.
class SimilarityMetric {
 public:
  SimilarityMetric();
  ~SimilarityMetric();
  SimilarityMetric(const SimilarityMetric&) = delete;
  SimilarityMetric& operator=(const SimilarityMetric&) = delete;

  git_diff_similarity_metric* get() { return &metric_; }

  struct Index;

 private:
  std::unique_ptr<Index> index_;
  git_diff_similarity_metric metric_;
};

}  // namespace vostrel::git
