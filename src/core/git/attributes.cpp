#include "core/git/attributes.hpp"

#include <git2/sys/repository.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <strings.h>

namespace vostrel::git {
namespace {

constexpr std::string_view kAttributesFile = ".gitattributes";

// Sure that nothing exists at `path` (not even a dangling link); an error
// other than "no such entry" leaves it unsure.
bool surely_absent(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

// libgit2's search path for a configuration level lists directories
// separated by ':' (a '\' before it keeps it in the name); libgit2 takes the
// first directory that holds the file.
bool absent_from_search_path(int level, const char* name) {
  Buf buf;
  if (!succeeded(git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, buf.out()))) return false;
  const std::string list = buf.str();
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = start;
    while (end < list.size() && !(list[end] == ':' && (end == start || list[end - 1] != '\\'))) ++end;
    if (end > start) {
      std::string dir = list.substr(start, end - start);
      if (dir.back() != '/') dir += '/';
      if (!surely_absent(dir + name)) return false;
    }
    start = end + 1;
  }
  return true;
}

bool is_attributes_entry(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Compared without case: an index that ignores case finds it either way.
  return base.size() == kAttributesFile.size() &&
         strncasecmp(base.data(), kAttributesFile.data(), kAttributesFile.size()) == 0;
}

bool no_attribute_files_outside_the_work_tree(git_repository* repo) {
  auto config = make<Config>(git_repository_config_snapshot, repo);
  if (!config) return false;
  // Set, or unreadable, core.attributesfile may name a file.
  git_config_entry* raw_entry = nullptr;
  const int found = git_config_get_entry(&raw_entry, config->get(), "core.attributesfile");
  const ConfigEntry entry(raw_entry);
  if (entry || !check(found, GIT_ENOTFOUND)) return false;
  // Without core.attributesfile libgit2 reads the XDG file "attributes".
  if (!absent_from_search_path(GIT_CONFIG_LEVEL_XDG, "attributes")) return false;
  if (!absent_from_search_path(GIT_CONFIG_LEVEL_SYSTEM, "gitattributes")) return false;

  Buf info;
  if (!succeeded(git_repository_item_path(info.out(), repo, GIT_REPOSITORY_ITEM_INFO))) return false;
  std::string info_attributes = info.str();
  if (!info_attributes.empty() && info_attributes.back() != '/') info_attributes += '/';
  return surely_absent(info_attributes + "attributes");
}

}  // namespace

bool no_path_independent_attributes(git_repository* repo) {
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr) return false;
  // libgit2 looks up attributes below the work tree only when the resolved
  // path of a file starts with the work tree's path as it keeps it.
  char resolved[PATH_MAX];
  if (realpath(workdir, resolved) == nullptr) return false;
  std::string canonical(resolved);
  if (canonical.back() != '/') canonical += '/';
  if (canonical != workdir || !surely_absent(canonical + std::string(kAttributesFile))) return false;

  if (!no_attribute_files_outside_the_work_tree(repo)) return false;
  auto index = make<Index>(git_repository_index, repo);
  if (!index) return false;
  const std::size_t entries = git_index_entrycount(index->get());
  for (std::size_t i = 0; i < entries; ++i) {
    const git_index_entry* e = git_index_get_byindex(index->get(), i);
    if (e == nullptr || is_attributes_entry(e->path)) return false;
  }
  return true;
}

std::optional<Repository> open_bare_view(git_repository* repo) {
  auto view = make<Repository>(git_repository_open_ext, git_repository_path(repo),
                               GIT_REPOSITORY_OPEN_NO_SEARCH | GIT_REPOSITORY_OPEN_BARE, nullptr);
  if (!view) return std::nullopt;
  // An empty index in memory: the repository's index holds no .gitattributes
  // (shown before the view is taken), so lookups in it find nothing either
  // way, and it is not read a second time. Diffs of trees do not use it.
  auto index = make<Index>(git_index_new);
  if (!index || !succeeded(git_repository_set_index(view->get(), index->get()))) return std::nullopt;
  return std::move(*view);
}

WorkTreeAttributes::WorkTreeAttributes(std::string workdir) : workdir_(std::move(workdir)) {}

WorkTreeAttributes::Dir WorkTreeAttributes::directory(std::string_view dir) {
  if (auto it = dirs_.find(std::string(dir)); it != dirs_.end()) return it->second;
  Dir state;
  if (dir.empty()) {
    state = surely_absent(workdir_ + std::string(kAttributesFile)) ? Dir::clean : Dir::unsure;
  } else {
    const std::size_t slash = dir.rfind('/');
    const Dir above = directory(slash == std::string_view::npos ? std::string_view() : dir.substr(0, slash));
    if (above != Dir::clean) {
      state = above;
    } else {
      const std::string full = workdir_ + std::string(dir);
      struct stat st;
      if (lstat(full.c_str(), &st) != 0) {
        state = (errno == ENOENT || errno == ENOTDIR) ? Dir::missing : Dir::unsure;
      } else if (S_ISLNK(st.st_mode)) {
        state = Dir::linked;
      } else if (!S_ISDIR(st.st_mode)) {
        state = Dir::missing;
      } else {
        state = surely_absent(full + "/" + std::string(kAttributesFile)) ? Dir::clean : Dir::unsure;
      }
    }
  }
  dirs_.emplace(std::string(dir), state);
  return state;
}

bool WorkTreeAttributes::none_in(const std::string& dir) {
  if (auto it = absolute_.find(dir); it != absolute_.end()) return it->second;
  const bool none = surely_absent(dir + std::string(kAttributesFile));
  absolute_.emplace(dir, none);
  return none;
}

bool WorkTreeAttributes::none_from(std::string dir) {
  if (dir.compare(0, workdir_.size(), workdir_) != 0) return none_in(dir);
  while (dir.size() >= workdir_.size()) {
    if (!none_in(dir)) return false;
    dir.pop_back();
    dir.resize(dir.rfind('/') + 1);
  }
  return true;
}

bool WorkTreeAttributes::none_apply(std::string_view path) {
  if (path.empty()) return false;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  const std::size_t slash = path.rfind('/');
  const Dir dir = directory(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
  if (dir == Dir::unsure) return false;
  // Resolving fails, and libgit2 visits the directories the path names,
  // which were all examined (those that do not exist hold nothing).
  if (dir == Dir::missing) return true;
  const std::string full = workdir_ + std::string(path);
  if (dir == Dir::clean) {
    struct stat st;
    if (lstat(full.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
    if (!S_ISLNK(st.st_mode)) return true;
  }
  // A link on the way: the directory libgit2 starts from is that of the
  // resolved path, or the path's own when it cannot be resolved.
  char resolved[PATH_MAX];
  std::string start_dir = realpath(full.c_str(), resolved) != nullptr ? std::string(resolved) : full;
  const std::size_t last = start_dir.rfind('/');
  start_dir.resize(last == std::string::npos ? 0 : last + 1);
  if (start_dir.empty()) return false;
  return none_from(std::move(start_dir));
}

}  // namespace vostrel::git
