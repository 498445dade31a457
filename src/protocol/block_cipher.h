// The block cipher of the enciphered boot loaders: AES-128 in a chaining mode whose
// initialisation vector is the encryption of a zero block and whose final short block is
// XORed with the encryption of the last chaining value.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quillon {

using AesBlock = std::array<std::uint8_t, 16>;

// The key schedule and the chaining value of one procedure, rebuilt by every call.
class BlockCipher {
 public:
  BlockCipher();
  ~BlockCipher();
  BlockCipher(const BlockCipher&) = delete;
  BlockCipher& operator=(const BlockCipher&) = delete;

  // Enciphers or deciphers data in place with the key text (cut or zero-padded to 16 bytes).
  void AesEncipher(std::string& data, std::string_view keyText);
  void AesDecipher(std::string& data, std::string_view keyText);

  // One AES-128 block operation with the current key schedule.
  void AesEncryptBlock(AesBlock& block);
  void AesDecryptBlock(AesBlock& block);

 private:
  void ExpandKey(std::string_view keyText);
  void XorShortTail(std::string& data, std::size_t at);

  struct Schedules;
  std::unique_ptr<Schedules> schedules_;
  AesBlock chain_{};
};

}  // namespace quillon
