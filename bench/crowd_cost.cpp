// What a crowd of writers costs: many threads, or many processes, report at
// once into one output that one reader empties, once with the output blocking
// and once non-blocking (where the report itself must wait for room). Prints,
// for each output, crowd and mode, the wall time, the processor time of the
// writers together, their voluntary context switches and whether every line
// arrived whole, then the non-blocking crowd's wall and processor time over
// the blocking one's.
//
//   build/bench/bench/crowd_cost [--lines N] [--drain-every-ms] [--refused] [WRITERS...]
//
// Defaults: 2, 16 and 256 writers, 51,200 lines in all (at least 200 each),
// a reader that reads as fast as it can (--drain-every-ms: one read of at
// most 4 KiB a millisecond). --refused (as root): the outputs are root's and
// the writers run as nobody (effective uid 65534), so that Linux refuses the
// open of a blocking description (EACCES), as for a pipe or terminal that
// another user owns, and the report waits for room itself.
// A line may arrive split only where the output may take part of a write (a
// terminal, a stream socket): shape.hpp promises whole lines only where the
// output takes every write whole. Exits 1 where a line came out split from an
// output that takes every write whole.
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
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

struct Output {
  const char* name;
  std::array<int, 2> (*make)();  // [0] the reader's end, [1] the writers'
  bool takes_part;               // may take part of a write
};

struct Run {
  std::size_t writers;
  std::size_t lines;
  bool processes;
  bool non_blocking;
  bool drain_every_ms;
  bool refused;
};

// Runs the writers with nobody's rights where `run` asks for it, for as long
// as it lives (glibc changes every thread's).
class WritersRights {
 public:
  explicit WritersRights(const Run& run) : refused_(run.refused) {
    if (refused_ && seteuid(65534) != 0) {
      std::perror("seteuid (--refused needs root)");
      std::exit(1);
    }
  }
  ~WritersRights() {
    if (refused_ && seteuid(0) != 0) {
      std::perror("seteuid");
    }
  }
  WritersRights(const WritersRights&) = delete;
  WritersRights& operator=(const WritersRights&) = delete;

 private:
  bool refused_;
};

// Runs the crowd of `run` into `ends[1]` while this process reads `ends[0]`
// to the end. The writers start together, once all of them exist.
Figures Crowd(std::array<int, 2> ends, const Run& run) {
  fcntl(ends[1], F_SETFL, run.non_blocking ? O_NONBLOCK : 0);
  std::string received;
  std::thread reader([&] {
    received = shape::test_support::ReadAll(
        ends[0], 4096, run.drain_every_ms ? std::chrono::microseconds(1000) : std::chrono::microseconds(0));
  });
  const std::vector<shape::Shape> shapes(run.lines, shape::Square{10});
  std::array<int, 2> start{};  // closed to start the writers
  if (pipe(start.data()) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  const auto wait_for_start = [&start] {
    char byte = 0;
    while (read(start[0], &byte, 1) < 0) {
    }
  };
  double cpu_s = 0;
  long switches = 0;
  std::chrono::steady_clock::time_point started;
  const WritersRights rights(run);
  if (run.processes) {
    std::fflush(stdout);
    std::vector<pid_t> children;
    for (std::size_t i = 0; i < run.writers; ++i) {
      const pid_t child = shape::test_support::ForkTestChild();
      if (child == 0) {
        close(start[1]);
        dup2(ends[1], STDOUT_FILENO);
        close(ends[0]);
        close(ends[1]);
        wait_for_start();
        shape::PrintShapeDetails(shapes);
        _exit(0);
      }
      children.push_back(child);
    }
    close(ends[1]);
    started = std::chrono::steady_clock::now();
    close(start[1]);
    for (const pid_t child : children) {
      int status = 0;
      rusage usage{};
      wait4(child, &status, 0, &usage);
      cpu_s += Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
      switches += usage.ru_nvcsw;
    }
  } else {
    std::vector<double> cpu(run.writers);
    std::vector<long> voluntary(run.writers);
    {
      const shape::test_support::StdoutRedirect redirect(ends[1]);
      std::vector<std::thread> crowd;
      for (std::size_t i = 0; i < run.writers; ++i) {
        crowd.emplace_back([&, i] {
          wait_for_start();
          shape::PrintShapeDetails(shapes);
          rusage usage{};
          getrusage(RUSAGE_THREAD, &usage);
          cpu[i] = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
          voluntary[i] = usage.ru_nvcsw;
        });
      }
      started = std::chrono::steady_clock::now();
      close(start[1]);
      for (std::thread& writer : crowd) {
        writer.join();
      }
    }
    close(ends[1]);
    for (std::size_t i = 0; i < run.writers; ++i) {
      cpu_s += cpu[i];
      switches += voluntary[i];
    }
  }
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - started;
  close(start[0]);
  reader.join();
  close(ends[0]);
  return {wall.count(), cpu_s, switches,
          received == shape::test_support::Repeat(shape::test_support::kSquareLine, run.writers * run.lines)};
}

[[noreturn]] void Fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

std::array<int, 2> Pipe() {
  std::array<int, 2> ends{};
  if (pipe(ends.data()) != 0) {
    Fail("pipe");
  }
  return ends;
}

std::array<int, 2> DirectPipe() {
  std::array<int, 2> ends{};
  if (pipe2(ends.data(), O_DIRECT) != 0 || fcntl(ends[1], F_SETPIPE_SZ, 4096) < 0) {
    Fail("pipe2");
  }
  return ends;
}

// A FIFO in the file system, removed again once both ends are open.
std::array<int, 2> Fifo() {
  char folder[] = "/tmp/crowd_cost.XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    Fail("mkdtemp");
  }
  const std::string path = std::string(folder) + "/fifo";
  if (mkfifo(path.c_str(), 0600) != 0) {
    Fail("mkfifo");
  }
  const int reading = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  const int writing = open(path.c_str(), O_WRONLY);
  unlink(path.c_str());
  rmdir(folder);
  if (reading < 0 || writing < 0) {
    Fail("open");
  }
  fcntl(reading, F_SETFL, 0);
  return {reading, writing};
}

// A pseudo-terminal in raw mode: [0] is the reading side, [1] the terminal.
std::array<int, 2> Terminal() {
  const std::array<int, 2> ends = shape::test_support::RawTerminal();
  if (ends[0] < 0) {
    Fail("posix_openpt");
  }
  return ends;
}

std::array<int, 2> Socket(int type) {
  std::array<int, 2> ends{};
  if (socketpair(AF_UNIX, type, 0, ends.data()) != 0) {
    Fail("socketpair");
  }
  return ends;
}
std::array<int, 2> StreamSocket() { return Socket(SOCK_STREAM); }
std::array<int, 2> PacketSocket() { return Socket(SOCK_SEQPACKET); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> crowds;
  std::size_t lines = 0;  // each; 0: 51,200 in all
  bool drain_every_ms = false;
  bool refused = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--lines" && i + 1 < argc) {
      lines = std::strtoul(argv[++i], nullptr, 10);
    } else if (arg == "--drain-every-ms") {
      drain_every_ms = true;
    } else if (arg == "--refused") {
      refused = true;
    } else {
      crowds.push_back(std::strtoul(argv[i], nullptr, 10));
    }
  }
  if (crowds.empty()) {
    crowds = {2, 16, 256};
  }
  const Output outputs[] = {{"pipe", Pipe, false},
                            {"FIFO", Fifo, false},
                            {"O_DIRECT pipe of 4 KiB", DirectPipe, false},
                            {"pseudo-terminal", Terminal, true},
                            {"unix stream socket", StreamSocket, true},
                            {"unix SEQPACKET socket", PacketSocket, false}};
  std::printf("%s, a reader that %s%s\n",
              lines != 0 ? (std::to_string(lines) + " lines each").c_str() : "51,200 lines in all",
              drain_every_ms ? "reads at most 4 KiB a millisecond" : "reads as fast as it can",
              refused ? ", writers that may not open the output anew" : "");
  std::printf("%-24s %-10s %-9s %9s %9s %10s  %s\n", "output", "writers", "mode", "wall s", "cpu s",
              "switches", "every line whole");
  bool lost = false;  // a line split where the output takes every write whole
  for (const Output& output : outputs) {
    for (const bool processes : {false, true}) {
      for (const std::size_t writers : crowds) {
        Figures blocking{};
        for (const bool non_blocking : {false, true}) {
          const Run run{writers,        lines != 0 ? lines : std::max<std::size_t>(200, 51'200 / writers),
                        processes,      non_blocking,
                        drain_every_ms, refused};
          const Figures f = Crowd(output.make(), run);
          const std::string crowd = std::to_string(writers) + (processes ? " procs" : " threads");
          std::printf("%-24s %-10s %-9s %9.3f %9.3f %10ld  %s\n", output.name, crowd.c_str(),
                      non_blocking ? "nonblock" : "blocking", f.wall_s, f.cpu_s, f.switches,
                      f.whole             ? "yes"
                      : output.takes_part ? "no: a write was taken in part, as this output may"
                                          : "NO");
          lost = lost || (!f.whole && !output.takes_part);
          if (!non_blocking) {
            blocking = f;
          } else {
            std::printf("  non-blocking / blocking: wall %.2fx, cpu %.2fx\n", f.wall_s / blocking.wall_s,
                        f.cpu_s / blocking.cpu_s);
          }
        }
      }
    }
  }
  return lost ? 1 : 0;
}
