// The simulated boot loader behind SimDevice: the device's phases from power-on to command
// mode and its application, the command set, the faults it shows, its log and summary.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/device_link.h"
#include "sim/device_memory.h"
#include "sim/device_profiles.h"
#include "sim/hex_text_link.h"
#include "sim/sim_device.h"

namespace quillon::sim {

class BootLoaderDevice final : public SimDevice, private EntryHost {
 public:
  // The setup must have been checked: the type is known and memory is the memory laid out
  // for it (with the firmware loaded).
  BootLoaderDevice(const DeviceSetup& setup, const DeviceProfile& profile, DeviceMemory memory,
                   std::vector<std::uint8_t> options);

  // WirePeer
  void OnByte(DeviceEnd& line, std::uint8_t b, std::uint64_t atUs) override;
  std::optional<std::uint64_t> NextWakeUs() const override;
  void OnWake(DeviceEnd& line, std::uint64_t atUs) override;
  void OnHostPort(DeviceEnd& line, bool open, std::uint64_t atUs) override;
  bool Cts() const override { return phase_ != Phase::Off && phase_ != Phase::Gone; }

  // SimDevice
  const std::vector<LogEntry>& Log() const override { return log_; }
  const DeviceStats& Stats() const override { return stats_; }
  std::string SummaryJson() const override;
  const std::vector<std::uint8_t>& Memory() const override { return memory_.Bytes(); }
  std::size_t MainMemorySize() const override { return memory_.AreaSize(0); }
  LineSetting BootLine() const override { return {profile_.BootBps, 'N'}; }
  void PowerCycle(std::uint64_t atUs) override;

  // A module on the expander bus (setup BusAddress set): the bus reads the frames off the line
  // and hands this boot loader the message of each frame addressed to the module. It is taken
  // as a command; the answers go out on line in the module's addressed FF frames.
  void TakeBusCommand(DeviceEnd& line, const std::string& message, std::uint64_t atUs);
  // The memory itself, for a module whose bus also erases and writes it by broadcast.
  DeviceMemory& Store() { return memory_; }

 private:
  enum class Phase {
    Off,           // no power, or restarting
    Prompting,     // boot loader: "????????" prompts, waiting for the key exchange
    AwaitConfirm,  // boot loader: key sent, waiting for "????????" under the new key
    Pattern,       // boot loader: "?" prompts, waiting for the sixteen-byte pattern
    Command,       // boot loader: takes commands
    Application,   // the application runs
    Gone,          // the link has disappeared
  };
  enum class ActionKind {
    Send,
    SetLine,
    PowerOn,
    Restart,
    StartApplication,
    Prompt,
    ConfirmTimeout,
    EntryWake,
    Announce,
    PortGone,    // the port vanishes (Token 1: again, while it flaps)
    PortBack,    // the port comes back
    CommandEnd,  // the pause that ends an unframed command
  };
  struct Action {
    ActionKind Kind = ActionKind::Send;
    std::uint32_t Epoch = 0;
    std::string Bytes;
    LineSetting Line;
    std::uint64_t Token = 0;
  };
  // A command as it reached the boot loader: its bytes, the memory area it is for (1 = routed
  // to the second processor or memory part), and when its frame ended.
  struct Command {
    std::string Bytes;
    int Area = 0;
    std::uint64_t AtUs = 0;
  };

  // The member functions are defined in files by role, as the groups below name them. The
  // device side of a new family plugs in as a file of its own: a new wire receiver beside
  // boot_loader_wire.cpp, chosen in OnByte by the profile's framing; a new entry handshake
  // beside boot_loader_entry.cpp, chosen in EnterBootLoader and taking the frames TakeFrame
  // hands on before command mode; new commands beside boot_loader_commands.cpp, reached from
  // Dispatch.

  // Time and scheduling (boot_loader.cpp).
  void Schedule(std::uint64_t atUs, Action action);
  void RunDue(DeviceEnd& line, std::uint64_t upToUs);
  void Run(DeviceEnd& line, std::uint64_t atUs, const Action& action);
  void Emit(std::string bytes, std::uint64_t atUs);

  // Phases (boot_loader_entry.cpp).
  void PowerOn(std::uint64_t atUs, bool announce);
  std::string RestartText() const;
  void StopAnnouncing();
  void EnterApplication(std::uint64_t atUs);
  void EnterBootLoader(std::uint64_t atUs);
  void EnterPrompting(std::uint64_t atUs);
  void EnterPattern(std::uint64_t atUs);
  void SchedulePrompt(std::uint64_t atUs);
  // Command mode at power-on, saying text (when not empty) every prompt period until the
  // first byte comes.
  void EnterAnnouncing(std::string text, std::uint64_t atUs);
  void TakeEntryFrame(const std::string& payload, std::uint64_t atUs);
  void StartRestart(std::uint64_t atUs, std::string_view why);

  // The port of a USB-serial device at a restart (boot_loader_port.cpp): it vanishes, perhaps
  // comes and goes a few times, and comes back; the device powers on once it is back.
  bool PortVanishes() const;
  void PortGone(DeviceEnd& line, std::uint64_t atUs, bool flap);
  void PortBack(DeviceEnd& line, std::uint64_t atUs);
  // The reset text heard on the line, raw: true when b completed it (the device restarts).
  bool ResetTextHeard(std::uint8_t b, std::uint64_t atUs);

  // Input, and replies in the device's framing, sent at atUs (or once what was planned before
  // is out) (boot_loader_wire.cpp).
  // A byte as the device's UART delivers it (the hex text frames already unwrapped): to the
  // application while it runs, else to the boot loader's frame reader.
  void TakeLineByte(DeviceEnd& line, std::uint8_t b, std::uint64_t atUs);
  void TakeVgByte(DeviceEnd& line, std::uint8_t b, std::uint64_t atUs);
  void TakeStuffedByte(DeviceEnd& line, std::uint8_t b, std::uint64_t atUs);
  void TakeFfByte(DeviceEnd& line, std::uint8_t b, std::uint64_t atUs);
  void TakeRawText(std::uint8_t b, std::uint64_t atUs);
  // Unframed commands (310): the bytes the updater wrote in one go, ended by a pause.
  void TakeUnframedByte(std::uint8_t b, std::uint64_t atUs);
  // The hex text frames of types 24 and 86 (boot_loader_hex_text.cpp): a good frame's bytes go
  // on to TakeLineByte one by one; a bad one is dropped and logged.
  void TakeHexTextByte(DeviceEnd& line, std::uint8_t b, std::uint64_t atUs);
  void TakeFrame(DeviceEnd& line, const std::string& payload, std::uint64_t atUs);
  void Ack(std::uint64_t atUs);
  void Nack(const Command& cmd, std::uint64_t atUs, std::string_view anomaly);
  void Answer(const Command& cmd, std::string_view data, std::uint64_t atUs);

  // Commands (boot_loader_commands.cpp).
  void Dispatch(DeviceEnd& line, const Command& cmd);
  void Identify(const Command& cmd);
  void Describe(const Command& cmd);
  void BlockCheckRequest(const Command& cmd);
  void Erase(const Command& cmd);
  void EraseGuard(const Command& cmd);
  void BlankCheck(const Command& cmd);
  void Write(DeviceEnd& line, const Command& cmd);
  void Key(const Command& cmd);
  void Speed(const Command& cmd);
  void Region(const Command& cmd);
  std::string IdentifyReply() const;
  bool NewerModule() const;

  // Option registers (boot_loader_option_bytes.cpp): true when the command was one of the
  // option family's and has been answered.
  bool OptionCommand(const Command& cmd);

  // EntryHost: what the application entry may do (boot_loader_entry.cpp).
  void SetUart(const LineSetting& line, std::uint64_t atUs) override;
  const LineSetting& Uart() const override { return line_; }
  void Send(std::string bytes, std::uint64_t atUs) override { Emit(std::move(bytes), atUs); }
  void StartBootLoader(BootStart start, std::uint64_t atUs) override;
  void Restart(std::uint64_t atUs, std::string why) override;
  void WakeAt(std::uint64_t atUs) override;
  void Note(std::uint64_t atUs, std::string text) override;
  void Refuse(std::uint64_t atUs, std::string_view what) override;
  std::uint32_t Random() override { return static_cast<std::uint32_t>(rng_()); }

  // Observation (boot_loader_summary.cpp).
  void Anomaly(std::uint64_t atUs, std::string_view kind, std::string_view detail = {});

  // Faults (boot_loader_faults.cpp).
  bool Silent(std::uint64_t atUs) const;
  void MaybeNoise(std::uint64_t atUs);
  // A byte as the line passes it on: nothing when lost, else perhaps with one bit flipped.
  std::optional<std::uint8_t> PassByte(std::uint8_t b);
  bool Chance(double p);
  std::uint32_t Below(std::uint32_t n);

  DeviceSetup setup_;
  const DeviceProfile& profile_;
  DeviceMemory memory_;
  std::vector<std::uint8_t> options_;
  std::array<std::uint8_t, 8> region_{};
  std::mt19937_64 rng_;

  Phase phase_ = Phase::Off;
  std::uint32_t epoch_ = 0;
  std::uint64_t nextSeq_ = 0;
  std::map<std::pair<std::uint64_t, std::uint64_t>, Action> actions_;
  std::uint64_t lastSendUs_ = 0;
  LineSetting line_;
  std::uint64_t promptToken_ = 0;
  // The boot loader started at power-on repeats its announcement until the updater speaks to it.
  bool announcing_ = false;
  std::uint64_t bootWindowToken_ = 0;

  // The application's entry side (nullptr: the application takes no entry string).
  std::unique_ptr<ApplicationEntry> appEntry_;

  Descrambler descrambler_;
  StuffedFrameReader stuffed_;
  FfFrameReader ff_;
  HexTextReader hexText_;
  // The "VG" frames around the commands of a family-H device (none on a direct connection).
  std::optional<VgFrameReader> vg_;
  std::uint64_t lastByteUs_ = 0;
  std::string recent_;   // the last five bytes heard, for the resynchronisation pattern
  std::string rawText_;  // bytes heard outside frames
  std::string unframed_;  // the unframed command so far
  std::uint64_t unframedToken_ = 0;
  std::string resetWindow_;  // the last bytes heard, as long as the reset text

  // The port: committed to being away (from the restart until it is back for good), present
  // on the line now, and the times it still comes and goes before it stays.
  bool portAway_ = false;
  bool portPresent_ = true;
  std::uint32_t flapsLeft_ = 0;

  int unlockStage_ = 0;
  bool unlocked_ = false;
  // The erase guard of the boot loaders that take 1D 12 before an erase and 1D 00 after the
  // write: open between the two.
  bool eraseGuardOpen_ = false;
  std::string linkKey_;
  int optionUnlocks_ = 0;
  std::uint32_t serial_ = 0;
  std::uint32_t challenge_ = 0;
  int writeCount_ = 0;
  // The first byte of the command being answered: it leads every answer of a bus module.
  char commandCode_ = 0;

  std::vector<LogEntry> log_;
  DeviceStats stats_;
};

}  // namespace quillon::sim
