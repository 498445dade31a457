// The device side of the enciphered handshake: the application listens at 19200 bit/s for an
// enciphered request, answers it with five bytes that start with 0xFF, and starts its boot
// loader (with the key exchange) when it hears that answer back. Its keys are the updater's
// the other way round: it deciphers with the updater's send key and enciphers with the
// updater's receive key.
#include <algorithm>
#include <string>

#include "core/checks.h"
#include "core/settings.h"
#include "devices/shared_device_data.h"
#include "protocol/block_cipher.h"
#include "sim/application_entry.h"
#include "sim/boot_loader_common.h"
#include "sim/device_profiles.h"
#include "sim/sim_device.h"

namespace quillon::sim {
namespace {

constexpr std::int32_t kAppBps = 19200;
constexpr std::uint64_t kAnswerDelayUs = 2 * kUsPerMs;
constexpr std::size_t kLongestRequest = 241;
constexpr std::uint8_t kUpdaterFlag = 0x80;
constexpr std::uint8_t kOversizedLength = 248;
// Consecutive 0xFF bytes that may lead a frame; more are only wake-up bytes.
constexpr std::size_t kLeadFfs = 3;
constexpr std::size_t kFfRunKept = 16;

std::uint32_t Crc(std::string_view lengthAndPlain) {
  std::uint32_t crc = kCrc32Start;
  for (const char c : lengthAndPlain) Crc32Step(crc, static_cast<std::uint8_t>(c));
  return crc;
}

std::size_t BodyLength(std::size_t n) { return n < 8 ? 16 : n + 8; }

class CipherHandshakeEntry final : public ApplicationEntry {
 public:
  CipherHandshakeEntry(const DeviceProfile& profile, const DeviceSetup& setup)
      : bootBps_(profile.BootBps), lead_(setup.CipherLeadFrames) {}

  BootStart BootAtPowerOn() const override { return BootStart::KeyExchange; }

  void Start(EntryHost& host, std::uint64_t atUs) override {
    heard_.clear();
    answer_.clear();
    host.SetUart({kAppBps, 'N'}, atUs);
  }

  void OnByte(EntryHost& host, std::uint8_t b, std::uint64_t atUs) override {
    heard_.push_back(static_cast<char>(b));
    std::string data;
    if (!TakeFrame(host, atUs, data)) return;
    if (data == device_data::CipherHandshakeRequest()) {
      // A repeated request gets the same answer.
      if (answer_.empty()) {
        answer_ = "\xFF";
        for (int i = 0; i < 4; ++i) answer_.push_back(static_cast<char>(host.Random() & 0xFFu));
      }
      host.Note(atUs, "handshake request");
      std::string reply;
      for (const char kind : lead_) reply += kind == 'c' ? BadCrcFrame(host) : OversizedFrame(host);
      reply += Frame(host, answer_, false);
      host.Send(reply, atUs + kAnswerDelayUs);
      return;
    }
    if (!answer_.empty() && data == answer_) {
      host.Note(atUs, "handshake answer returned");
      host.SetUart({bootBps_, 'N'}, atUs);
      host.StartBootLoader(BootStart::KeyExchange, atUs);
      return;
    }
    host.Refuse(atUs, "handshake frame");
  }

 private:
  // Takes a whole frame of the updater off the heard bytes: at least three 0xFF, a length
  // high byte with the updater's flag, the low byte and the body. False while none is whole.
  bool TakeFrame(EntryHost& host, std::uint64_t atUs, std::string& data) {
    const std::size_t ffs = std::min(heard_.find_first_not_of('\xFF'), heard_.size());
    if (ffs == heard_.size()) {
      if (heard_.size() > kFfRunKept) heard_.erase(0, heard_.size() - kFfRunKept);
      return false;
    }
    if (ffs < kLeadFfs || static_cast<std::uint8_t>(heard_[ffs]) < kUpdaterFlag) {
      heard_.clear();
      return false;
    }
    if (heard_.size() < ffs + 2) return false;
    const std::size_t high = static_cast<std::uint8_t>(heard_[ffs]) - std::size_t{kUpdaterFlag};
    const std::size_t n = high << 8 | static_cast<std::uint8_t>(heard_[ffs + 1]);
    if (n > kLongestRequest) {
      host.Refuse(atUs, "handshake frame length");
      heard_.clear();
      return false;
    }
    const std::size_t m = BodyLength(n);
    if (heard_.size() < ffs + 2 + m) return false;
    std::string plain = heard_.substr(ffs + 2, m);
    const std::string length = heard_.substr(ffs, 2);
    heard_.clear();
    BlockCipher cipher;
    cipher.AesDecipher(plain, settings::kCipherSendKey);
    const std::uint32_t crc = Crc(length + plain.substr(0, m - 4));
    std::uint32_t stored = 0;
    for (std::size_t i = m - 4; i < m; ++i) stored = stored << 8 | static_cast<std::uint8_t>(plain[i]);
    if (crc != stored) {
      host.Refuse(atUs, "handshake frame check");
      return false;
    }
    data = plain.substr(4, n);
    return true;
  }

  // A device frame carrying data; with badCheck its CRC does not match.
  static std::string Frame(EntryHost& host, std::string_view data, bool badCheck) {
    const std::string length{'\0', static_cast<char>(data.size())};
    std::string plain;
    for (int i = 0; i < 4; ++i) plain.push_back(static_cast<char>(host.Random() & 0xFFu));
    plain += data;
    while (plain.size() < BodyLength(data.size()) - 4) plain.push_back(static_cast<char>(host.Random() & 0xFFu));
    std::uint32_t crc = Crc(length + plain);
    if (badCheck) crc ^= 0x00010000u;
    for (int shift = 24; shift >= 0; shift -= 8) plain.push_back(static_cast<char>(crc >> shift & 0xFFu));
    BlockCipher cipher;
    cipher.AesEncipher(plain, settings::kCipherReceiveKey);
    return std::string(4, '\xFF') + length + plain;
  }

  // A frame with a wrong check that carries a decoy answer: taken for good, it would be sent
  // back and refused.
  static std::string BadCrcFrame(EntryHost& host) { return Frame(host, "\xFF\x0B\xAD\x0B\xAD", true); }

  // A header announcing 248 bytes and a few bytes more, too short for the body it announces:
  // taken for good, it would swallow the valid frame behind it.
  static std::string OversizedFrame(EntryHost& host) {
    std::string frame = std::string(4, '\xFF') + '\0' + static_cast<char>(kOversizedLength);
    for (int i = 0; i < 16; ++i) frame.push_back(static_cast<char>(host.Random() & 0x7Fu));
    return frame;
  }

  std::int32_t bootBps_;
  std::string lead_;
  std::string heard_;
  std::string answer_;
};

}  // namespace

std::unique_ptr<ApplicationEntry> MakeCipherHandshakeEntry(const DeviceProfile& profile, const DeviceSetup& setup) {
  return std::make_unique<CipherHandshakeEntry>(profile, setup);
}

}  // namespace quillon::sim
