#include "sim/file_panel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/checks.h"
#include "sim/device_link.h"

namespace quillon::sim {
namespace {

std::uint8_t At(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// 00 and the length byte in front of the payload, four 00 and the CRC-32 behind it.
constexpr std::size_t kFrameOverhead = 10;
// FD, the offset and the size in front of an answer's data.
constexpr std::size_t kAnswerHeader = 9;

void PutWord(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFFu));
}

// A 4-byte number, most significant byte first (the caller checks the length).
std::uint32_t Word(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | At(s, at + i);
  return v;
}

std::uint32_t Crc32Of(std::string_view bytes) {
  std::uint32_t crc = kCrc32Start;
  for (char c : bytes) Crc32Step(crc, static_cast<std::uint8_t>(c));
  return crc;
}

// A payload in the panel's frame.
std::string Framed(std::string_view payload) {
  std::string frame(1, '\0');
  frame.push_back(static_cast<char>(payload.size()));
  frame.append(payload);
  frame.append(4, '\0');
  PutWord(frame, Crc32Of(frame));
  return frame;
}

// The server serves a read that lies inside a file it holds and asks for 1 to 224 bytes.
bool ServedRead(std::uint32_t offset, std::uint32_t length, std::uint32_t size) {
  return size != 0 && offset < size && length >= 1 && length <= kMaxPiece && length <= size - offset;
}

bool PieceReadable(std::uint32_t piece) { return piece >= 1 && piece <= kMaxPiece; }

}  // namespace

const char* PanelOutcomeText(PanelOutcome outcome) {
  switch (outcome) {
    case PanelOutcome::Pending: return "pending";
    case PanelOutcome::Complete: return "complete";
    case PanelOutcome::NotFound: return "not found";
    case PanelOutcome::HeaderOnly: return "header only";
    case PanelOutcome::NoAnswer: return "no answer";
    case PanelOutcome::ShortReply: return "short reply";
    case PanelOutcome::TooLarge: return "too large";
  }
  return "pending";
}

std::string PanelRequestFrame(std::uint32_t offset, std::uint32_t length, std::string_view name) {
  std::string payload(1, static_cast<char>(kFileReadMark));
  PutWord(payload, offset);
  PutWord(payload, length);
  std::string padded{name.substr(0, kPanelNameBytes)};
  padded.resize(kPanelNameBytes, '\0');
  payload += padded;
  return Framed(payload);
}

std::optional<std::string> PanelReplyReader::Feed(std::uint8_t b) {
  buffer_.push_back(static_cast<char>(b));
  for (;;) {
    // A frame begins with 00; whatever stands in front of it is noise.
    const std::size_t start = buffer_.find('\0');
    if (start == std::string::npos) {
      buffer_.clear();
      searching_ = false;
      return std::nullopt;
    }
    buffer_.erase(0, start);
    if (buffer_.size() < 2) return std::nullopt;
    const std::size_t total = At(buffer_, 1) + kFrameOverhead;
    if (buffer_.size() < total) return std::nullopt;
    const std::uint32_t crc = Crc32Of(std::string_view{buffer_}.substr(0, total - 4));
    if (Word(buffer_, total - 4) == crc) {
      std::string payload = buffer_.substr(2, total - kFrameOverhead);
      buffer_.erase(0, total);
      searching_ = false;
      return payload;
    }
    // Not a frame after all: the next one may begin inside it. The false starts met while
    // searching behind a bad frame are part of it.
    if (!searching_) ++badFrames_;
    searching_ = true;
    buffer_.erase(0, 1);
  }
}

std::unique_ptr<FilePanel> FilePanel::Make(const FilePanelSetup& setup, std::string& error) {
  if (setup.Files.empty()) {
    error = "the panel has no file to read";
    return nullptr;
  }
  for (const std::string& name : setup.Files) {
    if (name.empty()) {
      error = "a file name cannot be empty";
      return nullptr;
    }
    if (name.size() > kPanelNameBytes) {
      error = "the file name '" + Printable(name) + "' is longer than 32 bytes";
      return nullptr;
    }
  }
  if (setup.ReplyTimeoutMs == 0) {
    error = "the reply time-out must be at least 1 ms";
    return nullptr;
  }
  return std::unique_ptr<FilePanel>(new FilePanel(setup));
}

FilePanel::FilePanel(const FilePanelSetup& setup)
    : piece_(setup.Piece),
      timeoutUs_(std::uint64_t{setup.ReplyTimeoutMs} * 1000),
      retries_(setup.Retries),
      firstAnswerWaitUs_(std::uint64_t{setup.FirstAnswerWaitMs} * 1000),
      latencyUs_(setup.LatencyUs) {
  for (const std::string& name : setup.Files) {
    PanelFile file;
    file.Name = name;
    files_.push_back(std::move(file));
  }
}

bool FilePanel::AllComplete() const {
  return std::all_of(files_.begin(), files_.end(), [](const PanelFile& f) { return f.Outcome == PanelOutcome::Complete; });
}

std::optional<std::uint64_t> FilePanel::NextWakeUs() const {
  if (!started_) return 0;
  if (Done()) return std::nullopt;
  return deadlineUs_;
}

void FilePanel::OnWake(DeviceEnd& line, std::uint64_t atUs) {
  if (!started_) {
    // Switched on: the UART at the panel's setting, and the first request at once.
    line.SetDeviceLine(kPanelLine);
    started_ = true;
    startUs_ = atUs;
    Ask(line, atUs);
    return;
  }
  if (Done() || !deadlineUs_ || atUs < *deadlineUs_) return;
  // No answer in time. Until the server has answered at all, the panel keeps asking for the
  // first-answer wait; after that each request has its retries.
  const bool serverAwaited = !answered_ && atUs < startUs_ + firstAnswerWaitUs_;
  if (sentAgain_ < retries_ || serverAwaited) {
    ++sentAgain_;
    ++files_[next_].Retries;
    Send(line, atUs);
    return;
  }
  Finish(line, PanelOutcome::NoAnswer, atUs);
}

void FilePanel::OnByte(DeviceEnd& line, std::uint8_t b, std::uint64_t atUs) {
  if (!started_) OnWake(line, atUs);
  const std::optional<std::string> payload = reader_.Feed(b);
  if (!payload) return;
  ++frames_;
  Take(line, *payload, atUs);
}

void FilePanel::Ask(DeviceEnd& line, std::uint64_t atUs) {
  const PanelFile& f = files_[next_];
  // The first request of a file asks for a whole piece; once the size is known, each asks
  // for a piece or what is left.
  length_ = f.Size ? std::min(piece_, *f.Size - offset_) : piece_;
  sentAgain_ = 0;
  Send(line, atUs);
}

void FilePanel::Send(DeviceEnd& line, std::uint64_t atUs) {
  PanelFile& f = files_[next_];
  const std::string frame = PanelRequestFrame(offset_, length_, f.Name);
  // Half a frame from before belongs to no answer of this request.
  reader_.Reset();
  line.DeviceSend(frame, atUs);
  ++f.Requests;
  deadlineUs_ = atUs + frame.size() * ByteTimeUs(kPanelLine) + timeoutUs_;
}

void FilePanel::Take(DeviceEnd& line, std::string_view payload, std::uint64_t atUs) {
  // An answer names the offset asked for and carries as much data as that read gives from a
  // file of the size it reports, or none.
  if (Done() || !deadlineUs_ || payload.size() < kAnswerHeader || At(payload, 0) != kFileReadMark ||
      Word(payload, 1) != offset_) {
    ++ignored_;
    return;
  }
  const std::uint32_t size = Word(payload, 5);
  const std::string_view data = payload.substr(kAnswerHeader);
  const bool served = ServedRead(offset_, length_, size);
  if (!data.empty() && (!served || data.size() != length_)) {
    ++ignored_;
    return;
  }
  answered_ = true;
  PanelFile& f = files_[next_];
  const std::uint64_t nextUs = atUs + latencyUs_;
  if (!f.Size) {
    f.Size = size;
    if (size == 0) return Finish(line, PanelOutcome::NotFound, nextUs);
    if (!PieceReadable(piece_)) return Finish(line, PanelOutcome::HeaderOnly, nextUs);
    if (size > kPanelMaxFile) return Finish(line, PanelOutcome::TooLarge, nextUs);
    if (data.empty()) {
      // A file shorter than a piece: the first read asked for more than it holds, and now
      // the panel knows how much to ask for. A file that holds a piece must give it.
      if (served) return Finish(line, PanelOutcome::ShortReply, nextUs);
      return Ask(line, nextUs);
    }
  } else if (size != *f.Size || data.empty()) {
    // Every later read lies inside the file as first reported: without its data, or with
    // another size, the server no longer serves the file the panel began reading.
    return Finish(line, PanelOutcome::ShortReply, nextUs);
  }
  f.Received.append(data);
  offset_ += static_cast<std::uint32_t>(data.size());
  if (offset_ >= *f.Size) return Finish(line, PanelOutcome::Complete, nextUs);
  Ask(line, nextUs);
}

void FilePanel::Finish(DeviceEnd& line, PanelOutcome outcome, std::uint64_t atUs) {
  files_[next_].Outcome = outcome;
  ++next_;
  offset_ = 0;
  deadlineUs_.reset();
  if (!Done()) return Ask(line, atUs);
  // Nothing is finished once every file is: this comes once.
  if (OnDone) OnDone();
}

void FilePanel::NoteSaved(std::size_t index, std::string text) {
  if (index < files_.size()) files_[index].Saved = std::move(text);
}

std::string FilePanel::SummaryJson() const {
  std::string out = "{\n  \"frames\": " + std::to_string(frames_) + ",\n  \"bad_frames\": " + std::to_string(BadFrames()) +
                    ",\n  \"ignored\": " + std::to_string(ignored_) + ",\n  \"files\": [";
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const PanelFile& f = files_[i];
    const std::uint32_t crc = Crc32Of(f.Received);
    std::string crcText;
    for (int shift = 24; shift >= 0; shift -= 8) crcText += HexByte(static_cast<std::uint8_t>(crc >> shift));
    out += i == 0 ? "\n" : ",\n";
    out += "    {\"name\": " + JsonText(f.Name) + ", \"size\": " + (f.Size ? std::to_string(*f.Size) : "null") +
           ", \"received\": " + std::to_string(f.Received.size()) + ", \"crc32\": \"" + crcText + "\", \"outcome\": \"" +
           PanelOutcomeText(f.Outcome) + "\", \"requests\": " + std::to_string(f.Requests) +
           ", \"retries\": " + std::to_string(f.Retries);
    if (!f.Saved.empty()) out += ", \"saved\": " + JsonText(f.Saved);
    out += "}";
  }
  out += "\n  ]\n}\n";
  return out;
}

bool PlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view{"/\\\0", 3}) == std::string_view::npos;
}

namespace {

// Writes bytes as the file name inside the open folder: never through a symbolic link, and
// only into a regular file (a FIFO or a device would not take a firmware file, and a FIFO
// without a reader would hold the simulator up). An empty text when written, else why not.
std::string WriteInFolder(int folder, const std::string& name, std::string_view bytes) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) return "not a regular file";
  const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return std::strerror(errno);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return "not a regular file";
  }
  std::string why;
  if (::ftruncate(fd, 0) != 0) why = std::strerror(errno);
  while (why.empty() && !bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      why = put < 0 ? std::strerror(errno) : "nothing written";
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  if (::close(fd) != 0 && why.empty()) why = std::strerror(errno);
  return why;
}

}  // namespace

bool SaveReceivedFiles(FilePanel& panel, const std::filesystem::path& dir) {
  const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool all = true;
  for (std::size_t i = 0; i < panel.Files().size(); ++i) {
    const PanelFile& f = panel.Files()[i];
    if (f.Outcome != PanelOutcome::Complete) {
      panel.NoteSaved(i, "not saved: not read completely");
    } else if (!PlainFileName(f.Name)) {
      panel.NoteSaved(i, "not saved: not a plain file name");
    } else if (folder < 0) {
      panel.NoteSaved(i, "not saved: cannot open the folder");
      all = false;
    } else if (const std::string why = WriteInFolder(folder, f.Name, f.Received); !why.empty()) {
      panel.NoteSaved(i, "not saved: " + why);
      all = false;
    } else {
      panel.NoteSaved(i, "saved");
    }
  }
  if (folder >= 0) ::close(folder);
  return all;
}

}  // namespace quillon::sim
