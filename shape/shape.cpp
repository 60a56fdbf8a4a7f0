#include "shape/shape.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string_view>
#include <variant>

#include <pthread.h>
#include <unistd.h>

#include "shape/format.hpp"

namespace shape {
namespace {

double Area(const Square& s) noexcept { return s.Side * s.Side; }
double Area(const Rectangle& r) noexcept { return r.Length * r.Width; }
double Area(const Triangle& t) noexcept { return (t.Base * t.Height) * 0.5; }

// Every name lies at the start of a zero-padded block of kNameBlock bytes, so
// that the report can copy a name with one fixed-size move (see AppendName).
constexpr std::size_t kNameBlock = 16;
using NameBlock = std::array<char, kNameBlock>;
constexpr NameBlock kSquareName{"Square"};
constexpr NameBlock kRectangleName{"Rectangle"};
constexpr NameBlock kTriangleName{"Triangle"};

std::string_view Name(const Square& /*unused*/) noexcept { return kSquareName.data(); }
std::string_view Name(const Rectangle& /*unused*/) noexcept { return kRectangleName.data(); }
std::string_view Name(const Triangle& /*unused*/) noexcept { return kTriangleName.data(); }

// Calls `operation` on the kind that `kinds` holds. Unlike std::visit this has
// no bad_variant_access path: the kinds copy without throwing, so the variant
// of a Shape always holds one of them.
template <class Kinds, class Operation>
auto WithKind(const Kinds& kinds, Operation operation) noexcept {
  if (const auto* square = std::get_if<Square>(&kinds)) {
    return operation(*square);
  }
  if (const auto* rectangle = std::get_if<Rectangle>(&kinds)) {
    return operation(*rectangle);
  }
  return operation(*std::get_if<Triangle>(&kinds));
}

constexpr std::string_view kBeforeName = "The area of ";
constexpr std::string_view kBeforeArea = " is: ";
constexpr std::size_t kMaxLineSize =
    kBeforeName.size() + kNameBlock + kBeforeArea.size() + internal::kMaxAreaSize + 1;

char* Append(std::string_view text, char* out) noexcept {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// Appends a name from Name(): copies its whole block, which a variable-length
// copy would turn into a loop of branches, and keeps only the name.
char* AppendName(std::string_view name, char* out) noexcept {
  std::memcpy(out, name.data(), kNameBlock);
  return out + name.size();
}

// Keeps SIGPIPE from reaching the calling thread while it lives, and leaves the
// thread's signal state as it found it.
//
// Writing to a pipe whose reader has gone raises SIGPIPE on the writing thread
// before write(2) can fail with EPIPE, and by default that ends the process.
// Blocking it leaves the signal pending instead; if the report caused it, it
// is taken back with a zero-timeout sigtimedwait before the mask is restored.
// A SIGPIPE that was already pending (only possible when the caller blocks it)
// is left alone, since standard signals do not queue and it cannot be told
// apart from ours.
class SigpipeBlock {
 public:
  SigpipeBlock() noexcept {
    sigemptyset(&sigpipe_);
    sigaddset(&sigpipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &sigpipe_, &caller_mask_);
    if (sigismember(&caller_mask_, SIGPIPE) == 1) {
      sigset_t pending;
      sigpending(&pending);
      already_pending_ = sigismember(&pending, SIGPIPE) == 1;
    }
  }

  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

  ~SigpipeBlock() {
    if (raised_ && !already_pending_) {
      // Returns at once: the signal is known to be pending.
      const timespec no_wait{};
      sigtimedwait(&sigpipe_, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &caller_mask_, nullptr);
  }

  // Call after a write fails with EPIPE: that write raised SIGPIPE.
  void NoteRaised() noexcept { raised_ = true; }

 private:
  sigset_t sigpipe_{};
  sigset_t caller_mask_{};
  bool already_pending_ = false;
  bool raised_ = false;
};

}  // namespace

double Shape::area() const noexcept {
  return WithKind(kind_, [](const auto& kind) { return Area(kind); });
}

std::string_view Shape::name() const noexcept {
  return WithKind(kind_, [](const auto& kind) { return Name(kind); });
}

void PrintShapeDetails(std::span<const Shape> shapes) noexcept {
  if (shapes.empty()) {
    return;
  }
  SigpipeBlock sigpipe_block;
  for (const Shape& item : shapes) {
    const std::string_view name = item.name();  // the name is asked before the area
    const double area = item.area();

    char line[kMaxLineSize];
    char* end = Append(kBeforeName, line);
    end = AppendName(name, end);
    end = Append(kBeforeArea, end);
    end = internal::FormatArea(area, end);
    *end++ = '\n';

    // One write per line; what it did is dropped: a lost line is not an error
    // of the report's. EINTR means nothing was written, so it is tried again.
    ssize_t written = 0;
    do {
      written = write(STDOUT_FILENO, line, static_cast<std::size_t>(end - line));
    } while (written < 0 && errno == EINTR);
    if (written < 0 && errno == EPIPE) {
      sigpipe_block.NoteRaised();
    }
  }
}

}  // namespace shape
