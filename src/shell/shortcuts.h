#pragma once
// The window's keyboard shortcuts, in one table: the window binds them from
// here, and the program's --help lists them from here. Keys are written in
// Qt's portable form ("Ctrl+Shift+O").

#include <array>

namespace shell {

struct KeyboardShortcut {
  const char* control;  // the object name of the control it works
  const char* keys;     // the keys, as --help and the tooltips show them
  const char* does;     // what pressing them does, for --help and the manual
};

// Each works from wherever the focus is in the window.
inline constexpr std::array kKeyboardShortcuts = {
    KeyboardShortcut{"PushButton1", "Ctrl+O", "Add BMP files chosen in a dialog"},
    KeyboardShortcut{"PushButton4", "Ctrl+Shift+O", "Add every BMP file of a folder and its subfolders"},
    KeyboardShortcut{"PushButton6", "Ctrl+Shift+Del", "Clear the list"},
    KeyboardShortcut{"PushButton7", "Ctrl+E", "Load the sample files"},
    KeyboardShortcut{"Text1", "Ctrl+L", "Go to the output folder box"},
    KeyboardShortcut{"PushButton9", "Ctrl+B", "Choose the output folder"},
    KeyboardShortcut{"PushButton2", "Ctrl+Return", "Start converting"},
    KeyboardShortcut{"ListView1", "Ctrl++", "Go to the list and widen its column to the longest path"},
};

// Keys that do the same as one of the table's, for keyboards that have them:
// the keypad's Enter, and "+" without Shift.
struct AlsoKeys {
  const char* control;
  const char* keys;
};
inline constexpr std::array kAlsoKeys = {
    AlsoKeys{"PushButton2", "Ctrl+Enter"},
    AlsoKeys{"ListView1", "Ctrl+="},
};

// The keys that work inside the list, in one sentence.
inline constexpr const char* kListKeys =
    "In the list, Up and Down move between rows, Space selects a row and Delete removes it (the selected row, or "
    "the row the keyboard is on when none is selected); once the column is wider than the list, Left, Right, Home "
    "and End scroll it sideways.";

}  // namespace shell
