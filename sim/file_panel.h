// A control panel of types 166..168 that updates the expanders on its own bus and fetches
// their firmware files from the updater, which serves them as a file server.
//
// The panel reads the files it is given one after the other over its serial line at
// 115200 bit/s 8N1, in CRC-32 frames (00, L, L payload bytes, 00 00 00 00, the CRC-32 over
// every byte before it, most significant byte first). Each request asks for a piece of a
// file: FD, the read offset and the read length (4 bytes each, most significant first), the
// file name padded to 32 bytes with 00. The server answers FD, the offset as asked, the file's
// size, and, when the read lies inside the file and asks for 1 to 224 bytes, the bytes read.
//
// How the panel reads a file: it asks for the first piece at offset 0; the answer tells the
// size (and carries the first piece when the file holds a whole one); then it asks for the
// pieces in order, each as long as the piece length or what is left of the file, until it
// holds the whole file. It trusts the size of the first answer: every later request is a read
// the server must serve, so an answer without data or with another size ends the file as a
// short reply (the server no longer serves the file the panel began reading). A frame that
// does not belong to the request (bad CRC, no FD, another offset, data of a length that read
// cannot give) is passed over, and the panel waits on. A request that gets no answer within
// the time-out goes out again; once the server has answered at all, each request goes out
// at most Retries times more before the file is given up, but until then the panel keeps
// trying for FirstAnswerWaitMs from its start, as the updater may open its port a few
// seconds after the panel was switched on.
//
// A piece length outside 1..224 makes every first request one the server answers with its
// header alone: the panel then only records the size it was told and goes on with the next
// file. That is how the server's answers to reads it must refuse are looked at.
//
// It is a WirePeer, so it runs on the in-process simulated wire (virtual clock) and behind a
// pseudo-terminal (real time) alike. It shares only the check functions with the updater.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/simulated_wire.h"

namespace quillon::sim {

// The panel's line rate and character format.
inline constexpr LineSetting kPanelLine{115200, 'N'};
// The first byte of every request and answer.
inline constexpr std::uint8_t kFileReadMark = 0xFD;
// File names travel in 32 bytes, padded with 00.
inline constexpr std::size_t kPanelNameBytes = 32;
// The most data bytes one answer carries.
inline constexpr std::uint32_t kMaxPiece = 224;
// The largest file the panel takes (what the server holds of a file at most); a larger size
// is not read.
inline constexpr std::uint32_t kPanelMaxFile = 16u * 1024u * 1024u;

struct FilePanelSetup {
  // The files to read, in this order: 1 to 32 bytes each, any bytes.
  std::vector<std::string> Files;
  // Bytes asked for per request; outside 1..224 every first request is answered with the
  // header alone.
  std::uint32_t Piece = kMaxPiece;
  // Time from the end of a request to giving up waiting for its answer (at least 1).
  std::uint32_t ReplyTimeoutMs = 1000;
  // Times a request goes out again without an answer, once the server has answered at all.
  std::uint32_t Retries = 5;
  // How long from the start the panel keeps asking before the server first answers.
  std::uint32_t FirstAnswerWaitMs = 30000;
  // Time from the end of an answer to the panel's next request.
  std::uint32_t LatencyUs = 200;
};

// What became of one file.
enum class PanelOutcome {
  Pending,     // not finished yet (the panel was stopped before)
  Complete,    // every byte is in
  NotFound,    // the server reported size 0
  HeaderOnly,  // the piece length makes the read invalid; the server answered with its header
  NoAnswer,    // a request went unanswered through every retry
  ShortReply,  // the server stopped serving the file: no data or another size where a read was due
  TooLarge,    // the server reported a size above kPanelMaxFile
};
// "pending", "complete", "not found", "header only", "no answer", "short reply", "too large".
const char* PanelOutcomeText(PanelOutcome outcome);

struct PanelFile {
  std::string Name;
  // The size the server reported, when it answered.
  std::optional<std::uint32_t> Size;
  std::string Received;
  PanelOutcome Outcome = PanelOutcome::Pending;
  int Requests = 0;  // requests that went out for this file, retries included
  int Retries = 0;   // of them, requests sent again after a time-out
  // What became of the file in a save folder ("" when none was given).
  std::string Saved;
};

// The whole request frame for a read of length bytes at offset of the file name (at most 32
// bytes; longer names are cut).
std::string PanelRequestFrame(std::uint32_t offset, std::uint32_t length, std::string_view name);

// Reads the server's CRC-32 frames off the line. A frame begins with 00; its length byte says
// how long it is; a frame whose CRC does not hold loses its first byte and the search goes on
// behind it, so a good frame after noise is always found. The reader holds at most one frame.
class PanelReplyReader {
 public:
  // One byte; the payload when it completed a good frame.
  std::optional<std::string> Feed(std::uint8_t b);
  // Complete frames whose CRC did not hold (each counted once, not with the false starts
  // found inside it while searching for the next frame).
  int BadFrames() const { return badFrames_; }
  // Forgets a frame begun.
  void Reset() {
    buffer_.clear();
    searching_ = false;
  }

 private:
  std::string buffer_;
  int badFrames_ = 0;
  // A frame failed and no good frame has been found since.
  bool searching_ = false;
};

class FilePanel final : public WirePeer {
 public:
  // nullptr with a message in error when the setup cannot be a panel's.
  static std::unique_ptr<FilePanel> Make(const FilePanelSetup& setup, std::string& error);

  void OnByte(DeviceEnd& line, std::uint8_t b, std::uint64_t atUs) override;
  std::optional<std::uint64_t> NextWakeUs() const override;
  void OnWake(DeviceEnd& line, std::uint64_t atUs) override;

  // Every file is finished.
  bool Done() const { return next_ >= files_.size(); }
  // Every file was read completely.
  bool AllComplete() const;
  const std::vector<PanelFile>& Files() const { return files_; }
  // Good frames received, frames whose CRC failed, and good frames that belonged to no
  // request of the panel.
  int Frames() const { return frames_; }
  int BadFrames() const { return reader_.BadFrames(); }
  int Ignored() const { return ignored_; }
  // Called once, when the last file is finished.
  std::function<void()> OnDone;
  // Notes what became of file index in a save folder (for the summary).
  void NoteSaved(std::size_t index, std::string text);
  // The summary (JSON): frame counts, and per file its name, the size the server reported
  // (null when it never answered), the bytes received and their CRC-32, the outcome, the
  // requests and retries, and where asked what became of it in the save folder.
  std::string SummaryJson() const;

 private:
  explicit FilePanel(const FilePanelSetup& setup);
  // Sends the current request at atUs and starts waiting for its answer.
  void Send(DeviceEnd& line, std::uint64_t atUs);
  // Takes a good frame as the answer to the current request, when it is one.
  void Take(DeviceEnd& line, std::string_view payload, std::uint64_t atUs);
  // Ends the current file and asks for the next one at atUs.
  void Finish(DeviceEnd& line, PanelOutcome outcome, std::uint64_t atUs);
  // Asks for the next piece of the current file, or of the next file, at atUs.
  void Ask(DeviceEnd& line, std::uint64_t atUs);

  std::vector<PanelFile> files_;
  std::uint32_t piece_;
  std::uint64_t timeoutUs_;
  std::uint32_t retries_;
  std::uint64_t firstAnswerWaitUs_;
  std::uint32_t latencyUs_;
  PanelReplyReader reader_;
  bool started_ = false;
  std::uint64_t startUs_ = 0;
  // The server has answered a request at least once.
  bool answered_ = false;
  // The file being read, and the request out for it.
  std::size_t next_ = 0;
  std::uint32_t offset_ = 0;
  std::uint32_t length_ = 0;
  std::uint32_t sentAgain_ = 0;  // times the current request went out again
  std::optional<std::uint64_t> deadlineUs_;
  int frames_ = 0;
  int ignored_ = 0;
};

// A name the panel's file may be saved under in a folder: not empty, no "/", "\" or 00 byte,
// not "." or "..". Any other name could lead out of the folder, or is no name at all.
bool PlainFileName(std::string_view name);

// Writes each completely read file with a plain name into the folder dir (which must exist),
// never through a symbolic link, and notes in the panel what became of every file. False
// when a file could not be written.
bool SaveReceivedFiles(FilePanel& panel, const std::filesystem::path& dir);

}  // namespace quillon::sim
