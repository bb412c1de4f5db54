// SPDX-License-Identifier: MIT
// What TagLib finds in an MPEG audio file: the ID3v2, ID3v1 and APE tags merged, and the byte
// count of a Xing/Info or VBRI tag.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TTags {
  // UTF-8; absent when no tag has the field.
  std::optional<std::string> Title, Artist, Album, Genre;
  std::optional<uint32_t> Year, Track;
  // Bytes of audio a Xing/Info or VBRI tag counts; 0 without one.
  uint64_t VBRBytes = 0;
};

// The tags of the file Name, or of Bytes when Name is empty (standard input read whole).
TTags ReadTags(const std::string& Name, const std::vector<uint8_t>* Bytes = nullptr);
