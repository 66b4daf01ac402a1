// Key maps: the matrix position of every key of this phone and of its three sibling models.
#include <cstring>

#include "keypad.h"

KEYMAP_ENTRY g_keymap[KEYMAP_ROWS];

namespace {

constexpr KEYMAP_ENTRY kEnd = {KEY_CODE_NONE, 0, 0};

}  // namespace

// This phone: 30 keys, in stored order.
const KEYMAP_ENTRY g_keymap_8630b[KEYMAP_ROWS] = {
    {1, 0, 0},  {4, 0, 1},  {7, 0, 2},  {14, 0, 3}, {64, 0, 4},                 //
    {2, 1, 0},  {5, 1, 1},  {8, 1, 2},  {0, 1, 3},  {65, 1, 4},                 //
    {3, 2, 0},  {6, 2, 1},  {9, 2, 2},  {15, 2, 3}, {66, 2, 4}, {20, 2, 7},     //
    {17, 3, 0}, {18, 3, 1}, {48, 3, 2}, {49, 3, 3}, {67, 3, 4}, {21, 3, 7},     //
    {16, 4, 0}, {19, 4, 1}, {50, 4, 3}, {68, 4, 4}, {22, 4, 7},                 //
    {69, 5, 4},                                                                 //
    {70, 6, 4}, {23, 6, 7},                                                     //
    kEnd,
};

// The sibling models' maps, of 46, 53 and 43 keys. This build does not carry their key
// positions: the rows stay zero and the end row follows them, so each map keeps its model's size.
#define KEYMAP_BLANK {0, 0, 0}
#define KEYMAP_BLANK_10 \
  KEYMAP_BLANK, KEYMAP_BLANK, KEYMAP_BLANK, KEYMAP_BLANK, KEYMAP_BLANK, KEYMAP_BLANK, KEYMAP_BLANK, KEYMAP_BLANK, \
      KEYMAP_BLANK, KEYMAP_BLANK

const KEYMAP_ENTRY g_keymap_8645e[KEYMAP_ROWS] = {
    KEYMAP_BLANK_10, KEYMAP_BLANK_10, KEYMAP_BLANK_10, KEYMAP_BLANK_10, KEYMAP_BLANK, KEYMAP_BLANK,
    KEYMAP_BLANK,    KEYMAP_BLANK,    KEYMAP_BLANK,    KEYMAP_BLANK,    kEnd,
};
const KEYMAP_ENTRY g_keymap_8650c[KEYMAP_ROWS] = {
    KEYMAP_BLANK_10, KEYMAP_BLANK_10, KEYMAP_BLANK_10, KEYMAP_BLANK_10, KEYMAP_BLANK_10, KEYMAP_BLANK,
    KEYMAP_BLANK,    KEYMAP_BLANK,    kEnd,
};
const KEYMAP_ENTRY g_keymap_8640a[KEYMAP_ROWS] = {
    KEYMAP_BLANK_10, KEYMAP_BLANK_10, KEYMAP_BLANK_10, KEYMAP_BLANK_10, KEYMAP_BLANK, KEYMAP_BLANK, KEYMAP_BLANK,
    kEnd,
};

#undef KEYMAP_BLANK_10
#undef KEYMAP_BLANK

namespace {

const KEYMAP_ENTRY* const kMaps[] = {g_keymap_8630b, g_keymap_8645e, g_keymap_8650c, g_keymap_8640a};

}  // namespace

void set_key_mapping(int selector) {
  if (selector < 1 || selector > 4) return;
  std::memcpy(g_keymap, kMaps[selector - 1], KEYMAP_SIZE);
}

UINT32 GetKeyPadByRowColumn(UINT16 row, UINT16 column) {
  for (const KEYMAP_ENTRY& e : g_keymap) {
    if (e.key_code == KEY_CODE_NONE) break;
    if (e.row == row && e.column == column) return e.key_code;
  }
  return KEY_CODE_NONE;
}
