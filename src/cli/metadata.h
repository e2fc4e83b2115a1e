#pragma once
// --metadata FILE.csv: text tags for each file. A header line names a
// column "file" and one column per tag (ImageDescription, Artist,
// Copyright, letter case ignored); each further line gives a source file
// (as a path from the current folder) and its values. A file is found by
// what it is (device and inode), so any spelling of its path matches; an
// empty cell leaves that tag as --describe set it.

#include <QString>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/failure.h"
#include "base/path.h"
#include "tiff/writer.h"

namespace cli {

class Plan;
struct Options;

class Metadata {
 public:
  // Reads `file`: empty on success, otherwise what is wrong with it (for a
  // usage error).
  QString read(const base::Path& file);

  // `batch` with the values of `source`'s line laid over it.
  imaging::TiffDescription describe(const base::Path& source, const imaging::TiffDescription& batch) const;

  // Whether a line sets Artist (which the archive profile refuses).
  bool setsArtist() const;

  // Every line whose file is not among the plan's sources, as a failure of
  // that file.
  std::vector<base::Failure> unmatched(const Plan& plan) const;

 private:
  struct Line {
    base::Path file;
    std::size_t number = 0;  // in the file, from 1
    imaging::TiffDescription values;
    std::uint64_t device = 0, inode = 0;
    bool found = false;  // the file exists
  };
  struct IdentityHash {
    std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& id) const {
      return std::hash<std::uint64_t>()(id.first * 0x9E3779B97F4A7C15ull ^ id.second);
    }
  };
  const Line* lineOf(const base::Path& source) const;

  base::Path source_;  // the metadata file, for messages
  std::vector<Line> lines_;
  std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::size_t, IdentityHash> byIdentity_;
};

// The write options for `source`: the batch's, with its metadata line's
// values where --metadata gave one.
imaging::TiffWriteOptions writeOptionsFor(const Options& options, const base::Path& source);

}  // namespace cli
