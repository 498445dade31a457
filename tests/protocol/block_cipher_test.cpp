/*
 * Checks BlockCipher's AES work against fixed data and against OpenSSL: one block encrypted and
 * decrypted, whole blocks enciphered as AES-128-CBC whose vector is the encrypted zero block, a
 * short tail XORed with a further encryption of the chain value, round trips for every length up
 * to 64, and key text cut or zero-padded to 16 bytes. Calling AesEncipher on an empty string loads
 * the key schedule that the single-block calls then use.
 */
#include "protocol/block_cipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace quillon {
namespace {

// Each value is narrowed to a char, so 0..255 become raw bytes.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// n bytes counting up from start, wrapping at 256; Counting(16) gives the key bytes 0 to 15.
std::string Counting(std::size_t n, int start = 0) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(start + static_cast<int>(i)));
  return s;
}

TEST(BlockCipher, Fips197ExampleBlock) {
  BlockCipher cipher;
  std::string nothing;
  cipher.AesEncipher(nothing, Counting(16));  // sets the key schedule
  AesBlock block{};
  // The block bytes are 00, 11, 22, up to FF.
  for (std::size_t i = 0; i < 16; ++i) block[i] = static_cast<std::uint8_t>(i * 0x11);
  cipher.AesEncryptBlock(block);
  const AesBlock expected = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                             0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
  EXPECT_EQ(block, expected);
  // Decrypting must give back the bytes that went in.
  cipher.AesDecryptBlock(block);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(block[i], i * 0x11);
}

// AES-128-CBC straight from OpenSSL, with the given initialisation vector.
std::string OpenSslCbc(const std::string& key, const AesBlock& iv, const std::string& plain) {
  // Padding is turned off, so plain must be a whole number of blocks; out has 16 spare bytes for
  // the final call and is then cut to n + tail.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(plain.size() + 16, '\0');
  int n = 0, tail = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                     iv.data());
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

TEST(BlockCipher, WholeBlocksAreCbcWithTheEncryptedZeroBlockAsVector) {
  const std::string key = "sample key text!";
  BlockCipher cipher;
  std::string nothing;
  cipher.AesEncipher(nothing, key);
  AesBlock iv{};
  // iv becomes E(0) under the key, the vector the encipherment is expected to start from.
  cipher.AesEncryptBlock(iv);
  // 32 bytes are exactly two blocks, so no short tail takes part.
  const std::string plain = Counting(32, 7);
  std::string data = plain;
  cipher.AesEncipher(data, key);
  EXPECT_EQ(data, OpenSslCbc(key, iv, plain));
}

TEST(BlockCipher, ShortTailIsXoredWithTheEncryptedChainValue) {
  const std::string key = Counting(16, 40);
  BlockCipher cipher;
  std::string nothing;
  cipher.AesEncipher(nothing, key);
  AesBlock pad{};
  cipher.AesEncryptBlock(pad);
  // With only 5 bytes there is no whole block, so the chain value is still E(0) and the tail's pad
  // is E(E(0)).
  cipher.AesEncryptBlock(pad);  // E(E(0))
  const std::string plain = "short";
  std::string data = plain;
  cipher.AesEncipher(data, key);
  for (std::size_t i = 0; i < plain.size(); ++i)
    EXPECT_EQ(static_cast<std::uint8_t>(data[i]), static_cast<std::uint8_t>(plain[i]) ^ pad[i]);
  cipher.AesEncipher(data, key);  // the same XOR again restores it
  EXPECT_EQ(data, plain);
}

TEST(BlockCipher, DecipherRestoresEveryLength) {
  BlockCipher cipher;
  // Lengths 0..64 cover empty input, tails alone, exact multiples of 16 and blocks followed by a
  // tail, all under a 3-byte key that must be padded.
  for (std::size_t n = 0; n <= 64; ++n) {
    const std::string plain = Counting(n, 3);
    std::string data = plain;
    cipher.AesEncipher(data, "k3y");
    // An empty string cannot change, so only longer ones must differ.
    if (n > 0) {
      EXPECT_NE(data, plain) << n;
    }
    cipher.AesDecipher(data, "k3y");
    EXPECT_EQ(data, plain) << n;
  }
}

TEST(BlockCipher, KeyTextIsCutOrPaddedTo16Bytes) {
  const std::string plain = Counting(40, 1);
  const struct {
    std::string given, equivalent;
  } cases[] = {{Counting(20, 9), Counting(16, 9)}, {Bytes({1, 2, 3, 4, 5}), Bytes({1, 2, 3, 4, 5}) + std::string(11, '\0')}};
  for (const auto& c : cases) {
    BlockCipher cipher;
    std::string a = plain, b = plain;
    cipher.AesEncipher(a, c.given);
    cipher.AesEncipher(b, c.equivalent);
    EXPECT_EQ(a, b);
  }
}

}  // namespace
}  // namespace quillon
