#pragma once
// A whole file mapped read-only (or bytes held in memory, read the same way).
// git replaces pack, index and graph files by renaming new ones into place,
// so a mapping never sees a file change under it.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vostrel::git {

// git's file formats store numbers big-endian.
inline std::uint32_t be32(const unsigned char* p) noexcept {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

inline std::uint64_t be64(const unsigned char* p) noexcept { return (std::uint64_t(be32(p)) << 32) | be32(p + 4); }

struct MappedFile {
  const unsigned char* data = nullptr;
  std::size_t size = 0;

  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (mapped_) munmap(const_cast<unsigned char*>(data), size);
  }

  // `populate`: every page will be read, and faulting them in one by one
  // costs more than mapping them up front.
  bool map(const std::string& path, bool populate = true) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    if (ok) {
      const int flags = MAP_PRIVATE | (populate ? MAP_POPULATE : 0);
      void* p = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, flags, fd, 0);
      ok = p != MAP_FAILED;
      if (ok) {
        data = static_cast<const unsigned char*>(p);
        size = static_cast<std::size_t>(st.st_size);
        mapped_ = true;
      }
    }
    ::close(fd);
    return ok;
  }

  void adopt(std::vector<unsigned char> bytes) {
    owned_ = std::move(bytes);
    data = owned_.data();
    size = owned_.size();
  }

 private:
  bool mapped_ = false;
  std::vector<unsigned char> owned_;
};

}  // namespace vostrel::git
