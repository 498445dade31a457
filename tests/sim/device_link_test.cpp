// The device's frame readers against frames the updater builds, and the updater's receive side
// against the frames the device builds.
#include <gtest/gtest.h>

#include "core/context.h"
#include "protocol/frame_codec.h"
#include "protocol/memory_link.h"
#include "sim/device_link.h"
#include "support/test_support.h"

namespace quillon {
namespace {

using sim::Descrambler;
using sim::FrameEvent;
using sim::StuffedFrameReader;

// Feeds bytes to a reader; returns the events other than None, and the last payload.
struct Fed {
  // One entry for each event other than None, in the order the reader reported them, so a test can
  // check that a bad frame was noticed before the good one that follows it.
  std::vector<FrameEvent> Events;
  // The payload of every Frame event, in order, so a count above one shows that one input produced
  // two frames.
  std::vector<std::string> Payloads;
};

// The reader and descrambler are passed by reference and not reset here, so one reader can take
// several frames in a row with its state and the key carried over between them.
Fed FeedStuffed(StuffedFrameReader& reader, Descrambler& d, std::string_view bytes) {
  Fed fed;
  for (char c : bytes) {
    const FrameEvent e = reader.Feed(static_cast<std::uint8_t>(c), d);
    if (e == FrameEvent::None) continue;
    fed.Events.push_back(e);
    // The payload is read right after the Frame event, before the next byte is fed and can start a
    // new frame.
    if (e == FrameEvent::Frame) fed.Payloads.push_back(reader.Payload());
  }
  return fed;
}

// The bytes the updater puts on the line for one stuffed command.
std::string HostFrame(Context& ctx, std::string_view cmd, std::uint8_t mode = 0) {
  // The link only records what is sent to it, so the bytes returned are exactly what the updater
  // would put on the wire.
  MemoryLink link;
  // These two settings are written into the caller's context on every call, so any values the
  // harness set there are replaced.
  ctx.FirmwareImage.DeviceType = 81;
  ctx.LinkChoice = 1;
  SendStuffedFrame(ctx, link, cmd, mode);
  return link.Written();
}

// The same reader, and in the scrambled run the same descrambler, take all six commands in
// sequence, so a frame that leaves either one out of step makes the later commands fail.
TEST(StuffedFrameReader, ReadsTheUpdatersFramesPlainAndScrambledAndStaysInStep) {
  // The commands cover one byte, runs of zero bytes that need stuffing, 200 zeros, 255 bytes, an
  // empty command and five mixed bytes.
  const std::string commands[] = {"Y", std::string("\x00\x00\x00\x55", 4), std::string(200, '\0'),
                                  std::string(255, 'x'), "", std::string("\xC4\x01\x02\x03\x04", 5)};
  for (const bool scrambled : {false, true}) {
    test::Harness h;
    h.Ctx.ScramblerOn = scrambled;
    h.Ctx.ScrambleSeed = 0x1234ABCDu;
    Descrambler d;
    // The device side starts from the same key as the updater's seed. A plain run leaves the
    // descrambler at its default.
    if (scrambled) d.SetKey(0x1234ABCDu);
    StuffedFrameReader reader;
    for (const std::string& cmd : commands) {
      const Fed fed = FeedStuffed(reader, d, HostFrame(h.Ctx, cmd));
      // The stream values go into the failure message so it shows which run and which command
      // length failed.
      ASSERT_EQ(fed.Payloads.size(), 1u) << scrambled << " " << cmd.size();
      EXPECT_EQ(fed.Payloads[0], cmd);
      // Both keys moved on by the same bytes.
      if (scrambled) {
        // The updater moves its seed forward as it scrambles, so after each frame the two values
        // must be equal again.
        EXPECT_EQ(d.Key(), h.Ctx.ScrambleSeed);
      }
    }
  }
}

// Each broken frame is followed by a good "Y" frame in the same byte stream, so the reader must
// recover by itself without being reset.
TEST(StuffedFrameReader, DropsFramesThatFailTheirCheckAndReadsTheNext) {
  test::Harness h;
  std::string bad = HostFrame(h.Ctx, "YW");
  // Flipping the lowest bit leaves the framing intact, so only the check can catch the change.
  bad[5] = static_cast<char>(bad[5] ^ 0x01);  // a message byte
  std::string cut = HostFrame(h.Ctx, "Y");
  cut.insert(5, std::string("\x00\x12", 2));  // a 00 that is neither stuffing nor the end
  const std::string good = HostFrame(h.Ctx, "Y");
  struct Case {
    std::string Bytes;
    FrameEvent Expected;
  } cases[] = {{bad, FrameEvent::BadCheck}, {cut, FrameEvent::Broken}};
  for (const Case& c : cases) {
    Descrambler d;
    StuffedFrameReader reader;
    // The bad bytes and the good frame go in as one stream to one reader.
    const Fed fed = FeedStuffed(reader, d, c.Bytes + good);
    ASSERT_FALSE(fed.Events.empty());
    // Only the first event is checked, because the bytes after a broken frame may raise more
    // events before the good frame is found.
    EXPECT_EQ(fed.Events.front(), c.Expected);
    ASSERT_EQ(fed.Payloads.size(), 1u);
    EXPECT_EQ(fed.Payloads[0], "Y");
  }
}

// Mode 1 makes the updater wrap the command, so the device sees an E1 byte followed by a complete
// stuffed frame as its payload.
TEST(StuffedFrameReader, ARoutedCommandCarriesAWholeFrameBehindE1) {
  test::Harness h;
  Descrambler d;
  StuffedFrameReader reader;
  const Fed fed = FeedStuffed(reader, d, HostFrame(h.Ctx, "#\x01\x02", 1));
  ASSERT_EQ(fed.Payloads.size(), 1u);
  ASSERT_EQ(static_cast<std::uint8_t>(fed.Payloads[0][0]), 0xE1);
  std::string inner;
  // Decoding from just past the E1 gives back the original command, which shows the inner frame is
  // whole.
  ASSERT_TRUE(sim::DecodeStuffedFrame(std::string_view(fed.Payloads[0]).substr(1), inner));
  EXPECT_EQ(inner, "#\x01\x02");
  // Skipping one more byte cuts off the inner frame's first byte, and decoding then fails, so the
  // inner frame cannot be read from any other offset.
  EXPECT_FALSE(sim::DecodeStuffedFrame(std::string_view(fed.Payloads[0]).substr(2), inner));
}

// One FF reader takes all three messages in a row, and then the bad frame as well.
TEST(FfFrames, BothSidesReadEachOther) {
  // The device reads the updater's frames, noise in front included.
  sim::FfFrameReader reader;
  // The messages include one byte above 0x7F and 200 bytes of 0xFF, the same value as the noise in
  // front of each frame.
  for (const std::string& msg : {std::string("Y"), std::string("\x95", 1), std::string(200, '\xFF')}) {
    // The two bytes in front are noise that the reader has to skip before the frame begins.
    const std::string bytes = "\x13\xFF" + BuildFrameE(msg);
    std::vector<std::string> got;
    for (char c : bytes)
      if (reader.Feed(static_cast<std::uint8_t>(c)) == FrameEvent::Frame) got.push_back(reader.Payload());
    ASSERT_EQ(got.size(), 1u) << msg.size();
    EXPECT_EQ(got[0], msg);
  }
  // This frame goes to the same reader after the three good ones, so it also shows that the reader
  // is ready for a new frame after each one it delivers.
  std::string bad = BuildFrameE("YY");
  bad[6] = 'Z';
  FrameEvent last = FrameEvent::None;
  // Only the event for the last byte is kept, because the check is decided once the whole frame is
  // in.
  for (char c : bad) last = reader.Feed(static_cast<std::uint8_t>(c));
  EXPECT_EQ(last, FrameEvent::BadCheck);

  // The updater reads the device's frames: one byte means "+", a longer reply loses its code.
  struct Case {
    std::string Reply;
    std::string Delivered;
  } cases[] = {{"+", "+"}, {"Y-", "-"}, {"WABC", "ABC"}};
  for (const Case& c : cases) {
    test::Harness h;
    // Each case gets a fresh harness with this device type and link choice, so its receive queue
    // starts empty.
    h.Ctx.FirmwareImage.DeviceType = 210;
    h.Ctx.LinkChoice = 1;
    for (char b : sim::FfFrame(c.Reply)) FeedReplyByte(h.Ctx, static_cast<std::uint8_t>(b));
    std::string out;
    std::uint8_t b = 0;
    while (TakeReplyByte(h.Ctx, b)) out.push_back(static_cast<char>(b));
    EXPECT_EQ(out, c.Delivered) << c.Reply;
  }
}

TEST(VgFrames, TheDeviceReadsTheUpdatersFramesAndLeavesOtherBytesOutside) {
  // The worked frame: type 95, the single byte 41.
  EXPECT_EQ(sim::VgFrame("A", 0x03), std::string("\x56\x47\x00\x04\x03\x41\xFF\x71", 8));
  // Each case lists the bytes fed, the events other than None, the bytes the reader handed back as
  // not part of any frame, and the payload of the last good frame.
  struct Case {
    const char* What;
    std::string Bytes;
    std::vector<FrameEvent> Events;  // other than None
    std::string Outside;
    std::string Payload;             // of the last good frame
  };
  std::string badCheck = BuildFrameH("Y", 94);
  // Flipping the lowest bit of the last byte breaks only the check.
  badCheck.back() = static_cast<char>(badCheck.back() ^ 0x01);
  // This text is fed in front of a frame and must come back unchanged in the outside bytes, with
  // no events of its own.
  const std::string wake("\x7EQn-94\x81\x7E");
  const Case cases[] = {
      {"94", BuildFrameH("Y", 94), {FrameEvent::Frame}, "", "Y"},
      {"95, long", BuildFrameH(std::string(250, '\x00'), 95), {FrameEvent::Frame}, "", std::string(250, '\x00')},
      {"unframed wake request, then a frame", wake + BuildFrameH("\xFF", 94), {FrameEvent::Frame}, wake, "\xFF"},
      {"a lone V", "xVy" + BuildFrameH("Q", 94), {FrameEvent::Frame}, "xVy", "Q"},
      {"bad check", badCheck, {FrameEvent::BadCheck}, "", ""},
      {"mark of 95", BuildFrameH("Y", 95), {FrameEvent::BadCheck}, "", ""},
      {"length below the mark and check", std::string("VG\x00\x02", 4) + BuildFrameH("Z", 94),
       {FrameEvent::Broken, FrameEvent::Frame}, "", "Z"},
      {"length above any frame", std::string("VG\x01\x03", 4), {FrameEvent::Broken}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    sim::VgFrameReader reader(0x01);
    // Cases whose label begins with "95" get a reader built with 0x03. "mark of 95" begins with
    // "mark", so it keeps the 0x01 reader and its type-95 frame ends in BadCheck.
    if (std::string(c.What).rfind("95", 0) == 0) reader = sim::VgFrameReader(0x03);
    std::vector<FrameEvent> events;
    std::string outside;
    std::string payload;
    for (const char b : c.Bytes) {
      // Bytes that are not part of a frame are appended to outside. A lone 'V' with no 'G' after
      // it is handed back this way.
      const FrameEvent e = reader.Feed(static_cast<std::uint8_t>(b), outside);
      if (e != FrameEvent::None) events.push_back(e);
      if (e == FrameEvent::Frame) payload = reader.Payload();
    }
    EXPECT_EQ(events, c.Events);
    EXPECT_EQ(outside, c.Outside);
    EXPECT_EQ(payload, c.Payload);
    // Every case, bad ones included, must leave the reader between frames, with no half-read frame
    // held over.
    EXPECT_FALSE(reader.Pending());
  }
}

}  // namespace
}  // namespace quillon
