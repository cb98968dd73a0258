// A scratch directory for the file-service tests, mapped as drive T:.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace dos_test {

// The drive mapping is an environment variable of the whole process, so keep one tree alive at a
// time: a second would take T: over, and whichever is destroyed first unmaps it.
class TempTree {
 public:
  TempTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "artdesk-dos-XXXXXX").string();
    // mkdtemp writes the unique name over the X's in place, so pattern must be writable and
    // afterwards holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    setenv("ARTDESK_DRIVE_T", root_.c_str(), 1);
  }
  ~TempTree() {
    unsetenv("ARTDESK_DRIVE_T");
    // Give back write permission that a test took away, so everything goes.
    std::error_code ec;
    for (auto& entry : std::filesystem::recursive_directory_iterator(root_, ec)) {
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(root_, ec);
  }
  // A copy would remove the same directory and unmap T: a second time.
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }

  // Makes missing parent directories and replaces an existing file. Binary mode keeps the bytes as
  // given.
  void write(const std::string& relative, const std::string& bytes) const {
    std::filesystem::path p = path(relative);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  void mkdir(const std::string& relative) const {
    std::filesystem::create_directories(path(relative));
  }
  // A missing file reads as "", just like an empty one; use exists to tell them apart.
  std::string read(const std::string& relative) const {
    std::ifstream in(path(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool exists(const std::string& relative) const { return std::filesystem::exists(path(relative)); }

 private:
  std::string root_;
};

// chmod-based cases cannot fail for root, who may write anything.
inline bool runningAsRoot() { return geteuid() == 0; }

}  // namespace dos_test
