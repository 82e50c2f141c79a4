// The form reader on a POST body: the first line of the input is the
// CONTENT_LENGTH value (without a newline, the body's own length), the rest
// the body. Whatever comes in, the reader either refuses it with its error or
// gives fields within the limits that read back as stored.
#include "web/form.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/request.h"

namespace {

// The body as a file descriptor, as a web server hands it to the CGI.
class BodyFile {
 public:
  explicit BodyFile(std::string_view body) : fd_(memfd_create("body", 0)) {
    if (fd_ < 0) std::abort();
    std::size_t written = 0;
    while (written < body.size()) {
      ssize_t n = ::write(fd_, body.data() + written, body.size() - written);
      if (n <= 0) std::abort();
      written += static_cast<std::size_t>(n);
    }
    if (::lseek(fd_, 0, SEEK_SET) != 0) std::abort();
  }
  ~BodyFile() { ::close(fd_); }
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t newline = input.find('\n');
  std::string contentLength = newline == std::string_view::npos
                                  ? std::to_string(input.size())
                                  : std::string(input.substr(0, newline));
  std::string_view body = newline == std::string_view::npos ? input : input.substr(newline + 1);

  BodyFile file(body);
  vantry::CgiInput cgi;
  cgi.bodyFd = file.fd();
  cgi.getEnv = [&](const char* name) -> std::optional<std::string> {
    std::string_view wanted(name);
    if (wanted == "REQUEST_METHOD") return std::string("POST");
    if (wanted == "CONTENT_LENGTH") return contentLength;
    return std::nullopt;
  };

  vantry::FormVars vars;
  try {
    vantry::parseForm(cgi, vars);
  } catch (const vantry::FormInputError& e) {
    require(!e.message.empty());
    return 0;
  }
  for (const vantry::FormVar& var : vars.records()) {
    require(var.name.size() <= vantry::kMaxFormNameLength);
    require(var.name.find('\0') == std::string::npos);
    require(var.value.has_value());
    require(vars.getFormVar(var.name) == var.value);
    for (std::string_view piece : vantry::splitValues(*var.value)) {
      require(piece.size() <= vantry::kMaxFormValueLength);
      require(piece.find('\0') == std::string_view::npos);
    }
  }
  return 0;
}
