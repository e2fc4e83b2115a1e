#pragma once
// A 5 x 7 pixel font, so that text in the pictures looks the same on every
// build machine, with or without fonts installed.

#include <functional>
#include <string_view>

namespace assets {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kGlyphAdvance = kGlyphWidth + 1;

// Calls cell(column, row) for every lit cell of the text, in font units from
// the top-left of the first glyph. Upper case letters, digits and " -.:/"
// are drawn; any other character is left blank.
void forEachTextCell(std::string_view text, const std::function<void(int, int)>& cell);

// Width of the text in font units.
int textCells(std::string_view text);

}  // namespace assets
