#pragma once
// The compressed tiles of a pyramid's reduced levels, made while the full
// size is written and stored only once its directory is done: kept in
// memory up to a bound, and beyond it in an unnamed file that vanishes
// with its descriptor, so that a big picture's levels cost disk, not memory.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/failure.h"
#include "base/fd.h"

namespace imaging {

class TileSpill {
 public:
  // `tilesPerLevel[k]` tiles of level k are kept (level 0's are not);
  // `folder` is where the file goes (-1: the system's temporary folder).
  TileSpill(const std::vector<std::uint32_t>& tilesPerLevel, int folder, std::uint64_t memoryBound);

  base::Problem keep(std::size_t level, std::uint32_t tile, std::span<const std::uint8_t> bytes);
  // A kept tile's bytes: in memory, or read from the file into `buffer`.
  base::Problem take(std::size_t level, std::uint32_t tile, std::vector<std::uint8_t>& buffer,
                     std::span<const std::uint8_t>& bytes) const;

 private:
  struct Place {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    bool inFile = false;
  };
  base::Problem openFile();

  std::vector<std::vector<Place>> places_;
  int folder_;
  std::uint64_t memoryBound_;
  std::vector<std::uint8_t> memory_;
  base::UniqueFd file_;
  std::uint64_t fileEnd_ = 0;
};

}  // namespace imaging
