/*
 * Runs the built quillon-frame command-line tool through popen and checks what it prints on
 * standard output and its exit status. Encode runs must print the same frames that the codec tests
 * expect, and decode runs print the delivered bytes as hex plus any reply code. Bad input must
 * exit with status 2 and leave standard output empty.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Outcome {
  int ExitCode = -1;
  std::string Out;
};

// Runs quillon-frame with the given arguments (already shell-safe) and collects stdout.
Outcome RunFrameTool(const std::string& arguments) {
  // QUILLON_BIN_DIR comes from the build. Standard error is thrown away so Out holds only standard
  // output.
  const std::string command = std::string(QUILLON_BIN_DIR) + "/quillon-frame " + arguments + " 2>/dev/null";
  Outcome outcome;
  FILE* pipe = popen(command.c_str(), "r");
  // If popen fails, ExitCode stays -1 and Out stays empty, so every check in the test fails.
  if (pipe == nullptr) return outcome;
  char buffer[256];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.Out.append(buffer, n);
  const int status = pclose(pipe);
  // Only a normal exit sets ExitCode. A tool ended by a signal keeps -1.
  if (status != -1 && WIFEXITED(status)) outcome.ExitCode = WEXITSTATUS(status);
  return outcome;
}

TEST(FrameToolTest, ReproducesWorkedFrames) {
  struct Case {
    const char* arguments;
    const char* out;
  };
  // The encode rows repeat rows A, B, D and G of the codec tests. The decode rows print what a
  // frame delivers.
  const Case cases[] = {
      {"encode --type 193 --address 0x0102 41", "FF FF 01 02 02 FF 41 6F B0\n"},
      {"encode --type 159 --address 5 '59'", "FF FF 05 03 81 59 E0\n"},
      {"encode --type 166 59", "00 02 FF 59 00 00 00 00 49 83 25 85\n"},
      {"encode --type 1 59", "00 00 00 01 59 3A B0 00 69\n"},
      {"decode --type 208 'FF FF 00 00 02 FF 41 6F 70'", "2B\n"},
      {"decode --type 24 '00 66 6C 30 30 31 34 31 41 32 58'", "41\n"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = RunFrameTool(c.arguments);
    EXPECT_EQ(outcome.ExitCode, 0) << c.arguments;
    EXPECT_EQ(outcome.Out, c.out) << c.arguments;
  }
}

TEST(FrameToolTest, DecodeReportsTheReplyCode) {
  // E reply 7E 01: the code line follows the delivered byte.
  const Outcome outcome = RunFrameTool("decode --type 208 \"$(" + std::string(QUILLON_BIN_DIR) +
                                       "/quillon-frame encode --type 208 7E01)\"");
  EXPECT_EQ(outcome.ExitCode, 0);
  EXPECT_EQ(outcome.Out, "01\ncode 7E\n");
}

TEST(FrameToolTest, NothingDeliveredPrintsAnEmptyLine) {
  // This is row E's frame with its last byte changed from 70 to 71. Nothing is delivered, yet the
  // tool still exits 0.
  const Outcome outcome = RunFrameTool("decode --type 208 'FF FF 00 00 02 FF 41 6F 71'");
  EXPECT_EQ(outcome.ExitCode, 0);
  EXPECT_EQ(outcome.Out, "\n");
}

// Bad input ends with 2 and prints nothing on standard output, as the usage text says.
TEST(FrameToolTest, BadInputExitsWithTwo) {
  // The bad inputs are: no arguments, no type, a type above 16 bits, an odd number of hex digits,
  // non-hex text, a mode given to decode, mode 3, an unknown verb, an address above 16 bits, and
  // no command bytes.
  for (const char* arguments : {"", "encode 41", "encode --type 70000 41", "encode --type 1 4", "encode --type 1 zz",
                                "decode --type 1 --mode 1 41", "encode --type 1 --mode 3 41", "frob --type 1 41",
                                "encode --type 1 --address 0x10000 41", "encode --type 1"}) {
    const Outcome outcome = RunFrameTool(arguments);
    EXPECT_EQ(outcome.ExitCode, 2) << arguments;
    EXPECT_EQ(outcome.Out, "") << arguments;
  }
}

}  // namespace
