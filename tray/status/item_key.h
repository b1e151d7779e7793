// The status tree's item keys and image kinds.
//
// Every tree item carries a 32-bit key as its item data: byte 0 the kind,
// byte 1 the enclosure index (position in the link's record array), byte 2
// the bay index 0-3 (disk and case items), byte 3 the index 0-3 of the case
// bay status byte that produced a case item. The key identifies an item from
// one refresh to the next.
#pragma once

#include <cstdint>

namespace kovan::status {

enum ItemKind : uint8_t { kItemDrive = 0, kItemHdd = 1, kItemCase = 2 };

inline constexpr uint32_t MakeKey(uint8_t kind, uint32_t enclosure, uint32_t bay = 0, uint32_t statusIndex = 0) {
  return uint32_t{kind} | ((enclosure & 0xFF) << 8) | ((bay & 0xFF) << 16) | ((statusIndex & 0xFF) << 24);
}
inline constexpr uint8_t KeyKind(uint32_t key) { return static_cast<uint8_t>(key); }
inline constexpr uint8_t KeyEnclosure(uint32_t key) { return static_cast<uint8_t>(key >> 8); }
inline constexpr uint8_t KeyBay(uint32_t key) { return static_cast<uint8_t>(key >> 16); }
inline constexpr uint8_t KeyStatusIndex(uint32_t key) { return static_cast<uint8_t>(key >> 24); }

// Image kinds, in the order their bitmaps are loaded into the image list.
enum ImageKind : int {
  kImageNormal = 0,        // bitmap 135
  kImageDegrading = 1,     // 139
  kImageRebuilding = 2,    // 136
  kImageRebuildPause = 3,  // 137
  kImageSystemPause = 4,   // 138
  kImageSystemStop = 5,    // 140
  kImageUnknown = 6,       // 141: not supported, access error, other status
  kImageMirror = 7,        // 143
  kImageMain = 8,          // 142
  kImageHddRebuild = 9,    // 144
  kImageHddError = 10,     // 145
  kImageEmptyBay = 11,     // 146
  kImageCase = 12,         // 147
  kImageCaseError = 13,    // 148
};
inline constexpr int kImageKinds = 14;

// Bitmap resource of each image kind, in load order.
inline constexpr int kImageBitmaps[kImageKinds] = {135, 139, 136, 137, 138, 140, 141,
                                                   143, 142, 144, 145, 146, 147, 148};

}  // namespace kovan::status
