// The URL codecs: decoding any text never grows it and decodes the same in
// place and by copy; encoding writes only the characters that need no coding
// and percent codes, and decoding gives the text back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/codecs.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool isPlain(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         std::string_view(" *-./@_").find(c) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  std::string inPlace(input);
  vantry::urlDecode(inPlace);
  require(inPlace.size() <= input.size());
  require(inPlace == vantry::urlDecoded(input));

  std::string encoded = vantry::urlEncode(input);
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%') {
      require(i + 2 < encoded.size() && isHex(encoded[i + 1]) && isHex(encoded[i + 2]));
      i += 2;
    } else {
      require(isPlain(encoded[i]));
    }
  }
  require(vantry::urlDecoded(encoded) == input);
  return 0;
}
