#pragma once
// A folder tree on the real file system, removed again at the end of the
// test. Relative names are raw bytes, so a test can make names that are not
// UTF-8.

#include "base/path.h"
#include <QString>
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "scratch_folder.h"

class ScratchTree {
 public:
  // The root as the walker's callers write a folder: ending with "/".
  QString folder() const { return QString::fromStdString(root_.string()) + '/'; }
  QString path(const std::string& relative) const { return folder() + QString::fromStdString(relative); }
  // The same as the file system's bytes, which need not be UTF-8.
  base::Path at(const std::string& relative = {}) const { return base::Path(root_.string() + '/' + relative); }

  void dir(const std::string& relative) const { std::filesystem::create_directories(root_ / relative); }
  void file(const std::string& relative) const {
    std::filesystem::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << "x";
  }
  void fifo(const std::string& relative) const { ASSERT_EQ(::mkfifo((root_ / relative).c_str(), 0644), 0) << relative; }
  // A symbolic link at `relative` holding `target` as written.
  void link(const std::string& target, const std::string& relative) const {
    std::filesystem::create_symlink(target, root_ / relative);
  }
  void chmod(const std::string& relative, std::filesystem::perms perms) const {
    std::filesystem::permissions(root_ / relative, perms);
  }

 private:
  ScratchFolder scratch_{"fh-folders"};
  const std::filesystem::path& root_ = scratch_.path();
};
