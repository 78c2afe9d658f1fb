#include "core/commands/detail.hpp"
// Placeholder until the detail commands land.
namespace vostrel {
Result<git::Diff> first_parent_diff(git_repository*, git_commit*, const git_diff_options*) { return fail("not built yet"); }
Result<CommitDetail> commit_detail(const std::string&, const std::string&) { return fail("commit_detail is not built yet"); }
Result<FileDiff> diff_file(const std::string&, const std::string&, const std::string&) { return fail("diff_file is not built yet"); }
void write_json(JsonWriter& w, const FileChange&) { w.null(); }
void write_json(JsonWriter& w, const CommitDetail&) { w.null(); }
void write_json(JsonWriter& w, const DiffLine&) { w.null(); }
void write_json(JsonWriter& w, const DiffHunk&) { w.null(); }
void write_json(JsonWriter& w, const FileDiff&) { w.null(); }
}  // namespace vostrel
