#include "client/passwords.h"

#include <crypt.h>
#include <openssl/evp.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "client/shared_library.h"

namespace vantry {
namespace {

struct SchemeRow {
  PasswordScheme scheme;
  std::string_view name;
  const char* prefix;  // what crypt_gensalt takes, and what the hashes begin with
};

constexpr SchemeRow kSchemes[] = {
    {PasswordScheme::Des, "des", ""},
    {PasswordScheme::Sha512, "sha512", "$6$"},
    {PasswordScheme::Yescrypt, "yescrypt", "$y$"},
    {PasswordScheme::Bcrypt, "bcrypt", "$2b$"},
};

constexpr std::string_view kCryptAlphabet =
    "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::size_t kDesHashSize = 13;

const SchemeRow& rowOf(PasswordScheme scheme) {
  for (const SchemeRow& row : kSchemes) {
    if (row.scheme == scheme) return row;
  }
  return kSchemes[0];
}

bool isDesHash(std::string_view hash) {
  return hash.size() == kDesHashSize && hash.find_first_not_of(kCryptAlphabet) == hash.npos;
}

bool allOf(std::string_view text, std::string_view alphabet) {
  return text.find_first_not_of(alphabet) == text.npos;
}

// --- The shapes of stored hashes ---------------------------------------------

// Splits "$id$a$b$c" after `prefix` into its '$'-separated fields.
std::vector<std::string_view> fieldsAfter(std::string_view hash, std::string_view prefix) {
  std::vector<std::string_view> fields;
  std::string_view rest = hash.substr(prefix.size());
  for (;;) {
    std::size_t dollar = rest.find('$');
    fields.push_back(rest.substr(0, dollar));
    if (dollar == rest.npos) return fields;
    rest.remove_prefix(dollar + 1);
  }
}

// $1$ and $apr1$: a salt of up to eight characters, then 22 of the digest.
bool isMd5Shape(std::string_view hash, std::string_view prefix) {
  std::vector<std::string_view> f = fieldsAfter(hash, prefix);
  return f.size() == 2 && f[0].size() <= 8 && allOf(f[0], kCryptAlphabet) && f[1].size() == 22 &&
         allOf(f[1], kCryptAlphabet);
}

// $5$ and $6$: an optional rounds=N field, a salt of up to sixteen
// characters, then the digest.
bool isShaCryptShape(std::string_view hash, std::string_view prefix, std::size_t digestSize) {
  std::vector<std::string_view> f = fieldsAfter(hash, prefix);
  if (!f.empty() && f[0].starts_with("rounds=")) {
    std::string_view count = f[0].substr(7);
    if (count.empty() || count.size() > 9 || !allOf(count, "0123456789")) return false;
    f.erase(f.begin());
  }
  return f.size() == 2 && f[0].size() <= 16 && allOf(f[0], kCryptAlphabet) &&
         f[1].size() == digestSize && allOf(f[1], kCryptAlphabet);
}

// $2a$, $2b$, $2y$: a two-digit cost, then 22 characters of salt and 31 of
// digest.
bool isBcryptShape(std::string_view hash, std::string_view prefix) {
  std::vector<std::string_view> f = fieldsAfter(hash, prefix);
  return f.size() == 2 && f[0].size() == 2 && allOf(f[0], "0123456789") && f[1].size() == 53 &&
         allOf(f[1], kCryptAlphabet);
}

// $y$: parameters, salt, then 43 characters of digest.
bool isYescryptShape(std::string_view hash, std::string_view prefix) {
  std::vector<std::string_view> f = fieldsAfter(hash, prefix);
  return f.size() == 3 && !f[0].empty() && allOf(f[0], kCryptAlphabet) && !f[1].empty() &&
         allOf(f[1], kCryptAlphabet) && f[2].size() == 43 && allOf(f[2], kCryptAlphabet);
}

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kSha1Prefix = "{SHA}";
constexpr std::string_view kAprPrefix = "$apr1$";

// {SHA}: the 20 bytes of the digest in base64, 27 characters and one '='.
bool isSha1Shape(std::string_view hash, std::string_view prefix) {
  std::string_view digest = hash.substr(prefix.size());
  return digest.size() == 28 && allOf(digest.substr(0, 27), kBase64Alphabet) && digest[27] == '=';
}

// A format crypt may know that has no rule above (scrypt, gost-yescrypt,
// the BSD ones): crypt with any password must give back a text of the same
// shape, the same setting and a digest of the same length.
bool isOtherCryptShape(std::string_view hash) {
  if (!hash.starts_with('$') && !hash.starts_with('_')) return false;
  std::optional<std::string> sample = cryptWith("", hash);
  if (!sample || sample->size() != hash.size()) return false;
  std::size_t settingEnd = hash.rfind('$');
  if (settingEnd == hash.npos) settingEnd = std::min<std::size_t>(hash.size(), 9);
  return std::string_view(*sample).substr(0, settingEnd) == hash.substr(0, settingEnd);
}

enum class Verifier { Crypt, AprMd5, Sha1 };

struct FormatRule {
  std::string_view prefix;
  Verifier verifier;
  bool (*hasShape)(std::string_view hash, std::string_view prefix);
};

const FormatRule kFormats[] = {
    {kAprPrefix, Verifier::AprMd5, isMd5Shape},
    {kSha1Prefix, Verifier::Sha1, isSha1Shape},
    {"$1$", Verifier::Crypt, isMd5Shape},
    {"$5$", Verifier::Crypt,
     [](std::string_view h, std::string_view p) { return isShaCryptShape(h, p, 43); }},
    {"$6$", Verifier::Crypt,
     [](std::string_view h, std::string_view p) { return isShaCryptShape(h, p, 86); }},
    {"$2a$", Verifier::Crypt, isBcryptShape},
    {"$2b$", Verifier::Crypt, isBcryptShape},
    {"$2y$", Verifier::Crypt, isBcryptShape},
    {"$y$", Verifier::Crypt, isYescryptShape},
};

// How `stored` is checked; nullopt when it is no hash.
std::optional<Verifier> verifierOf(std::string_view stored) {
  if (isDesHash(stored)) return Verifier::Crypt;
  for (const FormatRule& rule : kFormats) {
    if (stored.starts_with(rule.prefix)) {
      if (!rule.hasShape(stored, rule.prefix)) return std::nullopt;
      return rule.verifier;
    }
  }
  if (isOtherCryptShape(stored)) return Verifier::Crypt;
  return std::nullopt;
}

// --- The digests crypt lacks ---------------------------------------------------

// libcrypto, for the digests of the formats crypt lacks. Loaded when such a
// hash is first checked, so that the sign-ins of every other format do not
// pay for it at each process start.
struct Libcrypto {
  LibraryHandle handle;
  decltype(&EVP_MD_CTX_new) newContext = nullptr;
  decltype(&EVP_MD_CTX_free) freeContext = nullptr;
  decltype(&EVP_DigestInit_ex) init = nullptr;
  decltype(&EVP_DigestUpdate) update = nullptr;
  decltype(&EVP_DigestFinal_ex) final = nullptr;
  decltype(&EVP_md5) md5 = nullptr;
  decltype(&EVP_sha1) sha1 = nullptr;
  decltype(&EVP_EncodeBlock) encodeBlock = nullptr;
};

std::unique_ptr<Libcrypto> loadLibcrypto() {
  std::string error;
  auto lib = std::make_unique<Libcrypto>();
  lib->handle = loadLibrary("libcrypto.so.3", "the OpenSSL library", "libssl3", error);
  if (!lib->handle) return nullptr;
  void* h = lib->handle.get();
  auto look = [h, &error](const char* name, auto& function) {
    return lookUp(h, name, function, "The OpenSSL library", error);
  };
  bool ok = look("EVP_MD_CTX_new", lib->newContext) && look("EVP_MD_CTX_free", lib->freeContext) &&
            look("EVP_DigestInit_ex", lib->init) && look("EVP_DigestUpdate", lib->update) &&
            look("EVP_DigestFinal_ex", lib->final) && look("EVP_md5", lib->md5) &&
            look("EVP_sha1", lib->sha1) && look("EVP_EncodeBlock", lib->encodeBlock);
  return ok ? std::move(lib) : nullptr;
}

// Loaded once, by the first thread that asks; null when it cannot be.
const Libcrypto* libcrypto() {
  static const std::unique_ptr<Libcrypto> loaded = loadLibcrypto();
  return loaded.get();
}

// One digest computed piece by piece; every step fails once one has.
class Digest {
 public:
  // The member of Libcrypto that gives the algorithm: &Libcrypto::md5.
  using Algorithm = decltype(&EVP_md5) Libcrypto::*;
  explicit Digest(Algorithm algorithm) : lib_(libcrypto()), context_(nullptr, ContextFree{lib_}) {
    if (!lib_) return;
    context_.reset(lib_->newContext());
    ok_ = context_ && lib_->init(context_.get(), (lib_->*algorithm)(), nullptr) == 1;
  }
  Digest& add(std::string_view bytes) {
    ok_ = ok_ && lib_->update(context_.get(), bytes.data(), bytes.size()) == 1;
    return *this;
  }
  // The digest of what was added; nullopt when the library failed.
  std::optional<std::string> finish() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned size = 0;
    if (!ok_ || lib_->final(context_.get(), out.data(), &size) != 1) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(out.data()), size);
  }

 private:
  struct ContextFree {
    const Libcrypto* lib;
    void operator()(EVP_MD_CTX* context) const { lib->freeContext(context); }
  };
  const Libcrypto* lib_;
  std::unique_ptr<EVP_MD_CTX, ContextFree> context_;
  bool ok_ = false;
};

// The MD5-based crypt algorithm with the magic `prefix` ("$apr1$" for
// Apache's variant, "$1$" for the original); `setting` is a stored hash or
// its prefix and salt.
std::optional<std::string> md5Crypt(std::string_view password, std::string_view setting,
                                    std::string_view prefix) {
  std::string_view salt = setting.substr(prefix.size());
  salt = salt.substr(0, std::min<std::size_t>(salt.find('$'), 8));

  std::optional<std::string> alternate =
      Digest(&Libcrypto::md5).add(password).add(salt).add(password).finish();
  if (!alternate) return std::nullopt;
  Digest first(&Libcrypto::md5);
  first.add(password).add(prefix).add(salt);
  for (std::size_t left = password.size(); left > 0; left -= std::min<std::size_t>(left, 16)) {
    first.add(std::string_view(*alternate).substr(0, std::min<std::size_t>(left, 16)));
  }
  const char zero = '\0';
  for (std::size_t bits = password.size(); bits != 0; bits >>= 1) {
    first.add((bits & 1) ? std::string_view(&zero, 1) : password.substr(0, 1));
  }
  std::optional<std::string> result = first.finish();
  for (int round = 0; result && round < 1000; ++round) {
    Digest next(&Libcrypto::md5);
    next.add((round & 1) ? password : std::string_view(*result));
    if (round % 3) next.add(salt);
    if (round % 7) next.add(password);
    next.add((round & 1) ? std::string_view(*result) : password);
    result = next.finish();
  }
  if (!result || result->size() != 16) return std::nullopt;

  auto byte = [&](int i) {
    return static_cast<unsigned char>((*result)[static_cast<std::size_t>(i)]);
  };
  std::string out = std::string(prefix) + std::string(salt) + "$";
  auto append64 = [&out](unsigned long value, int characters) {
    for (; characters > 0; --characters, value >>= 6) out += kCryptAlphabet[value & 0x3f];
  };
  constexpr int kGroups[5][3] = {{0, 6, 12}, {1, 7, 13}, {2, 8, 14}, {3, 9, 15}, {4, 10, 5}};
  for (const auto& g : kGroups) {
    append64((static_cast<unsigned long>(byte(g[0])) << 16) | (byte(g[1]) << 8) | byte(g[2]), 4);
  }
  append64(byte(11), 2);
  return out;
}

std::optional<std::string> sha1Hash(std::string_view password) {
  std::optional<std::string> digest = Digest(&Libcrypto::sha1).add(password).finish();
  if (!digest) return std::nullopt;
  std::array<unsigned char, 32> encoded{};
  int size = libcrypto()->encodeBlock(encoded.data(),
                                      reinterpret_cast<const unsigned char*>(digest->data()),
                                      static_cast<int>(digest->size()));
  return std::string(kSha1Prefix) +
         std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(size));
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  unsigned difference = a.size() == b.size() ? 0 : 1;
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    difference |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  }
  return difference == 0;
}

}  // namespace

std::optional<PasswordScheme> passwordSchemeNamed(std::string_view name) {
  for (const SchemeRow& row : kSchemes) {
    if (row.name == name) return row.scheme;
  }
  return std::nullopt;
}

std::optional<PasswordScheme> schemeOfHash(std::string_view storedHash) {
  if (isDesHash(storedHash)) return PasswordScheme::Des;
  for (const SchemeRow& row : kSchemes) {
    if (*row.prefix && storedHash.starts_with(row.prefix)) return row.scheme;
  }
  return std::nullopt;
}

// crypt_r keeps nothing between calls, so threads may check passwords at
// the same time. The copy of the password and crypt's work area are wiped
// before they are freed: a long-running process must not leave passwords
// behind in freed memory.
std::optional<std::string> cryptWith(std::string_view password, std::string_view setting) {
  auto data = std::make_unique<crypt_data>();
  std::string key(password);
  std::string salt(setting);
  const char* hash = crypt_r(key.c_str(), salt.c_str(), data.get());
  std::optional<std::string> result;
  if (hash && hash[0] != '*') result = std::string(hash);
  explicit_bzero(key.data(), key.size());
  explicit_bzero(data.get(), sizeof(crypt_data));
  return result;
}

std::optional<std::string> hashPassword(std::string_view password, PasswordScheme scheme) {
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting{};
  // A count of 0 asks for the library's recommended cost; no random bytes of
  // our own make it read them from the system's random source.
  const char* made = crypt_gensalt_rn(rowOf(scheme).prefix, 0, nullptr, 0, setting.data(),
                                      static_cast<int>(setting.size()));
  if (!made || made[0] == '*') return std::nullopt;
  return cryptWith(password, made);
}

bool isVerifiableHash(std::string_view stored) {
  return verifierOf(stored).has_value();
}

std::optional<std::string> md5CryptWith(std::string_view password, std::string_view setting) {
  return md5Crypt(password, setting, setting.starts_with(kAprPrefix) ? kAprPrefix : "$1$");
}

PasswordCheck verifyPassword(std::string_view password, std::string_view storedHash) {
  std::optional<Verifier> verifier = verifierOf(storedHash);
  if (!verifier) return PasswordCheck::Unverifiable;
  std::optional<std::string> computed;
  switch (*verifier) {
    case Verifier::Crypt:
      computed = cryptWith(password, storedHash);
      break;
    case Verifier::AprMd5:
      computed = md5Crypt(password, storedHash, kAprPrefix);
      break;
    case Verifier::Sha1:
      computed = sha1Hash(password);
      break;
  }
  if (!computed) return PasswordCheck::Unverifiable;
  return constantTimeEquals(*computed, storedHash) ? PasswordCheck::Matches
                                                   : PasswordCheck::Differs;
}

}  // namespace vantry
