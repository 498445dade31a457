// The expander file server. A control panel that updates the expanders on its own bus reads
// their firmware files (".gcd") from the PC: in that mode the updater programs nothing and
// answers the panel's read requests from the files of its working folder until Stop.
//
// A request (41 bytes): FD, the read offset and the read length (4 bytes each, most
// significant first), the file name in 32 bytes padded with zero bytes. The reply: FD, the
// offset as received, the file size (4 bytes each, most significant first), then the bytes
// read when the read is valid. Both travel in the frames of the panel's device type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/file_server_cache.h"

namespace quillon {

// The first line of the status board while files are served.
inline constexpr std::string_view kFileServerTitle = "File server for updating MERIDAN 2 expanders";
// Between the percentage and the file size in the progress text ("42% of  12345 bytes").
inline constexpr std::string_view kServedProgressInfix = "% of ";

inline constexpr std::size_t kFileRequestSize = 41;
inline constexpr std::size_t kFileNameField = 32;
// Most file bytes one reply carries.
inline constexpr std::uint32_t kMostBytesPerReply = 224;
// How much the main window grows while files are served.
inline constexpr int kFileServerWidening = 216;

struct FileRequest {
  std::uint32_t Offset = 0;
  std::uint32_t Length = 0;
  std::string Name;  // the name field without its zero bytes
};

// The request held in bytes: exactly 41 bytes beginning with FD; nullopt for anything else.
std::optional<FileRequest> ParseFileRequest(std::string_view bytes);

// A name the panel may ask for: a plain file name of the served folder. Not empty, not "."
// or "..", and without "/", "\" or a drive letter with its colon.
bool PlainFileName(std::string_view name);

// Digits of the size column: those of the largest size, at least 3 and at most 8.
int SizeDigits(std::uint64_t largest);

// The main window's outer box.
struct WindowBox {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  bool operator==(const WindowBox&) const = default;
};
// The box while files are served: wider by kFileServerWidening and half of that further
// left, then moved back inside the screen where it sticks out.
WindowBox WidenedWindowBox(WindowBox box, int screenWidth, int workAreaHeight);

// What the server needs of the main window: it is widened while files are served, so that
// the longer lines fit, and restored afterwards. Windows without a size of their own ignore it.
class FileServerWindow {
 public:
  virtual ~FileServerWindow() = default;
  virtual void WidenForFileServer() {}
  virtual void RestoreAfterFileServer() {}
};

// The request handling of the server, without the link: what is shown for each request and
// the reply it gets.
class FileServer {
 public:
  FileServer(Context& ctx, ServedFolder& folder) : ctx_(ctx), folder_(folder) {}
  // Empties the cache, shows the title line, sizes the size column from the ".gcd" files of
  // the folder, and takes the replies without their FF echo from now on.
  void Start();
  // The reply to the bytes collected from the link in one pass; nullopt when they are not a
  // request (they are ignored), or when memory for the file ran out (OutOfMemory()).
  std::optional<std::string> Answer(std::string_view collected);
  bool OutOfMemory() const { return outOfMemory_; }

 private:
  ServedFile* FindOrLoad(const std::string& name, bool isNew);
  void ShowSlotStatus(const ServedFile& slot);
  void ShowDescription(const ServedFile& slot, std::string_view shownName);

  Context& ctx_;
  ServedFolder& folder_;
  int digits_ = 3;
  std::string lastName_;
  bool outOfMemory_ = false;
};

// How a run of the server ended.
enum class FileServerEnd {
  Stopped,      // Stop (or a signal)
  PortLost,     // the port went away
  OutOfMemory,  // a file could not be held in memory; the operator was told
};

// Serves files from folder over the open link until Stop (TimedOut), with the window widened
// meanwhile.
FileServerEnd RunFileServer(Context& ctx, FileServerWindow& window, ServedFolder& folder);

}  // namespace quillon
