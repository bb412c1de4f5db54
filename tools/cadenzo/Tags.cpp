// SPDX-License-Identifier: MIT
// ReadTags: TagLib's MPEG file reader over a file or over bytes held in memory.
#include "tools/cadenzo/Tags.h"

#include <taglib/id3v2framefactory.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/xingheader.h>

#include <memory>

namespace {

// Reads an MPEG stream through TagLib, by name or from bytes in memory, and copies what it finds
// into a TTags. Both ways end in FromFile, where Text and Number turn TagLib's empty string or 0
// into an absent field.
std::optional<std::string> Text(const TagLib::String& S) {
  if (S.isEmpty()) return std::nullopt;
  return S.to8Bit(true);
}

// TagLib gives 0 for a year or track that is not set, so a tag that really says track 0 also reads
// as absent.
std::optional<uint32_t> Number(unsigned int N) {
  if (N == 0) return std::nullopt;
  return N;
}

TTags FromFile(TagLib::MPEG::File& File) {
  TTags Tags;
  // A file that cannot be opened gives the same result as one without tags: absent fields and
  // VBRBytes 0.
  if (!File.isValid()) return Tags;
  if (const TagLib::Tag* Tag = File.tag()) {
    Tags.Title = Text(Tag->title());
    Tags.Artist = Text(Tag->artist());
    Tags.Album = Text(Tag->album());
    Tags.Genre = Text(Tag->genre());
    Tags.Year = Number(Tag->year());
    Tags.Track = Number(Tag->track());
  }
  if (const TagLib::MPEG::Properties* Audio = File.audioProperties())
    if (const TagLib::MPEG::XingHeader* Xing = Audio->xingHeader())
      if (Xing->isValid()) Tags.VBRBytes = Xing->totalSize();
  return Tags;
}

} // namespace

TTags ReadTags(const std::string& Name, const std::vector<uint8_t>* Bytes) {
  if (Bytes) {
    const TagLib::ByteVector Data(reinterpret_cast<const char*>(Bytes->data()),
                                  static_cast<unsigned int>(Bytes->size()));
    TagLib::ByteVectorStream Stream(Data);
    // File reads through Stream, so Stream is declared first and destroyed last.
    TagLib::MPEG::File File(&Stream, TagLib::ID3v2::FrameFactory::instance());
    return FromFile(File);
  }
  TagLib::MPEG::File File(Name.c_str());
  return FromFile(File);
}
