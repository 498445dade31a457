// Feeds arbitrary line bytes to the expander file server over a small folder: the bytes go
// through the panel link's receive side, and every request it delivers is answered. Traps
// when a reply is not a well-formed answer: a header other than FD + the offset asked for +
// the file's size, more than 224 data bytes, data that is not the file's bytes at that
// offset, or data for a file outside the folder. Input: the first byte chooses whether the
// bytes are framed requests (even) or collected bytes handed to the server directly (odd).
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "core/context.h"
#include "families/file_server/file_server.h"
#include "link/posix_folder.h"
#include "protocol/frame_codec.h"

namespace {

using namespace quillon;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

struct Bench {
  std::filesystem::path Root;
  std::map<std::string, std::string> Files;  // what the folder serves, by name
  std::unique_ptr<Context> Ctx = std::make_unique<Context>();
  PosixFolder Folder;

  Bench() {
    char pattern[] = "/tmp/quillon-fuzz-files-XXXXXX";
    Require(::mkdtemp(pattern) != nullptr);
    Root = pattern;
    std::filesystem::create_directory(Root / "served");
    const auto put = [this](const std::string& name, std::size_t size, std::uint8_t seed) {
      std::string bytes(size, '\0');
      for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7);
      std::ofstream(Root / "served" / name, std::ios::binary) << bytes;
      Files[name] = bytes;
    };
    put("a.gcd", 100, 1);
    put("b.gcd", 400, 2);
    put("c.gcd", 5000, 3);
    put("a", 1, 4);
    std::ofstream(Root / "outside.gcd", std::ios::binary) << std::string(300, 'X');
    std::filesystem::create_symlink("../outside.gcd", Root / "served" / "x.gcd");
    Require(Folder.Open((Root / "served").string()));
    Ctx->FirmwareImage.DeviceType = 166;
    Ctx->Options.Meridan2Expanders = true;
  }
  ~Bench() {
    std::error_code ignored;
    std::filesystem::remove_all(Root, ignored);
  }
};

std::uint32_t High32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return v;
}

void CheckReply(const Bench& bench, std::string_view asked, const std::string& reply) {
  const std::optional<FileRequest> request = ParseFileRequest(asked);
  Require(request.has_value());
  Require(reply.size() >= 9 && reply.size() <= 9 + kMostBytesPerReply);
  Require(static_cast<std::uint8_t>(reply[0]) == 0xFD);
  const std::uint32_t size = High32(reply, 5);
  const auto file = bench.Files.find(request->Name);
  if (file == bench.Files.end()) {
    // Nothing but the folder's own files has a size or data.
    Require(size == 0 && reply.size() == 9);
    return;
  }
  if (reply.size() == 9 && size == 0 && High32(reply, 1) == 0) return;  // no free slot
  Require(High32(reply, 1) == request->Offset);
  Require(size == file->second.size());
  const std::size_t data = reply.size() - 9;
  if (data == 0) return;
  Require(data == request->Length);
  Require(std::uint64_t{request->Offset} + data <= size);
  Require(reply.compare(9, data, file->second, request->Offset, data) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Bench bench;
  if (size == 0) return 0;
  Context& ctx = *bench.Ctx;
  ClearReceiveState(ctx);
  FileServer server(ctx, bench.Folder);
  server.Start();
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) != 0) {
    // Collected bytes straight to the server, in pieces of up to 255 as the link gives them.
    for (std::size_t at = 0; at < input.size(); at += 255) {
      const std::string_view piece = input.substr(at, 255);
      if (const auto reply = server.Answer(piece)) CheckReply(bench, piece, *reply);
    }
    return 0;
  }
  std::string collected;
  for (const char c : input) {
    FeedReplyByte(ctx, static_cast<std::uint8_t>(c));
    std::uint8_t b = 0;
    while (collected.size() < 255 && TakeReplyByte(ctx, b)) collected.push_back(static_cast<char>(b));
    if (collected.empty()) continue;
    if (const auto reply = server.Answer(collected)) CheckReply(bench, collected, *reply);
    collected.clear();
  }
  return 0;
}
