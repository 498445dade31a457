/*
 * Tests for the command-line readers, the USB serial option and the keep-alive timer, all run on a
 * bare Context with no device or link. The table tests list every input next to the result it must
 * give, so a changed rule shows up as one failing case named in the message. The keep-alive tests
 * swap the real link for RecordingLink. RecordingLink logs each command and restarts the counter
 * the way a real command would, so the test can read off the ticks on which "Y" went out.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include "protocol/keep_alive.h"

namespace quillon {
namespace {

// The accepted form is optional leading spaces, an optional sign, then decimal digits or hex after
// "$", "x" or "X", and the value must fit in int32. For example, "$10" gives 16 and "-$10" gives
// -16. "$FFFFFFFF" is rejected because it is above 2147483647, while "$7FFFFFFF" is accepted.
// Trailing spaces, "0x", exponents and trailing letters all give nullopt.
TEST(ReadInteger, ReadsTheComNumberLikeTheCommandLine) {
  const struct {
    std::string text;
    std::optional<std::int32_t> value;
  } cases[] = {
      {"5", 5},           {"  5", 5},           {"+5", 5},
      {"-5", -5},         {"$10", 16},          {"x1F", 31},
      {"X1f", 31},        {"-$10", -16},        {"0", 0},
      {"257", 257},       {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},               {"2147483648", std::nullopt},
      {"99999999999999999999", std::nullopt},   {"$FFFFFFFF", std::nullopt},
      {"$7FFFFFFF", 2147483647},                {"COM5", std::nullopt},
      {"5 ", std::nullopt},                     {"", std::nullopt},
      {" ", std::nullopt},                      {"$", std::nullopt},
      {"-", std::nullopt},                      {"5x", std::nullopt},
      {"1e3", std::nullopt},                    {"\xc3\xa9", std::nullopt},
      {"0x10", std::nullopt},                   {"$g", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadInteger(c.text), c.value) << "'" << c.text << "'";
}

// The COM number counts as given only when it reads as an integer in range, so "0", "257" and
// "COM5" are not given. Any second word makes the run unattended. The AUTO keywords choose
// FullAuto and UseDefaults, and FILESERVER sets ServeFilesOnly.
TEST(CommandLine, ComNumberAndKeyword) {
  const struct {
    std::vector<std::string> args;
    bool given;
    bool unattended, fullAuto, useDefaults;
    bool serveFiles = false;
  } cases[] = {
      {{}, false, false, false, false},
      {{"5"}, true, false, false, false},
      {{"5", "fullautodefault"}, true, true, true, true},
      {{"5", "AUTO", "ignored"}, true, true, false, false},
      {{"5", "AutoDefault"}, true, true, false, true},
      {{"5", "FULLAUTO"}, true, true, true, false},
      {{"5", "something"}, true, true, false, false},
      {{"0", "FULLAUTO"}, false, false, false, false},
      {{"257"}, false, false, false, false},
      {{"COM5", "AUTO"}, false, false, false, false},
      {{"$10"}, true, false, false, false},
      {{"overwrite"}, false, false, false, false},
      {{"5", "FILESERVER"}, true, true, false, false, true},
      {{"5", "FileServer"}, true, true, false, false, true},
      {{"0", "FILESERVER"}, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    Context ctx;
    ctx.Arguments = c.args;
    // Every flag starts out true, so a case only passes if the readers clear the flags they do not
    // set.
    ctx.Unattended = ctx.FullAuto = ctx.UseDefaults = ctx.ServeFilesOnly = true;
    ReadAutoPort(ctx);
    ReadAutomationKeyword(ctx);
    const std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(ctx.AutoPortGiven, c.given) << what;
    EXPECT_EQ(ctx.Unattended, c.unattended) << what;
    EXPECT_EQ(ctx.FullAuto, c.fullAuto) << what;
    EXPECT_EQ(ctx.UseDefaults, c.useDefaults) << what;
    EXPECT_EQ(ctx.ServeFilesOnly, c.serveFiles) << what;
    // CheckCommandLine should report an unattended line only for a valid port plus a recognised
    // second word; "something" still sets Unattended in the Context but is not a recognised
    // keyword.
    EXPECT_EQ(CheckCommandLine(c.args).Kind == CommandLineKind::Unattended, c.given && c.args.size() > 1 &&
                                                                                c.args[1] != "something")
        << what;
  }
  Context hex;
  hex.Arguments = {"$10"};
  ReadAutoPort(hex);
  EXPECT_EQ(hex.AutoPortNumber, 16);
}

// The option may stand anywhere, either as two words or in "=" form, and the rest keep their
// order. A missing or empty value, or a second copy of the option, is a problem; with two copies
// the first value wins and both are removed. "--usb-serialx" is not the option.
TEST(CommandLine, UsbSerialOptionIsTakenOutAnywhere) {
  using Args = std::vector<std::string>;
  const struct {
    Args args;
    Args rest;
    std::optional<std::string> serial;
    bool problem;
  } cases[] = {
      {{"1", "FULLAUTO"}, {"1", "FULLAUTO"}, std::nullopt, false},
      {{"1", "FULLAUTO", "--usb-serial", "0042A7"}, {"1", "FULLAUTO"}, "0042A7", false},
      {{"--usb-serial", "AB 12", "1", "AUTO"}, {"1", "AUTO"}, "AB 12", false},
      {{"1", "--usb-serial=77", "FULLAUTO"}, {"1", "FULLAUTO"}, "77", false},
      {{"1", "FULLAUTO", "--usb-serial"}, {"1", "FULLAUTO"}, std::nullopt, true},
      {{"1", "--usb-serial="}, {"1"}, std::nullopt, true},
      {{"--usb-serial", "1", "--usb-serial", "2"}, {}, "1", true},
      {{"--usb-serialx", "1"}, {"--usb-serialx", "1"}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    Args args = c.args;
    const UsbSerialOption option = TakeUsbSerialOption(args);
    EXPECT_EQ(args, c.rest);
    EXPECT_EQ(option.Serial, c.serial);
    EXPECT_EQ(!option.Problem.empty(), c.problem) << option.Problem;
  }
  // What remains is an ordinary command line.
  Args jig{"3", "--usb-serial", "0042A7", "FULLAUTO"};
  TakeUsbSerialOption(jig);
  EXPECT_EQ(CheckCommandLine(jig).Kind, CommandLineKind::Unattended);
}

// Fake keep-alive link: Drained adds up the drain milliseconds across all sends.
class RecordingLink final : public KeepAliveLink {
 public:
  std::vector<std::string> Sent;
  unsigned Drained = 0;
  Context* Ctx = nullptr;
  void Send(std::string_view command) override {
    Sent.emplace_back(command);
    Ctx->KeepAliveCounter = 1;  // every command restarts the count
  }
  void DrainReplies(unsigned milliseconds) override { Drained += milliseconds; }
};

// Ticks at which "Y" went out, over n ticks after the run armed the keep-alive.
std::vector<int> KeepAliveSends(std::uint16_t deviceType, int ticks) {
  Context ctx;
  ctx.FirmwareImage.DeviceType = deviceType;
  RecordingLink link;
  link.Ctx = &ctx;
  ctx.KeepAliveCounter = 1;
  ctx.Countdown = 5000;
  std::vector<int> at;
  for (int t = 1; t <= ticks; ++t) {
    const std::size_t before = link.Sent.size();
    KeepAliveTick(ctx, link);
    if (link.Sent.size() != before) {
      at.push_back(t);
      EXPECT_EQ(ctx.Countdown, 0u);
      EXPECT_EQ(link.Sent.back(), "Y");
    }
  }
  EXPECT_EQ(link.Drained, 80u * at.size());
  return at;
}

// Device type 157 sends on ticks 45, 90, 135 and 180, that is, once every 45 ticks.
TEST(KeepAlive, SendsYEveryFourAndAHalfSeconds) {
  EXPECT_EQ(KeepAliveSends(157, 200), (std::vector<int>{45, 90, 135, 180}));
}

// Device type 167 waits until tick 600 for its first send, then sends every 50 ticks.
TEST(KeepAlive, PanelsOfTheSecondGenerationWaitAMinuteFirst) {
  EXPECT_EQ(KeepAliveSends(167, 720), (std::vector<int>{600, 650, 700}));
}

// A Context left at its default counter of 0 never sends anything, and the counter stays at 0.
TEST(KeepAlive, DisarmedCounterSendsNothing) {
  Context ctx;
  RecordingLink link;
  link.Ctx = &ctx;
  for (int t = 0; t < 100; ++t) KeepAliveTick(ctx, link);
  EXPECT_TRUE(link.Sent.empty());
  EXPECT_EQ(ctx.KeepAliveCounter, 0);
}

}  // namespace
}  // namespace quillon
