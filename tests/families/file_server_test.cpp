// The expander file server's answers: what a control panel gets for each request, and what
// the status board shows meanwhile, with real files in a scratch folder.
#include "families/file_server/file_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <new>
#include <numeric>
#include <string>
#include <vector>

#include "link/posix_folder.h"
#include "protocol/isp.h"
#include "sim/file_panel.h"
#include "protocol/isp_test_support.h"
#include "tools/sample/sample_image.h"
#include "support/test_support.h"

namespace quillon {
namespace {

using test::Bytes;

// A request as the panel sends it: FD, offset, length, the name padded to 32 bytes.
std::string Request(std::uint32_t offset, std::uint32_t length, std::string_view name) {
  // One mark byte, two 4-byte big-endian fields and 32 name bytes make 41 bytes. Longer names are
  // cut to 32 and shorter ones are padded with NUL by the resize. For example, "exp.gcd" gives 9 +
  // 7 bytes, then 25 zeros.
  std::string r = "\xFD" + test::BigEndian32(offset) + test::BigEndian32(length);
  r.append(name.substr(0, 32));
  r.resize(41, '\0');
  return r;
}

// The header of a reply: FD, the offset, the size.
std::string Header(std::uint32_t offset, std::uint32_t size) { return "\xFD" + test::BigEndian32(offset) + test::BigEndian32(size); }

// Content that differs from byte to byte, so a piece served from the wrong offset shows up. The i
// / 251 term shifts the pattern after each 251 bytes, so bytes 256 apart still differ. The seed
// gives the secret files a pattern of their own.
Bytes Counting(std::size_t n, std::uint8_t seed = 7) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 13 + i / 251);
  return b;
}

// Copies n bytes of b from position from into a string, to compare with the string replies.
std::string Text(const Bytes& b, std::size_t from, std::size_t n) {
  return {reinterpret_cast<const char*>(b.data()) + from, n};
}

// A file of size bytes that costs no disk space (a hole), for the size limit.
void SparseFile(const std::string& path, off_t size) {
  // The ASSERT macros return from this void function on failure. ftruncate extends the new file
  // with a hole, so a 16 MiB file needs no written data.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// root/served is the served folder; root itself holds what must never be served.
struct ServerBench {
  // Members are built in declaration order. Served needs Root, Ctx binds to H.Ctx, and Server
  // takes Ctx and Folder, so this order must stay.
  test::ScratchDir Root;
  std::string Served = Root / "served";
  isp_test::RecordingBoard Board;
  test::Harness H;
  Context& Ctx = H.Ctx;
  PosixFolder Folder;
  FileServer Server{Ctx, Folder};

  // Only the served subfolder is created; files written straight into Root lie outside what the
  // server may reach. ExpectFfEcho starts true so that a test can see Start clear it.
  ServerBench() {
    std::filesystem::create_directory(Served);
    Ctx.Board = &Board;
    Ctx.ExpectFfEcho = true;
  }
  std::string In(const std::string& name) const { return Served + "/" + name; }
  // The folder has to be open before the server starts. A failure throws, which ends the test.
  void Start() {
    if (!Folder.Open(Served)) throw std::runtime_error(Folder.Error());
    Server.Start();
  }
  // Answer yields an empty optional when there is no reply. Ask records a failure then and returns
  // "", so the caller's comparison also fails.
  std::string Ask(std::uint32_t offset, std::uint32_t length, std::string_view name) {
    const auto reply = Server.Answer(Request(offset, length, name));
    if (!reply) ADD_FAILURE() << "no reply to a valid request for " << name;
    return reply.value_or("");
  }
  // Calls back() on the status list, so it is used only after the server has shown a status.
  const std::string& LastStatus() const { return Board.Statuses.back(); }
};

// After Start the board holds only the title, and replies are no longer expected to carry an FF
// echo.
TEST(FileServer, StartShowsTheTitleAndTakesRepliesWithoutTheirEcho) {
  ServerBench b;
  b.Start();
  ASSERT_EQ(b.Board.Lines.size(), 1u);
  EXPECT_EQ(b.Board.Lines[0], "File server for updating MERIDAN 2 expanders");
  EXPECT_FALSE(b.Ctx.ExpectFfEcho);
}

// Pieces are at most 224 bytes, the largest length served. 4164 ends in a partial piece of 132
// bytes (18 * 224 = 4032). Every reply repeats the request offset and the whole file size in its
// 9-byte header.
TEST(FileServer, AWholeFileReadInPiecesEqualsTheFile) {
  for (const std::size_t size : {std::size_t{1}, std::size_t{224}, std::size_t{1000}, std::size_t{4164}}) {
    ServerBench b;
    const Bytes file = Counting(size);
    test::WriteFile(b.In("exp.gcd"), file);
    b.Start();
    std::string read;
    for (std::uint32_t offset = 0; offset < size; offset += 224) {
      const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(224, size - offset));
      const std::string reply = b.Ask(offset, length, "exp.gcd");
      ASSERT_EQ(reply.substr(0, 9), Header(offset, static_cast<std::uint32_t>(size))) << size;
      read += reply.substr(9);
    }
    EXPECT_EQ(read, Text(file, 0, size)) << size;
    EXPECT_EQ(b.Board.Lines.back(), "exp.gcd");
    // Up to 256 bytes served show as 0 %.
    const std::string sizeText = std::to_string(size);
    // The size is right-aligned to at least three characters. Size 1 becomes "  1", while 224,
    // 1000 and 4164 get no padding.
    EXPECT_EQ(b.LastStatus(), (size <= 256 ? "0" : "100") + std::string("% of ") +
                                  std::string(sizeText.size() < 3 ? 3 - sizeText.size() : 0, ' ') + sizeText + " bytes")
        << size;
  }
}

// Each read that is refused still gets a header with the request's offset and the real size, 1000,
// but no data. The wrapping case would look in range if offset and length were added in 32 bits:
// 0xFFFFFFF0 + 0x20 wraps to 0x10. Length 225 is one above the largest piece.
TEST(FileServer, ReadsThatAreNotValidGetTheHeaderAlone) {
  ServerBench b;
  const Bytes file = Counting(1000);
  test::WriteFile(b.In("exp.gcd"), file);
  b.Start();
  struct Case {
    const char* what;
    std::uint32_t offset, length;
  };
  const Case cases[] = {
      {"offset + length past the end", 900, 101},
      {"offset at the end", 1000, 1},
      {"offset far past the end, wrapping", 0xFFFFFFF0u, 0x20},
      {"length 0", 0, 0},
      {"length 225", 0, 225},
      {"length above 32 bits of sense", 10, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(b.Ask(c.offset, c.length, "exp.gcd"), Header(c.offset, 1000)) << c.what;
  }
  // The last byte alone is a valid read.
  EXPECT_EQ(b.Ask(999, 1, "exp.gcd"), Header(999, 1000) + Text(file, 999, 1));
}

// Two pieces serve 448 of 1000 bytes, and 448 / 1000 = 44.8 is shown as 44, so the percentage is
// cut, not rounded. A zero-length read then adds no status at all.
TEST(FileServer, LengthZeroLeavesTheProgressAlone) {
  ServerBench b;
  test::WriteFile(b.In("exp.gcd"), Counting(1000));
  b.Start();
  b.Ask(0, 224, "exp.gcd");
  b.Ask(224, 224, "exp.gcd");
  const std::size_t shown = b.Board.Statuses.size();
  EXPECT_EQ(b.LastStatus(), "44% of 1000 bytes");
  b.Ask(448, 0, "exp.gcd");
  EXPECT_EQ(b.Board.Statuses.size(), shown);
}

// A real file sits at every place a name could lead: the parent folder, a subfolder, a name with a
// backslash or drive-like prefix, and the targets of relative and absolute links. An answer of
// size 0 therefore proves the name was refused, not merely that nothing was there. A directory, a
// FIFO and a missing name must also get a plain not-found reply, not a hang or an error.
TEST(FileServer, NamesThatLeadOutOfTheFolderAreFilesThatCannotBeOpened) {
  ServerBench b;
  // Real files wherever each name would lead.
  const Bytes secret = Counting(500, 99);
  test::WriteFile(b.Root / "secret.gcd", secret);
  test::WriteFile(b.Root / "s.gcd", secret);
  std::filesystem::create_directory(b.In("sub"));
  test::WriteFile(b.In("sub") + "/x.gcd", secret);
  test::WriteFile(b.In("sub\\x.gcd"), secret);  // a plain name on this system, with a backslash
  test::WriteFile(b.In("C:x.gcd"), secret);
  std::filesystem::create_symlink("../secret.gcd", b.In("escape.gcd"));
  std::filesystem::create_symlink(b.Root / "secret.gcd", b.In("absolute.gcd"));
  std::filesystem::create_directory(b.In("folder.gcd"));
  ASSERT_EQ(::mkfifo(b.In("pipe.gcd").c_str(), 0644), 0);
  b.Start();
  const std::string names[] = {
      "../secret.gcd", "sub/x.gcd", "sub\\x.gcd", "C:x.gcd", "c:secret.gcd", "..", ".",
      b.Root / "s.gcd", "/etc/passwd", "escape.gcd", "absolute.gcd",
      "folder.gcd", "pipe.gcd", "missing.gcd",
  };
  for (const std::string& name : names) {
    // Request cuts names to 32 bytes, so a longer name would test some other name. This also needs
    // the absolute scratch path to stay short.
    ASSERT_LE(name.size(), 32u);
    EXPECT_EQ(b.Ask(0, 224, name), Header(0, 0)) << name;
    EXPECT_EQ(b.LastStatus(), "not found") << name;
  }
  // Even a refused name becomes the current board line.
  EXPECT_EQ(b.Board.Lines.back(), "missing.gcd");
}

// A link that stays inside the served folder is followed; the reply carries the target's size and
// bytes.
TEST(FileServer, ALinkInsideTheFolderIsServed) {
  ServerBench b;
  const Bytes file = Counting(300);
  test::WriteFile(b.In("real.gcd"), file);
  std::filesystem::create_symlink("real.gcd", b.In("alias.gcd"));
  b.Start();
  EXPECT_EQ(b.Ask(0, 224, "alias.gcd"), Header(0, 300) + Text(file, 0, 224));
}

// 16777216 is 2^24 bytes. The last 4 bytes of the largest file are inside its hole and read as
// zeros. One byte more gets a size-0 header and a buffer status instead.
TEST(FileServer, SixteenMebibytesAreServedAndOneByteMoreIsNot) {
  ServerBench b;
  SparseFile(b.In("largest.gcd"), 16777216);
  SparseFile(b.In("toolarge.gcd"), 16777217);
  b.Start();
  EXPECT_EQ(b.Ask(16777216 - 4, 4, "largest.gcd"), Header(16777216 - 4, 16777216) + std::string(4, '\0'));
  EXPECT_EQ(b.Ask(0, 224, "toolarge.gcd"), Header(0, 0));
  EXPECT_EQ(b.LastStatus(), "no space in buffer");
  // The size column is as wide as the largest file's size.
  b.Ask(0, 224, "largest.gcd");
  // The size column is eight digits wide here, so "16777216" gets no padding. 528 bytes of 16 MiB
  // still show as 0%.
  b.Ask(300, 224, "largest.gcd");
  EXPECT_EQ(b.LastStatus(), "0% of 16777216 bytes");
}

// The cache has room for 24 names. Each of the first 24 gets a 9-byte header plus 10 data bytes,
// 19 in all. The 25th gets the mark and eight zero bytes, which carry no offset or size.
TEST(FileServer, TheTwentyFifthNameGetsTheAllZeroHeader) {
  ServerBench b;
  for (int i = 0; i < 26; ++i) test::WriteFile(b.In("f" + std::to_string(i) + ".gcd"), Counting(10));
  b.Start();
  for (int i = 0; i < 24; ++i) ASSERT_EQ(b.Ask(0, 10, "f" + std::to_string(i) + ".gcd").size(), 19u) << i;
  EXPECT_EQ(b.Ask(0, 10, "f24.gcd"), "\xFD" + std::string(8, '\0'));
  EXPECT_EQ(b.LastStatus(), "no space in buffer");
  EXPECT_EQ(b.Board.Lines.back(), "f24.gcd");
  // Names already cached are still served.
  EXPECT_EQ(b.Ask(0, 10, "f3.gcd").size(), 19u);
  // A name of zero bytes only takes no slot.
  EXPECT_EQ(b.Ask(5, 1, ""), Header(5, 0));
}

// Wrong shapes: nothing, the mark alone, 40 and 42 bytes, the wrong mark, two requests joined, and
// a single other byte. Answer gives no value and shows nothing for any of them. The good request
// after them is answered in full, so no state is left over from a rejected one.
TEST(FileServer, RequestsOfTheWrongShapeAreIgnoredAndTheNextOneIsAnswered) {
  ServerBench b;
  const Bytes file = Counting(100);
  test::WriteFile(b.In("exp.gcd"), file);
  b.Start();
  const std::string good = Request(0, 100, "exp.gcd");
  std::string wrongMark = good;
  wrongMark[0] = '\xFE';
  const std::string shapes[] = {"", "\xFD", good.substr(0, 40), good + '\0', wrongMark, good + good, "+"};
  for (const std::string& bytes : shapes) EXPECT_FALSE(b.Server.Answer(bytes).has_value()) << bytes.size();
  EXPECT_EQ(b.Board.Lines.size(), 1u);  // nothing shown for them
  EXPECT_EQ(b.Server.Answer(good), Header(0, 100) + Text(file, 0, 100));
}

// The first read caches the 400-byte file. Rewriting it on disk with 600 bytes changes neither the
// size in the header nor the bytes served. Only a fresh Start drops the cache.
TEST(FileServer, AFileChangedOnDiskIsServedFromTheCache) {
  ServerBench b;
  const Bytes before = Counting(400, 1);
  test::WriteFile(b.In("exp.gcd"), before);
  b.Start();
  EXPECT_EQ(b.Ask(0, 224, "exp.gcd"), Header(0, 400) + Text(before, 0, 224));
  test::WriteFile(b.In("exp.gcd"), Counting(600, 2));
  EXPECT_EQ(b.Ask(224, 176, "exp.gcd"), Header(224, 400) + Text(before, 224, 176));
  // A new run of the server reads it afresh.
  b.Server.Start();
  EXPECT_EQ(b.Ask(0, 4, "exp.gcd").substr(0, 9), Header(0, 600));
}

// Four pieces from offsets 0 to 672 serve 896 of 1000 bytes, shown as 89%. The size column is four
// wide because the largest file in the folder has four digits, so 50 shows as "  50".
TEST(FileServer, ANewNameStartsANewLineAndItsProgressAgain) {
  ServerBench b;
  test::WriteFile(b.In("a.gcd"), Counting(1000));
  test::WriteFile(b.In("b.gcd"), Counting(50));
  b.Start();
  for (std::uint32_t offset = 0; offset < 896; offset += 224) b.Ask(offset, 224, "a.gcd");
  EXPECT_EQ(b.LastStatus(), "89% of 1000 bytes");
  b.Ask(0, 50, "b.gcd");
  EXPECT_EQ(b.LastStatus(), "0% of   50 bytes");  // up to 256 bytes served show as 0 %
  b.Ask(0, 224, "a.gcd");
  EXPECT_EQ(b.Board.Lines, (std::vector<std::string>{std::string(kFileServerTitle), "a.gcd", "b.gcd", "a.gcd"}));
  // The size first, then the progress from the start: 224 bytes served are still "0".
  const std::size_t n = b.Board.Statuses.size();
  // When a name becomes the current line, its size alone is shown first, then its progress counted
  // from zero again.
  EXPECT_EQ(b.Board.Statuses[n - 2], "1000 bytes");
  EXPECT_EQ(b.Board.Statuses[n - 1], "0% of 1000 bytes");
}

// The description block sits at byte 64 of a 384-byte file. The board line puts the 13-character
// name in a 35-character field (13 + 22 spaces), then "v", the version and the date. It must hold
// no control bytes and end without a blank. A shorter file or a block that fails its check shows
// the bare name.
TEST(FileServer, ADescribedFileShowsItsVersionBesideItsName) {
  ServerBench b;
  sample::DescriptionLayout layout;
  layout.Format = 5;
  layout.Type = 200;
  layout.Version = "2.07";
  layout.Date = "2026-03-04";
  Bytes described = Counting(384);
  const auto block = sample::MakeDescriptionBlock(layout);
  std::copy(block.begin(), block.end(), described.begin() + 64);
  test::WriteFile(b.In("described.gcd"), described);
  Bytes small = described;
  small.resize(383);  // too short to carry a description
  test::WriteFile(b.In("small.gcd"), small);
  Bytes broken = described;
  broken[64 + 5] ^= 0x55;  // a block whose check fails
  test::WriteFile(b.In("broken.gcd"), broken);
  b.Start();
  b.Ask(0, 224, "described.gcd");
  const std::string& line = b.Board.Lines.back();
  EXPECT_EQ(line.substr(0, 36), "described.gcd" + std::string(22, ' ') + "v");
  EXPECT_NE(line.find("2.07"), std::string::npos) << line;
  EXPECT_NE(line.find("2026-03-04"), std::string::npos) << line;
  EXPECT_EQ(line.find_first_of(std::string("\0\x01\x1F", 3)), std::string::npos) << line;
  EXPECT_NE(line.back(), ' ');
  EXPECT_EQ(b.Board.Statuses[b.Board.Statuses.size() - 2], "384 bytes");
  b.Ask(0, 224, "small.gcd");
  EXPECT_EQ(b.Board.Lines.back(), "small.gcd");
  b.Ask(0, 224, "broken.gcd");
  EXPECT_EQ(b.Board.Lines.back(), "broken.gcd");
}

// The escape byte 0x1B of the name is shown as "?", so the name cannot send control bytes to the
// board.
TEST(FileServer, ControlBytesOfANameAreNotShown) {
  ServerBench b;
  b.Start();
  b.Ask(0, 224, "\x1B[2Jx.gcd");
  EXPECT_EQ(b.Board.Lines.back(), "?[2Jx.gcd");
}

// A folder whose memory runs out when a file is read.
class StarvedFolder final : public ServedFolder {
 public:
  // Every read throws bad_alloc, and LargestFile reports 0 so the server starts without a size to
  // measure.
  ReadResult ReadFile(std::string_view, std::uint32_t, std::vector<std::uint8_t>&) override { throw std::bad_alloc(); }
  std::uint64_t LargestFile(std::string_view) override { return 0; }
};

// The failed read yields no reply and sets OutOfMemory. No cache slot keeps the name, so no
// half-filled slot is left behind.
TEST(FileServer, MemoryThatRunsOutIsNoReply) {
  isp_test::RecordingBoard board;
  test::Harness h;
  h.Ctx.Board = &board;
  StarvedFolder folder;
  FileServer server(h.Ctx, folder);
  server.Start();
  EXPECT_FALSE(server.Answer(Request(0, 224, "exp.gcd")).has_value());
  EXPECT_TRUE(server.OutOfMemory());
  for (const ServedFile& slot : h.Ctx.FileServerCache.Slots) EXPECT_TRUE(slot.Name.empty());
}

// A panel request arrives 20 ms in. The run must end with the out-of-memory outcome, show one
// message and set TimedOut. It must do this within the first second, well before the backstop, and
// without sending anything.
TEST(FileServer, MemoryThatRunsOutStopsTheServerWithAMessage) {
  isp_test::WireBench b(166, 115200);
  b.Ctx.Options.Meridan2Expanders = true;
  b.Ctx.Dialogs = &b.H.Dialogs;
  StarvedFolder folder;
  FileServerWindow window;
  b.Wire.DeviceSend(sim::PanelRequestFrame(0, 224, "exp.gcd"), b.Clock.NowUs() + 20000);
  // A backstop: a server that went on serving would be stopped after a minute.
  b.Clock.After(60000, [&b] { IspStop(b.Ctx); });
  EXPECT_EQ(RunFileServer(b.Ctx, window, folder), FileServerEnd::OutOfMemory);
  EXPECT_EQ(b.H.Dialogs.Messages, std::vector<std::string>{"Not enough RAM available."});
  EXPECT_TRUE(b.Ctx.TimedOut);
  EXPECT_LT(b.NowMs(), 1000u);
  EXPECT_EQ(b.Wire.HostSent(), "");  // no reply went out
}

// The width has at least 3 digits and at most 8, so 2^31, which has ten digits, still gives 8.
// Plain names may contain a colon unless one letter stands before it, as in "Z:" or "a:". A digit
// or two letters before it pass, and a leading ".." is allowed as part of a longer name.
// Separators, absolute paths, ".", ".." and the empty name are refused.
TEST(FileServer, SizeDigitsAndPlainNames) {
  const std::pair<std::uint64_t, int> digits[] = {{0, 3},       {999, 3},       {1000, 4},      {9999, 4},
                                                  {10000, 5},   {99999, 5},     {100000, 6},    {999999, 6},
                                                  {1000000, 7}, {9999999, 7},   {10000000, 8},  {16777216, 8},
                                                  {1u << 31, 8}};
  for (const auto& [largest, width] : digits) EXPECT_EQ(SizeDigits(largest), width) << largest;
  const std::pair<const char*, bool> names[] = {
      {"exp.gcd", true},  {"ab:c.gcd", true}, {"1:x.gcd", true}, {"..x.gcd", true}, {"", false},
      {".", false},       {"..", false},     {"a/b", false},    {"a\\b", false},   {"Z:x.gcd", false}, {"a:b.gcd", false},
      {"c:", false},      {"/abs", false},
  };
  for (const auto& [name, plain] : names) EXPECT_EQ(PlainFileName(name), plain) << name;
}

// The boxes read as left, top, width and height. Widening adds 216 to the width (700 to 916) and
// moves the left edge by half of that, 400 to 292, so the window stays centred. It is then pushed
// inside the 1920-wide screen and 1040-high work area: 1200 becomes 1920 - 916, and a top of 800
// becomes 1040 - 450. A box wider than the screen is pinned at 0 and keeps its full width.
TEST(FileServer, TheWidenedWindowStaysOnTheScreen) {
  struct Case {
    const char* what;
    WindowBox before;
    WindowBox after;
  };
  const Case cases[] = {
      {"room on both sides", {400, 100, 700, 450}, {292, 100, 916, 450}},
      {"at the left edge", {50, 100, 700, 450}, {0, 100, 916, 450}},
      {"at the right edge", {1200, 100, 700, 450}, {1920 - 916, 100, 916, 450}},
      {"wider than the screen", {0, 0, 1800, 450}, {0, 0, 2016, 450}},
      {"below the work area", {400, 800, 700, 450}, {292, 1040 - 450, 916, 450}},
      {"above the screen", {400, -30, 700, 450}, {292, 0, 916, 450}},
  };
  for (const Case& c : cases) EXPECT_EQ(WidenedWindowBox(c.before, 1920, 1040), c.after) << c.what;
}

}  // namespace
}  // namespace quillon
