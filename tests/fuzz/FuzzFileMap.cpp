// SPDX-License-Identifier: MIT
// Fuzz target: the file-mapped input. The input's head is a program of reads, seeks and
// truncations of the file (made smaller under the mapping, as another program may); its rest is
// the file. Every byte read must be the file's: as it is, or as it was before a cut (bytes read
// ahead), or a zero where the cut took it; nothing past the file's first end comes back, and the
// loss of the pages must not kill the process. Then the whole decode runs while the file is cut
// at a chosen frame, and must end as a stream does.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "decoder/FileMapStreams.h"
#include "decoder/MPEGPlayer.h"
#include "platform/rtl/SysUtils.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/support/CheckingSink.h"

namespace {

// A file in memory, named by its descriptor as any file is by its path.
class TMemFile {
public:
  TMemFile(const uint8_t* Data, size_t Size) : FFd(memfd_create("fuzz", MFD_CLOEXEC)) {
    FUZZ_REQUIRE(FFd >= 0, "memfd_create");
    for (size_t Done = 0; Done < Size;) {
      const ssize_t N = write(FFd, Data + Done, Size - Done);
      FUZZ_REQUIRE(N > 0, "writing the file");
      Done += static_cast<size_t>(N);
    }
  }
  ~TMemFile() { close(FFd); }
  std::string Name() const { return "/proc/self/fd/" + std::to_string(FFd); }
  void Truncate(int64_t Size) { FUZZ_REQUIRE(ftruncate(FFd, Size) == 0, "ftruncate"); }

private:
  int FFd;
};

int64_t PageSize() {
  static const int64_t Page = sysconf(_SC_PAGESIZE);
  return Page;
}

void ReadAndCut(TFuzzInput& Program, const uint8_t* Data, int64_t Size) {
  TMemFile File(Data, static_cast<size_t>(Size));
  if (Size == 0) {
    try {
      TFileMapStream Stream(File.Name());
    } catch (const Exception& E) {
      FUZZ_REQUIRE(E.Message() == "Empty file " + File.Name(), "an empty file's message");
      return;
    }
    FUZZ_REQUIRE(false, "an empty file was opened");
  }
  TFileMapStream Stream(File.Name());
  FUZZ_REQUIRE(Stream.Size() == Size, "the stream's size is not the file's");
  int64_t Cut = Size; // the file's size now
  std::vector<uint8_t> Buffer;
  const int Ops = Program.Range(0, 15);
  for (int Op = 0; Op < Ops; ++Op) {
    const uint8_t Kind = Program.Byte() % 3;
    const int64_t Value = Program.Word(3);
    if (Kind == 0) { // read
      const int64_t From = Stream.Position();
      Buffer.assign(static_cast<size_t>(Value % (4 * PageSize())), 0xA5);
      const int64_t Got = Stream.Read(Buffer.data(), static_cast<int64_t>(Buffer.size()));
      FUZZ_REQUIRE(Got >= 0 && Got <= static_cast<int64_t>(Buffer.size()), "read count");
      FUZZ_REQUIRE(Stream.Position() == From + Got, "the position did not move by the read");
      FUZZ_REQUIRE(Got == 0 || From + Got <= Size, "bytes read past the file's end");
      FUZZ_REQUIRE(Cut < Size ||
                       Got == std::max<int64_t>(0, std::min(Size - From, int64_t(Buffer.size()))),
                   "a whole file read short");
      for (int64_t i = 0; i < Got; ++i) {
        const int64_t At = From + i;
        const uint8_t Byte = Buffer[static_cast<size_t>(i)];
        FUZZ_REQUIRE(Byte == Data[At] || (At >= Cut && Byte == 0), "a byte read is not the file's");
      }
    } else if (Kind == 1) { // seek, within the file or a little past it
      Stream.Seek(Value % (Size + 64), soFromBeginning);
    } else if (Cut > 0) { // the file shrinks under the mapping
      Cut = Value % Cut;
      File.Truncate(Cut);
    }
    FUZZ_REQUIRE(Stream.Size() >= Cut && Stream.Size() <= Size, "the size after a cut");
  }
}

// Ends the file at the byte Cut once the sink has taken Frame frames.
class TCuttingSink : public TCheckingSink {
public:
  TCuttingSink(TMemFile& File, int Frame, int64_t Cut)
      : TCheckingSink(TOnViolation::Abort), FFile(File), FFrame(Frame), FCut(Cut) {}
  void WriteBlock() override {
    TCheckingSink::WriteBlock();
    if (Frames() == FFrame) FFile.Truncate(FCut);
  }

private:
  TMemFile& FFile;
  int FFrame;
  int64_t FCut;
};

void DecodeWhileCut(int Frame, int64_t Cut, const uint8_t* Data, int64_t Size) {
  if (Size == 0) return;
  TMemFile File(Data, static_cast<size_t>(Size));
  TMPEGPlayer Player;
  Player.LoadFromFile(File.Name());
  if (!Player.FrameFound()) return; // refused before any frame, as fuzz_decode checks
  if (Frame == 0) File.Truncate(Cut);
  TCuttingSink Sink(File, Frame, Cut);
  Sink.ExpectFrameSamples([&Player] { return Player.FrameSamples(); });
  Player.DecodeAll(Sink);
  Sink.Finish();
  FUZZ_REQUIRE(Sink.Drains() == 1, "a cut stream did not end");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // Five bytes of choices, up to 63 bytes of the read program, then the file.
  TFuzzInput Choices(Data, Size);
  const int Frame = Choices.Range(0, 63);
  const uint32_t CutAt = Choices.Word(3);
  const size_t ProgramBytes = Choices.Byte() % 64;
  const size_t ProgramAt = std::min<size_t>(Size, 5);
  const size_t FileAt = std::min(Size, ProgramAt + ProgramBytes);
  TFuzzInput Program(Data + ProgramAt, FileAt - ProgramAt);
  const int64_t FileSize = static_cast<int64_t>(Size - FileAt);
  ReadAndCut(Program, Data + FileAt, FileSize);
  DecodeWhileCut(Frame, FileSize ? CutAt % FileSize : 0, Data + FileAt, FileSize);
  return 0;
}
