// What a crowd of writers costs: many threads report at once into one output
// that a steady reader empties, once with the output blocking and once
// non-blocking (where the report waits for room itself). Prints, for each
// output and mode, the wall time, the processor time of the writer threads
// together, their voluntary context switches, and whether every line arrived
// whole.
//
//   build/bench/bench/crowd_cost [WRITERS [LINES_EACH]]   default: 256 200
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "shape/shape.hpp"
#include "test/support.hpp"

namespace {

struct Figures {
  double wall_s = 0;
  double cpu_s = 0;
  long switches = 0;
  bool whole = false;
};

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Runs `writers` threads, each reporting `lines` squares into `ends[1]`, while
// one thread reads `ends[0]` to the end.
Figures Crowd(std::array<int, 2> ends, bool non_blocking, std::size_t writers, std::size_t lines) {
  fcntl(ends[1], F_SETFL, non_blocking ? O_NONBLOCK : 0);
  std::string received;
  std::thread reader([&] {
    std::array<char, 4096> buffer{};
    for (ssize_t n; (n = read(ends[0], buffer.data(), buffer.size())) > 0;) {
      received.append(buffer.data(), static_cast<std::size_t>(n));
    }
  });
  const std::vector<shape::Shape> shapes(lines, shape::Square{10});
  std::atomic<long> cpu_us{0};
  std::atomic<long> switches{0};
  const auto started = std::chrono::steady_clock::now();
  {
    const shape::test_support::StdoutRedirect redirect(ends[1]);
    std::vector<std::thread> crowd;
    for (std::size_t i = 0; i < writers; ++i) {
      crowd.emplace_back([&] {
        shape::PrintShapeDetails(shapes);
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        cpu_us += static_cast<long>((Seconds(usage.ru_utime) + Seconds(usage.ru_stime)) * 1e6);
        switches += usage.ru_nvcsw;
      });
    }
    for (std::thread& writer : crowd) {
      writer.join();
    }
  }
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - started;
  close(ends[1]);
  reader.join();
  close(ends[0]);
  return {wall.count(), static_cast<double>(cpu_us) / 1e6, switches,
          received == shape::test_support::Repeat(shape::test_support::kSquareLine, writers * lines)};
}

std::array<int, 2> DirectPipe() {
  std::array<int, 2> ends{};
  if (pipe2(ends.data(), O_DIRECT) != 0 || fcntl(ends[1], F_SETPIPE_SZ, 4096) < 0) {
    std::perror("pipe2");
    std::exit(1);
  }
  return ends;
}

// A pseudo-terminal in raw mode: [0] is the reading side, [1] the terminal.
std::array<int, 2> Terminal() {
  const int reading = posix_openpt(O_RDWR | O_NOCTTY);
  if (reading < 0 || grantpt(reading) != 0 || unlockpt(reading) != 0) {
    std::perror("posix_openpt");
    std::exit(1);
  }
  const int terminal = open(ptsname(reading), O_RDWR | O_NOCTTY);
  termios raw{};
  tcgetattr(terminal, &raw);
  cfmakeraw(&raw);
  tcsetattr(terminal, TCSANOW, &raw);
  return {reading, terminal};
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t writers = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const std::size_t lines = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 200;
  std::printf("%zu writers, %zu lines each\n", writers, lines);
  std::printf("%-26s %9s %9s %10s %s\n", "output", "wall s", "cpu s", "switches", "every line");
  struct Output {
    const char* name;
    std::array<int, 2> (*make)();
  };
  for (const Output output :
       {Output{"O_DIRECT pipe of 4 KiB", DirectPipe}, Output{"pseudo-terminal", Terminal}}) {
    Figures blocking{};
    for (const bool non_blocking : {false, true}) {
      const Figures f = Crowd(output.make(), non_blocking, writers, lines);
      std::printf("%-16s %-9s %9.3f %9.3f %10ld %s\n", output.name, non_blocking ? "nonblock" : "blocking",
                  f.wall_s, f.cpu_s, f.switches, f.whole ? "yes" : "NO");
      if (!non_blocking) {
        blocking = f;
      } else {
        std::printf("  non-blocking / blocking: wall %.2fx, cpu %.2fx\n", f.wall_s / blocking.wall_s,
                    f.cpu_s / blocking.cpu_s);
      }
    }
  }
}
