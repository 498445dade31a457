#include "families/file_server/file_server.h"

#include <algorithm>
#include <new>
#include <span>

#include "core/stage_helpers.h"
#include "core/status_board.h"
#include "firmware/description.h"
#include "link/event_pump.h"
#include "link/serial_link.h"
#include "protocol/frame_codec.h"
#include "protocol/isp.h"

namespace quillon {
namespace {

// Status texts of a file.
constexpr std::string_view kNoSpace = "no space in buffer";
constexpr std::string_view kNotFound = "not found";
// Where the description block of an expander file lies, and the smallest file that has one.
constexpr std::size_t kDescriptionOffset = 64;
constexpr std::uint32_t kSmallestDescribedFile = 384;
// The file name column before the version text.
constexpr std::size_t kNameColumn = 35;
constexpr std::uint8_t kRequestMark = 0xFD;

std::uint32_t High32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return v;
}

void AppendHigh32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFFu));
}

// The panel's name as the board and the log show it: control bytes as "?".
std::string ShownName(std::string_view name) {
  std::string shown(name);
  for (char& c : shown)
    if (static_cast<std::uint8_t>(c) < 0x20 || c == '\x7F') c = '?';
  return shown;
}

// Takes the bytes the de-framer has delivered, feeding it whatever the port holds meanwhile,
// until nothing is waiting or max bytes are collected.
void CollectDelivered(Context& ctx, std::string& out, std::size_t max) {
  while (out.size() < max) {
    std::uint8_t b = 0;
    if (TakeReplyByte(ctx, b)) {
      out.push_back(static_cast<char>(b));
      continue;
    }
    std::uint8_t received = 0;
    if (!ctx.Serial->RSread(received)) break;
    FeedReplyByte(ctx, received);
  }
}

// Whole milliseconds bytes take on the open line (start bit, 8 data bits, stop bit).
std::uint32_t LineTimeMs(const Context& ctx, std::size_t bytes) {
  const std::int32_t bps = ctx.Serial->OpenBaud();
  if (bps <= 0 || bytes == 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{bytes} * 10000u / static_cast<std::uint64_t>(bps), kIdleSliceMs));
}

}  // namespace

std::optional<FileRequest> ParseFileRequest(std::string_view bytes) {
  if (bytes.size() != kFileRequestSize || static_cast<std::uint8_t>(bytes[0]) != kRequestMark) return std::nullopt;
  FileRequest request;
  request.Offset = High32(bytes, 1);
  request.Length = High32(bytes, 5);
  for (const char c : bytes.substr(9, kFileNameField))
    if (c != '\0') request.Name.push_back(c);
  return request;
}

bool PlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of("/\\") != std::string_view::npos) return false;
  const bool letter = name.size() >= 2 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  return !(letter && name[1] == ':');
}

int SizeDigits(std::uint64_t largest) {
  int digits = 3;
  for (std::uint64_t bound = 1000; digits < 8 && largest >= bound; bound *= 10) ++digits;
  return digits;
}

WindowBox WidenedWindowBox(WindowBox box, int screenWidth, int workAreaHeight) {
  box.Width += kFileServerWidening;
  box.Left -= kFileServerWidening / 2;
  if (box.Left + box.Width > screenWidth) box.Left = screenWidth - box.Width;
  if (box.Left < 0) box.Left = 0;
  if (box.Top + box.Height > workAreaHeight) box.Top = workAreaHeight - box.Height;
  if (box.Top < 0) box.Top = 0;
  return box;
}

void FileServer::Start() {
  // A new run of the server reads every file afresh.
  for (ServedFile& slot : ctx_.FileServerCache.Slots) slot = ServedFile{};
  outOfMemory_ = false;
  if (ctx_.Board != nullptr) {
    ctx_.Board->Clear();
    ctx_.Board->AddLine(kFileServerTitle);
  }
  digits_ = SizeDigits(folder_.LargestFile(".gcd"));
  ctx_.ExpectFfEcho = false;
  lastName_.clear();
}

ServedFile* FileServer::FindOrLoad(const std::string& name, bool isNew) {
  auto& slots = ctx_.FileServerCache.Slots;
  for (ServedFile& slot : slots) {
    if (slot.Name.empty() || slot.Name != name) continue;
    if (isNew) slot.Served = 0;
    return &slot;
  }
  const auto free = std::find_if(slots.begin(), slots.end(), [](const ServedFile& s) { return s.Name.empty(); });
  if (free == slots.end()) return nullptr;
  ServedFile& slot = *free;
  slot = ServedFile{};
  slot.Name = name;
  // Names that lead out of the folder are answered as files that cannot be opened; the
  // folder refuses them as well.
  ServedFolder::ReadResult read = ServedFolder::ReadResult::Unreadable;
  if (PlainFileName(name)) {
    try {
      read = folder_.ReadFile(name, kFileServerFileLimit, slot.Data);
    } catch (const std::bad_alloc&) {
      slot = ServedFile{};
      outOfMemory_ = true;
      return nullptr;
    }
  }
  switch (read) {
    case ServedFolder::ReadResult::Read:
      slot.Size = static_cast<std::uint32_t>(slot.Data.size());
      break;
    case ServedFolder::ReadResult::TooLarge:
      slot.Status = ServedFileStatus::TooLarge;
      slot.Data.clear();
      break;
    case ServedFolder::ReadResult::Unreadable:
      slot.Status = ServedFileStatus::NotFound;
      slot.Data.clear();
      break;
  }
  // A new name shows its status with its line anyway.
  if (!isNew && slot.Status != ServedFileStatus::Loaded) ShowSlotStatus(slot);
  return &slot;
}

void FileServer::ShowDescription(const ServedFile& slot, std::string_view shownName) {
  FirmwareImageRecord image;
  ParseDescription(image, DescriptionBlock(slot.Data.data() + kDescriptionOffset, kDescriptionBlockSize));
  std::string text = image.Description;
  for (std::size_t i = 2; i < text.size(); ++i)
    if (static_cast<std::uint8_t>(text[i]) < 0x20) text[i] = '?';
  while (text.size() > 2 && text.back() == ' ') text.pop_back();
  if (text.size() < 2 || text[1] != kMarkerDescribed || ctx_.Board == nullptr) return;
  std::string line(shownName);
  if (line.size() < kNameColumn) line.resize(kNameColumn, ' ');
  ctx_.Board->ReplaceLine(line + "v" + text.substr(2));
}

void FileServer::ShowSlotStatus(const ServedFile& slot) {
  switch (slot.Status) {
    case ServedFileStatus::TooLarge: BoardStatus(ctx_, kNoSpace, 4, 0); break;
    case ServedFileStatus::NotFound: BoardStatus(ctx_, kNotFound, 4, 0); break;
    case ServedFileStatus::Loaded: BoardStatus(ctx_, std::to_string(slot.Size) + " bytes", 4, 0); break;
  }
}

std::optional<std::string> FileServer::Answer(std::string_view collected) {
  const std::optional<FileRequest> request = ParseFileRequest(collected);
  if (!request) return std::nullopt;
  const bool isNew = request->Name != lastName_;
  const std::string shown = ShownName(request->Name);
  if (isNew) {
    lastName_ = request->Name;
    BoardLine(ctx_, shown);
  }

  std::string reply(1, static_cast<char>(kRequestMark));
  // A name of nothing but zero bytes is no file; it never takes a slot.
  ServedFile* slot = request->Name.empty() ? nullptr : FindOrLoad(request->Name, isNew);
  if (outOfMemory_) return std::nullopt;
  if (slot == nullptr && request->Name.empty()) {
    BoardStatus(ctx_, kNotFound, 4, 0);
    AppendHigh32(reply, request->Offset);
    AppendHigh32(reply, 0);
    return reply;
  }
  if (slot == nullptr) {
    // Every slot holds another file.
    BoardStatus(ctx_, kNoSpace, 4, 0);
    reply.append(8, '\0');
    return reply;
  }

  if (isNew) {
    if (slot->Status == ServedFileStatus::Loaded && slot->Size >= kSmallestDescribedFile)
      ShowDescription(*slot, shown);
    ShowSlotStatus(*slot);
  }

  AppendHigh32(reply, request->Offset);
  AppendHigh32(reply, slot->Size);
  const std::uint64_t end = std::uint64_t{request->Offset} + request->Length;
  const bool valid = slot->Size != 0 && request->Offset < slot->Size && request->Length >= 1 &&
                     request->Length <= kMostBytesPerReply && end <= slot->Size;
  if (valid) reply.append(reinterpret_cast<const char*>(slot->Data.data()) + request->Offset, request->Length);

  if (request->Length != 0 && slot->Status == ServedFileStatus::Loaded) {
    slot->Served = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{slot->Served} + request->Length, slot->Size));
    const std::uint64_t percent = slot->Served <= 256 ? 0 : std::uint64_t{slot->Served} * 100 / slot->Size;
    std::string size = std::to_string(slot->Size);
    if (size.size() < static_cast<std::size_t>(digits_)) size.insert(0, static_cast<std::size_t>(digits_) - size.size(), ' ');
    BoardStatus(ctx_, std::to_string(percent) + std::string(kServedProgressInfix) + size + " bytes", 4, 0);
  }
  return reply;
}

FileServerEnd RunFileServer(Context& ctx, FileServerWindow& window, ServedFolder& folder) {
  FileServer server(ctx, folder);
  window.WidenForFileServer();
  server.Start();
  FileServerEnd end = FileServerEnd::Stopped;
  std::string collected;
  while (!ctx.TimedOut) {
    ctx.Countdown = 10000;
    collected.clear();
    CollectDelivered(ctx, collected, kFrameMax);
    if (const std::optional<std::string> reply = server.Answer(collected)) SendFrame(ctx, *ctx.Serial, *reply, 0);
    if (server.OutOfMemory()) {
      if (ctx.Dialogs != nullptr) ctx.Dialogs->ShowMessage(BoxKind::Error, BoxButtons::Ok, "Not enough RAM available.");
      IspStop(ctx);
      end = FileServerEnd::OutOfMemory;
      break;
    }
    IspTick(ctx);
    // Nothing came: sleep until the port has input (or a short while passes), so a quiet
    // panel costs next to no processor time. While a request is on its way the rest of it
    // needs a known time on the line: sleeping that long spares a wake-up for every byte.
    if (collected.empty() && !ctx.TimedOut) {
      const std::uint32_t restMs = LineTimeMs(ctx, ReplyFrameBytesMissing(ctx));
      if (restMs >= 2)
        ctx.Pump->Sleep(std::min(restMs - 1, kIdleSliceMs));
      else
        IspIdle(ctx, kIdleSliceMs);
    }
  }
  // A signal or a lost port noticed during the last wait is said on the board now.
  IspTick(ctx);
  if (end == FileServerEnd::Stopped && ctx.PortLostSeen) end = FileServerEnd::PortLost;
  window.RestoreAfterFileServer();
  return end;
}

}  // namespace quillon
