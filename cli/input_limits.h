// Reading a whole input (a request, a CSV table, a batch of arguments) with a ceiling on its
// size, so that an endless source such as /dev/zero or a pipe that never closes is refused
// instead of growing the process until the machine gives out.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zucli {

// The ceiling when --max-input is not given: 256 MiB.
inline constexpr std::uint64_t kDefaultMaxInputBytes = std::uint64_t{256} << 20;

// Why an input could not be read. what() is one line without a command prefix, naming the
// source ("standard input" or the path) and, for kTooLarge, the limit in bytes, e.g.
// "/dev/zero: longer than the input limit of 268435456 bytes (raise it with --max-input)".
class InputError : public std::runtime_error {
 public:
  enum class Kind { kCannotOpen, kDirectory, kReadFailed, kTooLarge };
  InputError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Reads all of path ("-" means standard input) and returns it, reading at most maxBytes + 1
// bytes: a source with more than maxBytes bytes throws InputError(kTooLarge) without reading
// further. maxBytes 0 means kDefaultMaxInputBytes (an option left unset). A directory, a path that cannot be opened and a read error throw the other kinds.
// Throws std::bad_alloc only if maxBytes itself cannot be held in memory.
std::string readInputLimited(const std::string& path, std::uint64_t maxBytes);

// The name used for path in messages: "standard input" for "-", else the path.
std::string inputSourceName(const std::string& path);

}  // namespace zucli
