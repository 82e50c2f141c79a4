// Stored hashes of every format that htpasswd files carry: which are hashes at
// all, and that each checks the right password and no other.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "client/passwords.h"

namespace vantry {
namespace {

// The hash Debian's htpasswd writes for `password` with `flag` (-m, -B, ...).
std::string htpasswdHash(const std::string& flag, const std::string& password) {
  std::string command = "htpasswd -nb " + flag + " someone '" + password + "' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return "";
  std::string output;
  std::array<char, 256> buffer{};
  while (fgets(buffer.data(), static_cast<int>(buffer.size()), pipe.get())) output += buffer.data();
  std::string line = output.substr(0, output.find('\n'));
  return line.starts_with("someone:") ? line.substr(8) : "";
}

TEST(HashFormats, EveryHtpasswdFormatVerifies) {
  const struct {
    const char* flag;
    const char* prefix;
    bool readsWholePassword;
  } cases[] = {
      {"-m", "$apr1$", true}, {"-B", "$2y$", true}, {"-s", "{SHA}", true},
      {"-d", "", false},      {"-2", "$5$", true},  {"-5", "$6$", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    std::string hash = htpasswdHash(c.flag, "Tr0ub4dor&3x");
    ASSERT_FALSE(hash.empty()) << "htpasswd " << c.flag << " wrote nothing (apache2-utils)";
    EXPECT_TRUE(hash.starts_with(c.prefix)) << hash;
    EXPECT_TRUE(isVerifiableHash(hash)) << hash;
    EXPECT_EQ(verifyPassword("Tr0ub4dor&3x", hash), PasswordCheck::Matches) << hash;
    EXPECT_EQ(verifyPassword("tr0ub4dor&3x", hash), PasswordCheck::Differs) << hash;
    EXPECT_EQ(verifyPassword("", hash), PasswordCheck::Differs) << hash;
    // DES reads the first eight characters only.
    EXPECT_EQ(verifyPassword("Tr0ub4doXXXX", hash),
              c.readsWholePassword ? PasswordCheck::Differs : PasswordCheck::Matches)
        << hash;
  }
}

TEST(HashFormats, PlainTextIsNeverAHash) {
  std::string plain = htpasswdHash("-p", "Tr0ub4dor&3x");
  ASSERT_EQ(plain, "Tr0ub4dor&3x");
  EXPECT_FALSE(isVerifiableHash(plain));
  EXPECT_EQ(verifyPassword("Tr0ub4dor&3x", plain), PasswordCheck::Unverifiable);
}

// Values that look like a format but are not whole hashes of it.
TEST(HashFormats, ShapesThatAreNoHash) {
  std::string sha512 = cryptWith("pw", "$6$saltsalt").value();
  std::string bcrypt = cryptWith("pw", "$2y$05$abcdefghijklmnopqrstuu").value();
  std::string apr = "$apr1$abcdefgh$0123456789abcdefghijkl";
  const struct {
    std::string stored;
    bool verifiable;
  } cases[] = {
      {"", false},
      {"!", false},
      {"*", false},
      {"!locked", false},
      {"secret", false},
      {"abcdefghijklm", true},  // thirteen characters of the DES alphabet
      {"abcdefghijkl:", false},
      {apr, true},
      {apr.substr(0, apr.size() - 1), false},
      {"$apr1$abcdefghi$0123456789abcdefghijkl", false},  // salt over eight
      {"$apr1$abc$efg$0123456789abcdefghijkl", false},
      {"{SHA}" + std::string(27, 'A') + "=", true},
      {"{SHA}" + std::string(28, 'A'), false},
      {"{SHA}", false},
      {sha512, true},
      {sha512 + "x", false},
      {sha512.substr(0, sha512.size() - 1), false},
      {"$6$rounds=5000$saltsalt$" + sha512.substr(sha512.rfind('$') + 1), true},
      {"$6$rounds=$saltsalt$" + sha512.substr(sha512.rfind('$') + 1), false},
      {bcrypt, true},
      {"$2a$" + bcrypt.substr(4), true},
      {"$2b$" + bcrypt.substr(4), true},
      {"$2y$5$" + bcrypt.substr(7), false},
      {bcrypt.substr(0, bcrypt.size() - 1), false},
      {"$9$abc$def", false},
      {"$y$", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isVerifiableHash(c.stored), c.verifiable) << "'" << c.stored << "'";
    if (!c.verifiable) {
      EXPECT_EQ(verifyPassword("pw", c.stored), PasswordCheck::Unverifiable) << c.stored;
    }
  }
  EXPECT_EQ(verifyPassword("pw", sha512), PasswordCheck::Matches);
}

// The MD5 crypt computed here agrees with the system's for $1$, over the
// lengths where the algorithm's loops change course (0, 1, 16, 17, 33).
TEST(HashFormats, Md5CryptAgreesWithTheSystemsCrypt) {
  for (std::size_t length : {0u, 1u, 7u, 8u, 15u, 16u, 17u, 32u, 33u, 100u}) {
    std::string password;
    for (std::size_t i = 0; i < length; ++i) password += static_cast<char>('a' + i % 26);
    for (const char* salt : {"$1$", "$1$x", "$1$saltsalt", "$1$saltsaltmore"}) {
      std::optional<std::string> system = cryptWith(password, salt);
      ASSERT_TRUE(system) << salt;
      EXPECT_EQ(md5CryptWith(password, salt), system) << length << " " << salt;
    }
  }
}

}  // namespace
}  // namespace vantry
