// The control panel that reads expander firmware files from the updater's file server, on the
// virtual clock. The server's end is scripted here with the updater's own receive side (its
// de-framer takes the panel's requests, as the file server's does) and its frame builder.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/checks.h"
#include "link/simulated_wire.h"
#include "link/virtual_clock.h"
#include "protocol/frame_codec.h"
#include "sim/file_panel.h"
#include "support/test_support.h"

namespace quillon {
namespace {

using sim::PanelOutcome;

// An answer payload: FD, the offset, the size, the data.
std::string AnswerPayload(std::uint32_t offset, std::uint32_t size, std::string_view data = {}) {
  return "\xFD" + test::BigEndian32(offset) + test::BigEndian32(size) + std::string{data};
}

// Bytes of a file, different at every offset so that a piece out of place shows.
std::string FileBytes(std::size_t n, std::uint32_t seed = 7) {
  std::mt19937 random(seed);
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(random() & 0xFFu));
  return out;
}

std::uint64_t FrameUs(std::size_t bytes) { return bytes * ByteTimeUs(sim::kPanelLine); }
constexpr std::size_t kRequestFrame = 51;

// A Context whose receive side takes the panel's frames as the file server's does.
void ServerSide(Context& ctx) {
  ctx.FirmwareImage.DeviceType = 166;
  ctx.Options.Meridan2Expanders = true;
  ctx.ExpectFfEcho = false;
}

// A request as the server took it: the name with its zero bytes dropped.
struct SeenRequest {
  std::uint32_t Offset = 0;
  std::uint32_t Length = 0;
  std::string Name;
  std::uint64_t AtUs = 0;  // when its last byte arrived
};

// The panel on the wire, and a scripted file server at the updater's end.
struct PanelBench {
  VirtualClock Clock;
  SimulatedWire Wire{Clock};
  test::Harness H;
  Context& Ctx = H.Ctx;
  std::unique_ptr<sim::FilePanel> Panel;
  // The files the server holds.
  std::map<std::string, std::string> Disk;
  std::vector<SeenRequest> Seen;
  // What the server puts on the line for the n-th request (from 0); by default its answer.
  std::function<std::vector<std::string>(const SeenRequest&, std::size_t)> Script;
  int DoneCalls = 0;

  explicit PanelBench(const sim::FilePanelSetup& setup) {
    std::string error;
    Panel = sim::FilePanel::Make(setup, error);
    if (!Panel) throw std::runtime_error(error);
    Panel->OnDone = [this] { ++DoneCalls; };
    Wire.Attach(Panel.get());
    ServerSide(Ctx);
    Wire.RSinitbps("COM1", 115200, 'N');
  }
  ~PanelBench() { Wire.Attach(nullptr); }
  PanelBench(const PanelBench&) = delete;
  PanelBench& operator=(const PanelBench&) = delete;

  // The answer the server gives a request.
  std::string Answer(const SeenRequest& r) const {
    const auto file = Disk.find(r.Name);
    const std::uint32_t size = file == Disk.end() ? 0 : static_cast<std::uint32_t>(file->second.size());
    std::string data;
    if (size != 0 && r.Offset < size && r.Length >= 1 && r.Length <= 224 && r.Length <= size - r.Offset)
      data = file->second.substr(r.Offset, r.Length);
    return AnswerPayload(r.Offset, size, data);
  }

  // Serves until the panel is done, until() holds, or ms of virtual time have passed.
  void Run(std::uint32_t ms = 600000, const std::function<bool()>& until = {}) {
    const std::uint64_t deadline = Clock.NowUs() + std::uint64_t{ms} * 1000;
    while (!Panel->Done() && Clock.NowUs() < deadline && !(until && until())) {
      std::uint8_t b = 0;
      if (!Wire.RSread(b)) {
        Wire.WaitInput(50);
        continue;
      }
      FeedReplyByte(Ctx, b);
      while (TakeReplyByte(Ctx, b)) pending_.push_back(static_cast<char>(b));
      if (pending_.size() < 41) continue;
      const std::string request = pending_.substr(0, 41);
      pending_.erase(0, 41);
      EXPECT_EQ(static_cast<std::uint8_t>(request[0]), 0xFD);
      SeenRequest seen{test::BigEndian32At(request, 1), test::BigEndian32At(request, 5), {}, Clock.NowUs()};
      for (char c : request.substr(9))
        if (c != '\0') seen.Name.push_back(c);
      Seen.push_back(seen);
      const std::vector<std::string> frames =
          Script ? Script(seen, Seen.size() - 1) : std::vector<std::string>{BuildFrameD(Answer(seen))};
      for (const std::string& frame : frames) Wire.RSwrite(frame);
    }
  }

  const sim::PanelFile& File(std::size_t i) const { return Panel->Files().at(i); }

 private:
  std::string pending_;
};

sim::FilePanelSetup Reading(std::vector<std::string> files, std::uint32_t piece = 224) {
  sim::FilePanelSetup setup;
  setup.Files = std::move(files);
  setup.Piece = piece;
  return setup;
}

using Reads = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
Reads ReadsOf(const std::vector<SeenRequest>& seen) {
  Reads out;
  for (const SeenRequest& r : seen) out.emplace_back(r.Offset, r.Length);
  return out;
}

// ---- the frames ----

// The panel's request frames are the updater's CRC-32 frames: the same bytes as the updater's
// builder makes of the payload, and its receive side (as the file server sets it) delivers
// all 41 payload bytes: FD, offset and length most significant first, the name padded with 00.
TEST(FilePanelFrames, RequestsAreTakenByTheServersReceiveSide) {
  struct Case {
    std::uint32_t Offset;
    std::uint32_t Length;
    std::string Name;
    std::string Sent;  // the 32 name bytes
  };
  const std::string longest(32, 'n');
  const std::vector<Case> cases = {
      {0, 224, "a.gcd", std::string("a.gcd") + std::string(27, '\0')},
      {0x01020304, 0xA0B0C0D0, longest, longest},
      {224, 0, "../x.gcd", std::string("../x.gcd") + std::string(24, '\0')},
      {0xFFFFFFFF, 225, std::string("a\0b", 3), std::string("a\0b", 3) + std::string(29, '\0')},
      {5, 1, longest + "cut", longest},
  };
  for (const Case& c : cases) {
    const std::string payload = "\xFD" + test::BigEndian32(c.Offset) + test::BigEndian32(c.Length) + c.Sent;
    const std::string frame = sim::PanelRequestFrame(c.Offset, c.Length, c.Name);
    EXPECT_EQ(frame, BuildFrameD(payload)) << c.Name;
    EXPECT_EQ(frame.size(), kRequestFrame);
    test::Harness h;
    ServerSide(h.Ctx);
    std::string delivered;
    for (char b : frame) {
      FeedReplyByte(h.Ctx, static_cast<std::uint8_t>(b));
      std::uint8_t out = 0;
      while (TakeReplyByte(h.Ctx, out)) delivered.push_back(static_cast<char>(out));
    }
    EXPECT_EQ(delivered, payload) << c.Name;
  }
}

// The reply reader takes the updater's frames, finds them behind noise, after a frame whose
// CRC fails and after a frame cut short, and never holds more than one frame.
TEST(FilePanelFrames, ReplyReaderFindsTheServersFrames) {
  const std::string good = AnswerPayload(224, 1000, FileBytes(224));
  const std::string header = AnswerPayload(0, 0);
  std::string badCrc = BuildFrameD(header);
  badCrc.back() = static_cast<char>(badCrc.back() ^ 0x01);
  std::mt19937 random(3);
  std::string noise;
  for (int i = 0; i < 5000; ++i) noise.push_back(static_cast<char>(random() & 0xFFu));
  struct Case {
    const char* What;
    std::string Before;
    int BadFrames;  // at least this many
  };
  const std::vector<Case> cases = {
      {"alone", "", 0},
      {"behind bytes", std::string("\xFF\x01\x02\xFD", 4), 0},
      {"after a bad CRC", badCrc, 1},
      {"after a cut frame", BuildFrameD(header).substr(0, 5), 1},
      {"after noise", noise, 1},
  };
  for (const Case& c : cases) {
    sim::PanelReplyReader reader;
    std::vector<std::string> got;
    for (char b : c.Before + BuildFrameD(good) + BuildFrameD(header))
      if (auto payload = reader.Feed(static_cast<std::uint8_t>(b))) got.push_back(*payload);
    ASSERT_GE(got.size(), 2u) << c.What;
    EXPECT_EQ(got[got.size() - 2], good) << c.What;
    EXPECT_EQ(got.back(), header) << c.What;
    EXPECT_GE(reader.BadFrames(), c.BadFrames) << c.What;
  }
}

// ---- reading files ----

// A file is read piece by piece in order and arrives whole: the first request asks for a
// piece at 0 and learns the size, the others ask for a piece or what is left. A file shorter
// than a piece takes a second request, as its first read asked for more than it holds.
TEST(FilePanel, ReadsWholeFilesPieceByPiece) {
  struct Case {
    std::uint32_t Size;
    std::uint32_t Piece;
    Reads Expected;
  };
  const std::vector<Case> cases = {
      {1000, 224, {{0, 224}, {224, 224}, {448, 224}, {672, 224}, {896, 104}}},
      {100, 224, {{0, 224}, {0, 100}}},
      {448, 224, {{0, 224}, {224, 224}}},
      {224, 224, {{0, 224}}},
      {1, 224, {{0, 224}, {0, 1}}},
      {250, 100, {{0, 100}, {100, 100}, {200, 50}}},
  };
  for (const Case& c : cases) {
    PanelBench bench(Reading({"fw.gcd"}, c.Piece));
    bench.Disk["fw.gcd"] = FileBytes(c.Size);
    bench.Run();
    const std::string shown = std::to_string(c.Size) + "/" + std::to_string(c.Piece);
    ASSERT_TRUE(bench.Panel->Done()) << shown;
    EXPECT_EQ(ReadsOf(bench.Seen), c.Expected) << shown;
    const sim::PanelFile& f = bench.File(0);
    EXPECT_EQ(f.Outcome, PanelOutcome::Complete) << shown;
    EXPECT_EQ(f.Size, c.Size) << shown;
    EXPECT_TRUE(f.Received == bench.Disk["fw.gcd"]) << shown;
    EXPECT_EQ(f.Requests, static_cast<int>(c.Expected.size())) << shown;
    EXPECT_EQ(f.Retries, 0) << shown;
    EXPECT_EQ(bench.Panel->Ignored(), 0) << shown;
  }
}

// The files are read one after the other in the order given, each under its own name, and
// the panel says it is done once, after the last.
TEST(FilePanel, ReadsTheFilesInOrderAndSaysWhenDone) {
  PanelBench bench(Reading({"a.gcd", "gone.gcd", "b.gcd"}));
  bench.Disk["a.gcd"] = FileBytes(300, 1);
  bench.Disk["b.gcd"] = FileBytes(50, 2);
  bench.Run();
  ASSERT_TRUE(bench.Panel->Done());
  std::vector<std::string> names;
  for (const SeenRequest& r : bench.Seen) names.push_back(r.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"a.gcd", "a.gcd", "gone.gcd", "b.gcd", "b.gcd"}));
  EXPECT_EQ(bench.File(0).Outcome, PanelOutcome::Complete);
  EXPECT_EQ(bench.File(1).Outcome, PanelOutcome::NotFound);
  EXPECT_EQ(bench.File(2).Outcome, PanelOutcome::Complete);
  EXPECT_TRUE(bench.File(2).Received == bench.Disk["b.gcd"]);
  EXPECT_FALSE(bench.Panel->AllComplete());
  EXPECT_EQ(bench.DoneCalls, 1);
  EXPECT_EQ(bench.Panel->Frames(), 5);
  // Nothing more goes out once it is done.
  const std::size_t sent = bench.Wire.DeviceSent().size();
  bench.Clock.Advance(10000);
  EXPECT_EQ(bench.Wire.DeviceSent().size(), sent);
  EXPECT_EQ(bench.Seen.size(), 5u);
  EXPECT_EQ(bench.DoneCalls, 1);
}

// The panel switches its line to 115200 8N1 and asks at once; after an answer it waits its
// latency and asks again.
TEST(FilePanel, StartsAtOnceAndKeepsItsLatency) {
  sim::FilePanelSetup setup = Reading({"fw.gcd"});
  setup.LatencyUs = 5000;
  PanelBench bench(setup);
  bench.Disk["fw.gcd"] = FileBytes(500);
  bench.Run();
  ASSERT_EQ(bench.Seen.size(), 3u);
  EXPECT_EQ(bench.Wire.DeviceLine(), sim::kPanelLine);
  EXPECT_EQ(bench.Seen[0].AtUs, FrameUs(kRequestFrame));
  for (std::size_t i = 1; i < bench.Seen.size(); ++i) {
    const std::size_t answer = BuildFrameD(bench.Answer(bench.Seen[i - 1])).size();
    EXPECT_EQ(bench.Seen[i].AtUs, bench.Seen[i - 1].AtUs + FrameUs(answer) + 5000 + FrameUs(kRequestFrame)) << i;
  }
}

// Answers without data: a missing file (size 0, also the all-zero answer of a server with no
// free slot) is "not found"; a piece length that makes the read invalid gets the header alone,
// which the panel records with the size it was told. Either way it goes on with the next file.
TEST(FilePanel, NotFoundAndHeaderOnlyAnswers) {
  struct Case {
    const char* What;
    std::uint32_t Piece;
    bool OnDisk;
    bool NoSlot;
    PanelOutcome Outcome;
    std::uint32_t Size;
  };
  const std::vector<Case> cases = {
      {"missing", 224, false, false, PanelOutcome::NotFound, 0},
      {"no free slot", 224, true, true, PanelOutcome::NotFound, 0},
      {"piece 0", 0, true, false, PanelOutcome::HeaderOnly, 500},
      {"piece 225", 225, true, false, PanelOutcome::HeaderOnly, 500},
      {"piece 2^32-1", 0xFFFFFFFF, true, false, PanelOutcome::HeaderOnly, 500},
      {"piece 0, missing", 0, false, false, PanelOutcome::NotFound, 0},
  };
  for (const Case& c : cases) {
    PanelBench bench(Reading({"x.gcd", "next.gcd"}, c.Piece));
    if (c.OnDisk) bench.Disk["x.gcd"] = FileBytes(500);
    bench.Disk["next.gcd"] = FileBytes(10);
    bench.Script = [&](const SeenRequest& r, std::size_t) -> std::vector<std::string> {
      if (c.NoSlot) return {BuildFrameD(AnswerPayload(0, 0))};
      return {BuildFrameD(bench.Answer(r))};
    };
    bench.Run();
    ASSERT_TRUE(bench.Panel->Done()) << c.What;
    EXPECT_EQ(bench.File(0).Outcome, c.Outcome) << c.What;
    EXPECT_EQ(bench.File(0).Size, c.Size) << c.What;
    EXPECT_EQ(bench.File(0).Received, "") << c.What;
    EXPECT_EQ(bench.File(0).Requests, 1) << c.What;
    EXPECT_EQ(bench.File(1).Requests, c.NoSlot ? 1 : c.Piece >= 1 && c.Piece <= 224 ? 2 : 1) << c.What;
    EXPECT_NE(bench.File(1).Outcome, PanelOutcome::Pending) << c.What;
  }
}

// A frame that does not belong to the request is passed over and the panel waits on: the
// good answer behind it is taken, with no retry.
TEST(FilePanel, PassesOverAnswersThatDoNotBelong) {
  const std::string file = FileBytes(1000);
  // Bytes that are not the file's: taken in, they would show in what the panel received.
  const std::string other = FileBytes(300, 99);
  std::string badCrc = BuildFrameD(AnswerPayload(224, 1000, other.substr(0, 224)));
  badCrc[100] = static_cast<char>(badCrc[100] ^ 0x40);
  struct Case {
    const char* What;
    std::string Frame;
    bool BadCrc;
  };
  const std::vector<Case> cases = {
      {"bad CRC", badCrc, true},
      {"no FD", BuildFrameD("\xFE" + AnswerPayload(224, 1000, other.substr(0, 224)).substr(1)), false},
      {"another offset", BuildFrameD(AnswerPayload(0, 1000, other.substr(0, 224))), false},
      {"short data", BuildFrameD(AnswerPayload(224, 1000, other.substr(0, 100))), false},
      {"long data", BuildFrameD(AnswerPayload(224, 1000, other.substr(0, 225))), false},
      {"data past the size", BuildFrameD(AnswerPayload(224, 300, other.substr(0, 224))), false},
      {"too short", BuildFrameD(std::string("\xFD\x00\x00\x00\xE0", 5)), false},
      {"one byte", BuildFrameD("\xFD"), false},
  };
  for (const Case& c : cases) {
    PanelBench bench(Reading({"fw.gcd"}));
    bench.Disk["fw.gcd"] = file;
    bench.Script = [&](const SeenRequest& r, std::size_t n) -> std::vector<std::string> {
      if (n == 1) return {c.Frame, BuildFrameD(bench.Answer(r))};
      return {BuildFrameD(bench.Answer(r))};
    };
    bench.Run();
    ASSERT_TRUE(bench.Panel->Done()) << c.What;
    EXPECT_EQ(bench.File(0).Outcome, PanelOutcome::Complete) << c.What;
    EXPECT_TRUE(bench.File(0).Received == file) << c.What;
    EXPECT_EQ(bench.File(0).Requests, 5) << c.What;
    EXPECT_EQ(bench.File(0).Retries, 0) << c.What;
    EXPECT_EQ(bench.Panel->BadFrames(), c.BadCrc ? 1 : 0) << c.What;
    EXPECT_EQ(bench.Panel->Ignored(), c.BadCrc ? 0 : 1) << c.What;
  }
}

// Answers that stop serving the file the panel began reading end it as a short reply: no
// data where the size says a read is due, or another size. The next file is read all the same.
TEST(FilePanel, ShortReplies) {
  const std::string file = FileBytes(1000);
  struct Case {
    const char* What;
    std::size_t At;  // the request answered so
    std::string Payload;
  };
  const std::vector<Case> cases = {
      {"first read, header alone", 0, AnswerPayload(0, 1000)},
      {"later read, header alone", 2, AnswerPayload(448, 1000)},
      {"later read, size 0", 1, AnswerPayload(224, 0)},
      {"later read, another size", 1, AnswerPayload(224, 2000, file.substr(224, 224))},
      {"later read, smaller size", 1, AnswerPayload(224, 500)},
  };
  for (const Case& c : cases) {
    PanelBench bench(Reading({"fw.gcd", "next.gcd"}));
    bench.Disk["fw.gcd"] = file;
    bench.Disk["next.gcd"] = FileBytes(30);
    bench.Script = [&](const SeenRequest& r, std::size_t n) -> std::vector<std::string> {
      return {BuildFrameD(n == c.At ? c.Payload : bench.Answer(r))};
    };
    bench.Run();
    ASSERT_TRUE(bench.Panel->Done()) << c.What;
    EXPECT_EQ(bench.File(0).Outcome, PanelOutcome::ShortReply) << c.What;
    EXPECT_EQ(bench.File(0).Requests, static_cast<int>(c.At) + 1) << c.What;
    EXPECT_TRUE(bench.File(0).Received == file.substr(0, 224 * c.At)) << c.What;
    EXPECT_EQ(bench.File(1).Outcome, PanelOutcome::Complete) << c.What;
  }
}

// A size above what a panel can hold is not read; 16 MiB is.
TEST(FilePanel, RefusesSizesAboveSixteenMebibytes) {
  constexpr std::uint32_t kLimit = 16u * 1024u * 1024u;
  for (const std::uint32_t size : {kLimit + 1, 0xFFFFFFFFu, kLimit}) {
    PanelBench bench(Reading({"big.gcd"}));
    const std::string piece = FileBytes(224);
    bench.Script = [&](const SeenRequest& r, std::size_t) -> std::vector<std::string> {
      return {BuildFrameD(AnswerPayload(r.Offset, size, piece))};
    };
    bench.Run(60000, [&] { return bench.Seen.size() >= 3; });
    if (size > kLimit) {
      EXPECT_TRUE(bench.Panel->Done()) << size;
      EXPECT_EQ(bench.File(0).Outcome, PanelOutcome::TooLarge) << size;
      EXPECT_EQ(bench.File(0).Received, "") << size;
      EXPECT_EQ(bench.Seen.size(), 1u) << size;
    } else {
      EXPECT_EQ(ReadsOf(bench.Seen), (Reads{{0, 224}, {224, 224}, {448, 224}}));
      EXPECT_EQ(bench.File(0).Outcome, PanelOutcome::Pending);
    }
  }
}

// ---- time-outs ----

// A request left unanswered goes out again when the time-out has passed after it; the file
// is read all the same.
TEST(FilePanel, AsksAgainAfterATimeOut) {
  PanelBench bench(Reading({"fw.gcd"}));
  bench.Disk["fw.gcd"] = FileBytes(600);
  bench.Script = [&](const SeenRequest& r, std::size_t n) -> std::vector<std::string> {
    if (n == 2 || n == 3) return {};
    return {BuildFrameD(bench.Answer(r))};
  };
  bench.Run();
  ASSERT_TRUE(bench.Panel->Done());
  EXPECT_EQ(ReadsOf(bench.Seen), (Reads{{0, 224}, {224, 224}, {448, 152}, {448, 152}, {448, 152}}));
  EXPECT_EQ(bench.File(0).Outcome, PanelOutcome::Complete);
  EXPECT_TRUE(bench.File(0).Received == bench.Disk["fw.gcd"]);
  EXPECT_EQ(bench.File(0).Retries, 2);
  EXPECT_EQ(bench.File(0).Requests, 5);
  for (std::size_t i : {3u, 4u})
    EXPECT_EQ(bench.Seen[i].AtUs - bench.Seen[i - 1].AtUs, 1000000 + FrameUs(kRequestFrame)) << i;
}

// Once the server has answered, a request goes out at most Retries times more; then the file
// is given up as "no answer" and the panel goes on with the next.
TEST(FilePanel, GivesUpAfterItsRetries) {
  for (const std::uint32_t retries : {0u, 1u, 5u}) {
    sim::FilePanelSetup setup = Reading({"dead.gcd", "b.gcd"});
    setup.Retries = retries;
    PanelBench bench(setup);
    bench.Disk["dead.gcd"] = FileBytes(1000);
    bench.Disk["b.gcd"] = FileBytes(20);
    bench.Script = [&](const SeenRequest& r, std::size_t) -> std::vector<std::string> {
      if (r.Name == "dead.gcd" && r.Offset != 0) return {};
      return {BuildFrameD(bench.Answer(r))};
    };
    bench.Run();
    ASSERT_TRUE(bench.Panel->Done()) << retries;
    EXPECT_EQ(bench.File(0).Outcome, PanelOutcome::NoAnswer) << retries;
    EXPECT_EQ(bench.File(0).Requests, 2 + static_cast<int>(retries)) << retries;
    EXPECT_EQ(bench.File(0).Retries, static_cast<int>(retries)) << retries;
    EXPECT_TRUE(bench.File(0).Received == bench.Disk["dead.gcd"].substr(0, 224)) << retries;
    EXPECT_EQ(bench.File(1).Outcome, PanelOutcome::Complete) << retries;
  }
}

// Until the server has answered at all, the panel keeps asking for its first-answer wait
// (the updater opens its port a while after the panel starts); a server that turns up within
// it is read from; a server that never does leaves the first file without an answer once the
// wait is over, and every later one after its retries.
TEST(FilePanel, WaitsForTheServerToTurnUp) {
  const std::uint64_t cycle = FrameUs(kRequestFrame) + 1000000;
  {
    PanelBench bench(Reading({"fw.gcd"}));
    bench.Disk["fw.gcd"] = FileBytes(300);
    bench.Script = [&](const SeenRequest& r, std::size_t) -> std::vector<std::string> {
      if (bench.Clock.NowUs() < 12000000) return {};
      return {BuildFrameD(bench.Answer(r))};
    };
    bench.Run();
    ASSERT_TRUE(bench.Panel->Done());
    EXPECT_EQ(bench.File(0).Outcome, PanelOutcome::Complete);
    // Every request that arrived before the server turned up went out again.
    std::uint64_t early = 0;
    while (early * cycle + FrameUs(kRequestFrame) < 12000000) ++early;
    EXPECT_EQ(bench.File(0).Retries, static_cast<int>(early));
  }
  {
    PanelBench bench(Reading({"a.gcd", "b.gcd"}));
    bench.Script = [](const SeenRequest&, std::size_t) { return std::vector<std::string>{}; };
    bench.Run();
    ASSERT_TRUE(bench.Panel->Done());
    EXPECT_EQ(bench.File(0).Outcome, PanelOutcome::NoAnswer);
    EXPECT_EQ(bench.File(0).Retries, static_cast<int>((30000000 - 1) / cycle));
    EXPECT_FALSE(bench.File(0).Size.has_value());
    EXPECT_EQ(bench.File(1).Outcome, PanelOutcome::NoAnswer);
    EXPECT_EQ(bench.File(1).Retries, 5);
    EXPECT_EQ(bench.Panel->Frames(), 0);
  }
}

// ---- the setup and the summary ----

// A panel needs files, names of 1 to 32 bytes (any bytes: the server is to judge odd names)
// and a time-out.
TEST(FilePanel, MakeJudgesTheSetup) {
  struct Case {
    std::vector<std::string> Files;
    std::uint32_t TimeoutMs;
    bool Good;
  };
  const std::vector<Case> cases = {
      {{}, 1000, false},
      {{"a.gcd", ""}, 1000, false},
      {{std::string(33, 'x')}, 1000, false},
      {{"a.gcd"}, 0, false},
      {{std::string(32, 'x')}, 1, true},
      {{"../x.gcd", "a/b.gcd", "C:x.gcd", "a\\b.gcd", "/etc/passwd", std::string("a\0b", 3), "\xFF"}, 1000, true},
  };
  for (const Case& c : cases) {
    sim::FilePanelSetup setup = Reading(c.Files);
    setup.ReplyTimeoutMs = c.TimeoutMs;
    std::string error;
    const auto panel = sim::FilePanel::Make(setup, error);
    EXPECT_EQ(panel != nullptr, c.Good) << c.Files.size() << " " << c.TimeoutMs;
    EXPECT_EQ(error.empty(), c.Good) << error;
  }
}

// The summary lists per file the name, the size reported, the bytes received with their
// CRC-32, the outcome, requests and retries.
TEST(FilePanel, SummaryTellsEveryFile) {
  sim::FilePanelSetup setup = Reading({"a\"b\x01.gcd", "gone.gcd"});
  PanelBench bench(setup);
  bench.Disk["a\"b\x01.gcd"] = FileBytes(300);
  bench.Run();
  ASSERT_TRUE(bench.Panel->Done());
  std::uint32_t crc = kCrc32Start;
  for (char c : bench.Disk["a\"b\x01.gcd"]) Crc32Step(crc, static_cast<std::uint8_t>(c));
  std::string crcText;
  for (int shift = 24; shift >= 0; shift -= 8) crcText += HexByte(static_cast<std::uint8_t>(crc >> shift));
  const std::string summary = bench.Panel->SummaryJson();
  EXPECT_NE(summary.find("{\"name\": \"a\\\"b\\u0001.gcd\", \"size\": 300, \"received\": 300, \"crc32\": \"" + crcText +
                         "\", \"outcome\": \"complete\", \"requests\": 2, \"retries\": 0}"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("{\"name\": \"gone.gcd\", \"size\": 0, \"received\": 0, \"crc32\": \"FFFFFFFF\", \"outcome\": "
                         "\"not found\", \"requests\": 1, \"retries\": 0}"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("\"frames\": 3"), std::string::npos) << summary;
}

// ---- saving ----

// Only a plain file name is written into the save folder: one with a path separator of
// either kind, or "." or "..", could lead out of it.
TEST(FilePanelSave, PlainFileNames) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"x.gcd", true},        {"C:x.gcd", true},       {"..x", true},          {"...", true},
      {".hidden", true},      {"../x.gcd", false},     {"a/b.gcd", false},     {"a\\b.gcd", false},
      {"/etc/passwd", false}, {".", false},            {"..", false},          {"", false},
      {"x/", false},          {"..\\x.gcd", false},    {std::string("a\0b", 3), false},
  };
  for (const auto& [name, plain] : cases) EXPECT_EQ(sim::PlainFileName(name), plain) << name;
}

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Completely read files with plain names are written into the folder; the others, and a
// name that stands for a symbolic link or a FIFO in the folder, are not, and each file's
// note says what became of it. Nothing is written outside the folder.
TEST(FilePanelSave, WritesOnlyInsideTheFolder) {
  test::ScratchDir dir;
  const std::filesystem::path out = dir.Path() / "out";
  std::filesystem::create_directories(out / "sub");
  std::filesystem::create_symlink(dir.Path() / "target", out / "link.gcd");
  ASSERT_EQ(::mkfifo((out / "fifo.gcd").c_str(), 0644), 0);
  const std::vector<std::string> names = {"ok.gcd", "../up.gcd", "sub/in.gcd", "sub\\x.gcd", "gone.gcd", "link.gcd",
                                          "fifo.gcd", ".."};
  PanelBench bench(Reading(names));
  for (const std::string& name : names)
    if (name != "gone.gcd") bench.Disk[name] = FileBytes(40, static_cast<std::uint32_t>(name.size()));
  bench.Run();
  ASSERT_TRUE(bench.Panel->Done());
  EXPECT_FALSE(sim::SaveReceivedFiles(*bench.Panel, out));
  std::vector<std::string> notes;
  for (const sim::PanelFile& f : bench.Panel->Files()) notes.push_back(f.Saved);
  EXPECT_EQ(notes[0], "saved");
  EXPECT_EQ(notes[1], "not saved: not a plain file name");
  EXPECT_EQ(notes[2], "not saved: not a plain file name");
  EXPECT_EQ(notes[3], "not saved: not a plain file name");
  EXPECT_EQ(notes[4], "not saved: not read completely");
  EXPECT_EQ(notes[5], "not saved: not a regular file");
  EXPECT_EQ(notes[6], "not saved: not a regular file");
  EXPECT_EQ(notes[7], "not saved: not a plain file name");
  EXPECT_TRUE(Slurp(out / "ok.gcd") == bench.Disk["ok.gcd"]);
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "up.gcd"));
  EXPECT_FALSE(std::filesystem::exists(out / "sub" / "in.gcd"));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "target"));
  EXPECT_TRUE(std::filesystem::is_symlink(out / "link.gcd"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(out)) ++entries;
  EXPECT_EQ(entries, 4u);  // ok.gcd, sub, link.gcd, fifo.gcd
  EXPECT_NE(bench.Panel->SummaryJson().find("\"saved\": \"saved\""), std::string::npos);
}

}  // namespace
}  // namespace quillon
