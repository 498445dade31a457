// Feeds arbitrary bytes to the container scan, the loader and the set enumeration.
//
// The input's first byte chooses the form:
//   even: the rest is the appended data of an executable, taken as it is;
//   odd:  the rest is a list of plain payloads [kind byte][3-byte little-endian length][bytes],
//         enciphered into well-formed containers, so that the description, registration and
//         family-set logic behind a valid check word is reached too. A final byte, when
//         present, selects one byte of the appended data to flip.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/context.h"
#include "firmware/appended_resources.h"
#include "firmware/container.h"
#include "firmware/firmware_set.h"
#include "firmware/loader.h"
#include "tools/pack/bundle.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// An executable of zeros up to the appended-data offset, then the fuzzed bytes.
class FuzzFile final : public quillon::RandomAccessFile {
 public:
  explicit FuzzFile(const std::vector<std::uint8_t>& tail) : tail_(tail) {}
  std::int64_t Size() const override {
    return quillon::kAppendedDataOffset + static_cast<std::int64_t>(tail_.size());
  }
  std::size_t ReadAt(std::int64_t offset, std::uint8_t* dst, std::size_t count) override {
    std::size_t done = 0;
    while (done < count) {
      const std::int64_t at = offset + static_cast<std::int64_t>(done);
      if (at < 0 || at >= Size()) break;
      if (at < quillon::kAppendedDataOffset) {
        dst[done++] = 0;
        continue;
      }
      const auto i = static_cast<std::size_t>(at - quillon::kAppendedDataOffset);
      const std::size_t n = std::min(count - done, tail_.size() - i);
      std::memcpy(dst + done, tail_.data() + i, n);
      done += n;
    }
    return done;
  }

 private:
  const std::vector<std::uint8_t>& tail_;
};

class FuzzFiles final : public quillon::ProgramFiles {
 public:
  explicit FuzzFiles(const std::vector<std::uint8_t>& tail) : tail_(tail) {}
  std::string ExecutablePath() const override { return "/fuzz/quillon"; }
  std::unique_ptr<quillon::RandomAccessFile> OpenExecutable() override {
    return std::make_unique<FuzzFile>(tail_);
  }
  std::optional<std::vector<std::uint8_t>> ReadResource(std::string_view name) override {
    FuzzFile file(tail_);
    return quillon::ReadAppendedResource(file, name);
  }

 private:
  const std::vector<std::uint8_t>& tail_;
};

// Picks the first entry of every chooser and answers Yes.
class FirstChoice final : public quillon::Operator {
 public:
  quillon::BoxReply ShowMessage(quillon::BoxKind, quillon::BoxButtons, const std::string&) override {
    return quillon::BoxReply::Yes;
  }
  quillon::ChoiceResult Choose(const quillon::ChoiceDialog& dialog) override {
    if (dialog.Entries.empty()) return {};
    return {true, dialog.Entries.front().Value};
  }
};

class NoView final : public quillon::FirmwareView {
 public:
  void ShowVersionLabel(const std::string& text) override {
    if (text.size() > 255) __builtin_trap();
  }
  void ShowInfoImage() override {}
};

std::vector<std::uint8_t> Structured(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out;
  std::size_t at = 0;
  while (at + 4 <= size) {
    const int kind = data[at] % 3;
    std::size_t length = std::size_t{data[at + 1]} | (std::size_t{data[at + 2]} << 8) | (std::size_t{data[at + 3]} << 16);
    at += 4;
    length = std::min(length, size - at);
    quillon::pack::ContainerInput input{kind, Bytes(data + at, data + at + length)};
    at += length;
    try {
      const Bytes container = quillon::pack::MakeContainer(input);
      out.insert(out.end(), container.begin(), container.end());
    } catch (const quillon::pack::PackError&) {
      // Lengths outside the size table are not containers the packer makes; skip them.
    }
  }
  if (at < size && !out.empty()) out[data[at] % out.size()] ^= 0x5A;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::vector<std::uint8_t> tail =
      (data[0] & 1) ? Structured(data + 1, size - 1) : std::vector<std::uint8_t>(data + 1, data + size);
  FuzzFiles files(tail);
  FirstChoice dialogs;
  NoView view;
  quillon::Context ctx;
  ctx.Dialogs = &dialogs;
  ctx.View = &view;
  ctx.Files = &files;
  ctx.Arguments = {(data[0] & 2) ? "overwrite" : "7"};
  quillon::ReadFiles(ctx);
  if (!ctx.TerminateRequested) {
    ctx.ContainerIndex = 1;
    quillon::OpenFile(ctx);
    quillon::OpenFile(ctx, "MODUP2", 32772);
  }
  if (ctx.FirmwareStore.SlotCount > 28 || ctx.FirmwareList.Count > 28) __builtin_trap();
  if (ctx.FirmwareImage.Summary.size() > 255) __builtin_trap();
  return 0;
}
