/*
 * Runs AES-128 through OpenSSL one 16-byte block at a time and builds the chaining mode around it.
 * Each AesEncipher or AesDecipher call loads the key into both contexts and resets chain_ to the
 * encryption of a zero block. It then chains full blocks as CBC and ends any short tail through
 * XorShortTail, so chain_ carries state only within one call.
 */
#include "protocol/block_cipher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace quillon {

// OpenSSL supplies AES-128 one block at a time (ECB without padding); the chaining mode
// around it is the boot loaders' own.
struct BlockCipher::Schedules {
  EVP_CIPHER_CTX* encrypt = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* decrypt = EVP_CIPHER_CTX_new();
  ~Schedules() {
    EVP_CIPHER_CTX_free(encrypt);
    EVP_CIPHER_CTX_free(decrypt);
  }
};

namespace {

// The result goes to a separate block and is copied back. Any output shorter than 16 bytes throws.
void RunBlock(EVP_CIPHER_CTX* ctx, AesBlock& block) {
  AesBlock out{};
  int written = 0;
  if (EVP_CipherUpdate(ctx, out.data(), &written, block.data(), static_cast<int>(block.size())) != 1 ||
      written != static_cast<int>(block.size()))
    throw std::runtime_error("AES block operation failed");
  block = out;
}

void XorInto(AesBlock& block, const AesBlock& with) {
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(block[i] ^ with[i]);
}

AesBlock BlockAt(const std::string& data, std::size_t at) {
  AesBlock block{};
  std::copy_n(reinterpret_cast<const std::uint8_t*>(data.data()) + at, block.size(), block.begin());
  return block;
}

void StoreAt(std::string& data, std::size_t at, const AesBlock& block) {
  std::copy(block.begin(), block.end(), reinterpret_cast<std::uint8_t*>(data.data()) + at);
}

}  // namespace

// A failed context allocation leaves a null pointer in Schedules, which is caught here before any
// block operation uses it.
BlockCipher::BlockCipher() : schedules_(std::make_unique<Schedules>()) {
  if (schedules_->encrypt == nullptr || schedules_->decrypt == nullptr)
    throw std::runtime_error("cannot create the AES contexts");
}

BlockCipher::~BlockCipher() = default;

void BlockCipher::ExpandKey(std::string_view keyText) {
  AesBlock key{};
  // Longer key text is cut and shorter text zero-padded. Padding is off because every call passes
  // exactly one block, and the local key copy is wiped afterwards.
  std::copy_n(keyText.begin(), std::min(keyText.size(), key.size()), key.begin());
  if (EVP_CipherInit_ex(schedules_->encrypt, EVP_aes_128_ecb(), nullptr, key.data(), nullptr, 1) != 1 ||
      EVP_CipherInit_ex(schedules_->decrypt, EVP_aes_128_ecb(), nullptr, key.data(), nullptr, 0) != 1)
    throw std::runtime_error("cannot set the AES key");
  EVP_CIPHER_CTX_set_padding(schedules_->encrypt, 0);
  EVP_CIPHER_CTX_set_padding(schedules_->decrypt, 0);
  key.fill(0);
  chain_.fill(0);
  AesEncryptBlock(chain_);
}

void BlockCipher::AesEncryptBlock(AesBlock& block) { RunBlock(schedules_->encrypt, block); }
void BlockCipher::AesDecryptBlock(AesBlock& block) { RunBlock(schedules_->decrypt, block); }

// A final block of 1 to 15 bytes is XORed with the encryption of the chaining value, in both
// directions.
void BlockCipher::XorShortTail(std::string& data, std::size_t at) {
  if (at >= data.size()) return;
  // Both directions leave the last ciphertext block in chain_, so the tail gets the same keystream
  // either way. For 20 bytes, the 4-byte tail at 16 is XORed with the first 4 bytes of the
  // encryption of block 0's ciphertext. A length divisible by 16 returns before this.
  AesEncryptBlock(chain_);
  for (std::size_t i = 0; at + i < data.size(); ++i)
    data[at + i] = static_cast<char>(static_cast<std::uint8_t>(data[at + i]) ^ chain_[i]);
}

void BlockCipher::AesEncipher(std::string& data, std::string_view keyText) {
  ExpandKey(keyText);
  std::size_t at = 0;
  for (; at + 16 <= data.size(); at += 16) {
    AesBlock x = BlockAt(data, at);
    XorInto(x, chain_);
    AesEncryptBlock(x);
    StoreAt(data, at, x);
    chain_ = x;
  }
  XorShortTail(data, at);
}

void BlockCipher::AesDecipher(std::string& data, std::string_view keyText) {
  ExpandKey(keyText);
  std::size_t at = 0;
  for (; at + 16 <= data.size(); at += 16) {
    // The ciphertext is kept in x because the next block chains on it, not on the plaintext just
    // stored.
    const AesBlock x = BlockAt(data, at);
    AesBlock p = x;
    AesDecryptBlock(p);
    XorInto(p, chain_);
    StoreAt(data, at, p);
    chain_ = x;
  }
  XorShortTail(data, at);
}

}  // namespace quillon
