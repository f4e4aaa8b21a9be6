// Bounded reading of a whole input; see input_limits.h.
#include "cli/input_limits.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace zucli {

std::string inputSourceName(const std::string& path) { return path == "-" ? "standard input" : path; }

std::string readInputLimited(const std::string& path, std::uint64_t maxBytes) {
  if (maxBytes == 0) maxBytes = kDefaultMaxInputBytes;
  const std::string source = inputSourceName(path);
  std::FILE* stream = stdin;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> owned(nullptr, &std::fclose);
  if (path != "-") {
    // A directory opens as a stream on some systems and fails only at the first read: name it.
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
      throw InputError(InputError::Kind::kDirectory, source + ": is a directory, not a file");
    }
    owned.reset(std::fopen(path.c_str(), "rb"));
    if (!owned) {
      throw InputError(InputError::Kind::kCannotOpen, source + ": cannot open the file");
    }
    stream = owned.get();
  }
  std::string text;
  // Read in blocks; the loop ends at end of input, at an error, or at the first byte past the
  // limit, so an endless source costs at most maxBytes + one block of memory.
  constexpr std::size_t kBlock = std::size_t{1} << 16;
  char block[kBlock];
  for (;;) {
    const std::size_t got = std::fread(block, 1, kBlock, stream);
    if (got > 0) {
      if (static_cast<std::uint64_t>(text.size()) + got > maxBytes) {
        throw InputError(InputError::Kind::kTooLarge,
                         source + ": longer than the input limit of " + std::to_string(maxBytes) +
                             " bytes (raise it with --max-input)");
      }
      text.append(block, got);
    }
    if (got < kBlock) {
      if (std::ferror(stream)) {
        const int code = errno;
        std::clearerr(stream);
        // EISDIR covers a directory given as standard input.
        if (code == EISDIR) {
          throw InputError(InputError::Kind::kDirectory, source + ": is a directory, not a file");
        }
        throw InputError(InputError::Kind::kReadFailed,
                         source + ": read failed" + (code != 0 ? std::string(" (") + std::strerror(code) + ")" : ""));
      }
      if (std::feof(stream)) break;
    }
  }
  return text;
}

}  // namespace zucli
