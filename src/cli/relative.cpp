#include "cli/relative.h"

#include <sys/stat.h>

#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fd.h"

namespace cli {

RelativeTo::RelativeTo(base::Path root) : root_(std::move(root)) {
  struct stat info {};
  if (base::statAnyLength(root_, info, true) != 0) {
    rootProblem_ = base::systemFailure(errno, "cannot use the folder " + root_.shown() + " given to --relative-to");
  } else if (!S_ISDIR(info.st_mode)) {
    rootProblem_ = base::ownFailure(base::Fault::kOther, root_.shown() + ", given to --relative-to, is not a folder");
  } else {
    rootIdentity_ = {info.st_dev, info.st_ino};
  }
}

base::Problem RelativeTo::identityOf(const std::string& folder, Identity& identity) {
  if (const auto known = identities_.find(folder); known != identities_.end()) {
    identity = known->second;
    return {};
  }
  struct stat info {};
  if (base::statAnyLength(base::Path(folder), info, true) != 0)
    return base::systemFailure(errno, "cannot examine the folder " + base::Path(folder).shown());
  identity = {info.st_dev, info.st_ino};
  identities_.emplace(folder, identity);
  return {};
}

base::Problem RelativeTo::below(const base::Path& folder, std::string& path) {
  auto known = answers_.find(folder.bytes());
  if (known == answers_.end()) known = answers_.emplace(folder.bytes(), work(folder)).first;
  if (known->second.failure) return known->second.failure;
  path = known->second.path;
  return {};
}

RelativeTo::Answer RelativeTo::work(const base::Path& folder) {
  if (rootProblem_) return {{}, rootProblem_};
  const std::string& bytes = folder.bytes();
  const bool absolute = bytes.starts_with('/');
  std::string walked = absolute ? "/" : "";  // the folders so far; empty: the working folder
  // The names below the root so far, each with the folder it led to, so
  // that a ".." can be checked against the folder it should come back to.
  // Empty with `inside` false: the walk is not (or no longer) in the root.
  std::vector<std::pair<std::string_view, Identity>> names;
  Identity identity;
  if (base::Problem p = identityOf(absolute ? walked : ".", identity)) return {{}, p};
  bool inside = identity == rootIdentity_;
  for (std::size_t at = 0; at <= bytes.size();) {
    std::size_t end = bytes.find('/', at);
    if (end == std::string::npos) end = bytes.size();
    const std::string_view name = std::string_view(bytes).substr(at, end - at);
    at = end + 1;
    if (name.empty() || name == ".") continue;
    if (!walked.empty() && !walked.ends_with('/')) walked += '/';
    walked += name;
    if (base::Problem p = identityOf(walked, identity)) return {{}, p};
    if (identity == rootIdentity_) {
      inside = true;
      names.clear();
    } else if (!inside) {
      continue;
    } else if (name == "..") {
      // Back to the folder one up, unless the name it undoes was a link
      // that led elsewhere: then ".." leaves the root's tree.
      if (!names.empty()) names.pop_back();
      inside = !names.empty() && names.back().second == identity;
      if (!inside) names.clear();
    } else {
      names.emplace_back(name, identity);
    }
  }
  if (!inside) {
    return {
        {},
        base::ownFailure(base::Fault::kOutside, "it is not inside " + root_.shown() + ", the folder of --relative-to")};
  }
  std::string path;
  for (const auto& [name, unused] : names) {
    if (!path.empty()) path += '/';
    path += name;
  }
  return {std::move(path), {}};
}

}  // namespace cli
