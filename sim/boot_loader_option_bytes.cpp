// The option registers of the boot loaders: read-out protection and option bytes, read and
// written by the commands of each option family.
#include "sim/boot_loader.h"

#include <span>
#include <string>

#include "core/checks.h"
#include "sim/boot_loader_common.h"

namespace quillon::sim {

// Answers the option commands of the memory layout's option family. It returns true once the
// command has been answered by an ack, an answer, a nack or a restart, and false to leave an
// unrecognised command to the caller. Each reply is timed at the command's arrival plus the
// setup's reply delay.
bool BootLoaderDevice::OptionCommand(const Command& cmd) {
  const std::string& c = cmd.Bytes;
  const std::uint8_t first = At(c, 0);
  const std::uint64_t replyAt = cmd.AtUs + setup_.ReplyDelayUs;
  const OptionFamily family = memory_.Layout().Options;
  switch (family) {
    case OptionFamily::ThreeBytes:
      // Either of these two commands is acknowledged without touching options_.
      if (c == "8V" || c == std::string_view{"\x36\xAE", 2}) {
        Ack(replyAt);
        return true;
      }
      if (c == "5") {
        Answer(cmd, std::string(options_.begin(), options_.end()), replyAt);
        return true;
      }
      return false;
    case OptionFamily::PairedBytes:
    case OptionFamily::SingleBytes: {
      const bool paired = family == OptionFamily::PairedBytes;
      // Any seven-byte command starting with 0x31 counts as one unlock step, whatever its other
      // bytes hold. Writes below need at least two such steps, and nothing here lowers the count
      // again.
      if (first == 0x31 && c.size() == 7) {
        ++optionUnlocks_;
        Ack(replyAt);
        return true;
      }
      if (c == "5") {
        // The first option byte goes out alone and each later byte goes out plain; the paired
        // family adds the complement after each later byte. For example, options_ {0xAA, 0x12}
        // paired gives AA 12 ED followed by the two check bytes.
        std::string reply(1, static_cast<char>(options_[0]));
        for (std::size_t i = 1; i < options_.size(); ++i) {
          reply.push_back(static_cast<char>(options_[i]));
          if (paired) reply.push_back(static_cast<char>(~options_[i]));
        }
        const std::span<const std::uint8_t> body(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size());
        // The 16-bit check over the body is appended high byte first.
        const std::uint16_t sum = StuffSum(body, 0x9B, 0x45);
        reply.push_back(Ch(sum >> 8));
        reply.push_back(Ch(sum));
        Answer(cmd, reply, replyAt);
        return true;
      }
      // '4' plus one byte writes options_[0]. '3' writes seven option bytes, so the command is 1 +
      // 7 = 8 bytes long, or 1 + 14 = 15 in the paired family, where each value is followed by its
      // complement.
      if ((first == '4' && c.size() == 2) || (first == '3' && c.size() == (paired ? 15u : 8u))) {
        if (optionUnlocks_ < 2) {
          Nack(cmd, replyAt, "option_write_while_locked");
          return true;
        }
        if (first == '4') {
          options_[0] = At(c, 1);
        } else {
          for (std::size_t i = 0; i < 7; ++i) {
            const std::uint8_t v = At(c, paired ? 1 + 2 * i : 1 + i);
            // On a pair whose second byte is not the complement of the first, the command is
            // nacked, but the bytes already stored in earlier passes of the loop stay written.
            if (paired && At(c, 2 + 2 * i) != static_cast<std::uint8_t>(~v)) {
              Nack(cmd, replyAt, "bad_option_pair");
              return true;
            }
            options_[1 + i] = v;
          }
        }
        Note(cmd.AtUs, first == '4' ? "protection written" : "option bytes written");
        Ack(replyAt);
        return true;
      }
      return false;
    }
    case OptionFamily::ProtectionA: {
      // The version strings are compared as text. Older versions use B1, B2 and B3, newer ones use
      // A0, A1 and A3, and A2 works in both.
      const bool older = !(setup_.IspVersion >= "2.00");
      if (c.size() != 1) return false;
      const std::uint8_t third = memory_.ContainerLength() == 0xD6C4 ? 0xF8 : 0xFC;
      if (first == 0xA0 && !older) {
        Answer(cmd, std::string(options_.begin(), options_.end()), replyAt);
      } else if (first == 0xB1 && older) {
        // The older read returns only options_[0] and options_[2].
        Answer(cmd, std::string{static_cast<char>(options_[0]), static_cast<char>(options_[2])}, replyAt);
      } else if (first == (older ? 0xB2 : 0xA1)) {
        options_[0] = 0x01;
        Ack(replyAt);
      } else if (first == 0xA2) {
        options_[1] = 0xF8;
        Ack(replyAt);
      } else if (first == (older ? 0xB3 : 0xA3)) {
        options_[2] = third;
        Ack(replyAt);
      } else {
        return false;
      }
      return true;
    }
    case OptionFamily::ProtectionD:
      if (c.size() == 1 && first == 0xB0) {
        Answer(cmd, std::string(options_.begin(), options_.end()), replyAt);
        return true;
      }
      if (c.size() == 23 && first == 0xB1) {
        // Bytes 1 to 16 must hold both keys in big-endian form, twice over. The last six bytes of
        // the 23-byte command are not checked.
        const std::string keys = Be32(kKey1) + Be32(kKey2) + Be32(kKey1) + Be32(kKey2);
        if (c.compare(1, 16, keys) != 0) {
          Nack(cmd, replyAt, "wrong_unlock_key");
          return true;
        }
        // The fixed option set replaces whatever was stored. No ack is sent; the restart takes the
        // reply's place.
        options_ = {0xD9, 0x02, 0xFF, 0xFF, 0xFF, 0xFC};
        Note(cmd.AtUs, "option bytes written");
        // The new option bytes take effect with a reset.
        StartRestart(replyAt, "option bytes loaded");
        return true;
      }
      return false;
    case OptionFamily::ProtectionE:
      if (c.size() == 1 && first == 0xA4) {
        // A nonzero protection byte is reported as an ack and zero as the answer "-".
        if (options_[0] != 0) {
          Ack(replyAt);
        } else {
          Answer(cmd, "-", replyAt);
        }
        return true;
      }
      if (c.size() == 9 && first == 0xA5) {
        // Bytes 1 to 8 must hold both keys in little-endian form.
        if (c.compare(1, 8, Le32(kOptKey1) + Le32(kOptKey2)) != 0) {
          Nack(cmd, replyAt, "wrong_unlock_key");
          return true;
        }
        options_[0] = 1;
        Note(cmd.AtUs, "read-out protection set");
        Ack(replyAt);
        return true;
      }
      return false;
    case OptionFamily::None: return false;
  }
  return false;
}

}  // namespace quillon::sim
