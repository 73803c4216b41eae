// Measures portpulse against the physical limit of a run (a process that only sleeps 300 ms),
// against the practical limit (a plain C program that makes the same system calls in the same
// order) and against what a user might write instead (the same run as a short Python script):
// whole-run wall time, start to set command, pulse accuracy idle and with every core busy (with and
// without the privilege to raise the priority), peak memory, size, growth with long file tails, and
// the Windows build under wine. Prints a Markdown report and writes it, with an SVG plot of the
// reset's lateness.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program. RunOnce and RunCrowd copy the list as the base of
// each child's environment and add the journal's variable to it.
extern char** environ;

namespace {
namespace fs = std::filesystem;

// The nominal pulse. Figures::Add subtracts it from each measured gap to get the lateness, and the
// report adds it back where it shows a pulse's length, so both must use this one value.
constexpr double kPulseMs = 300.0;

// The clock that the device library's journal stamps its lines with: CLOCK_MONOTONIC on Linux;
// under wine QueryPerformanceCounter, which runs on CLOCK_MONOTONIC_RAW. Start and set are taken
// on the same one, or their difference carries the two clocks' drift apart.
int64_t NowNs(clockid_t clock = CLOCK_MONOTONIC) {
  // The seconds are widened before the multiplication, so the product is formed in 64 bits
  // whatever the width of time_t.
  timespec now;
  clock_gettime(clock, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Names are kept with their leading dashes, as typed. A name given twice keeps its last value,
// except --variant, which gathers all of its values.
struct Options {
  std::map<std::string, std::string> values;
  std::vector<std::string> variants;  // every --variant, in order
  // The fallback stands in only for a name that was not given: one given with an empty value
  // yields the empty string.
  std::string Get(const std::string& name, const std::string& fallback = "") const {
    auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
  }
};

Options Parse(int argc, char** argv) {
  Options options;
  // Arguments are read in pairs of name and value, and a last name without a value is dropped.
  // With `bench --pairs 50 --out`, argc is 4: i = 1 takes the pair, then i = 3 fails 3 + 1 < 4 and
  // the loop ends.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--variant") {
      options.variants.emplace_back(argv[i + 1]);
    } else {
      options.values[argv[i]] = argv[i + 1];
    }
  }
  return options;
}

// A build choice of portpulse's, and the build that the bench makes without it (by the name of
// its target).
struct BuildChoice {
  // Has to equal the file name of the build handed over by --variant, since ChoiceOf looks it up
  // by that.
  const char* variant;
  const char* without;  // what that build is
  const char* choice;   // the choice, as the report names it
  // Goes into the report between a colon and a full stop, so it starts in lower case and carries
  // no stop of its own.
  const char* why;      // why it is made, in a line
};
constexpr BuildChoice kBuildChoices[] = {
    {"portpulse-O2", "built `-O2`, for speed, not for size", "A release built for size (`-Os`)",
     "a run spends well under a millisecond in its own code, and more of its start mapping and "
     "touching the program's pages"},
    {"portpulse-O3", "built `-O3`, CMake's release default", "`-Os` rather than CMake's `-O3`",
     "as for `-O2`, and more so"},
    {"portpulse-no-section-gc",
     "every function linked in, not only those a run can reach (no section collection)",
     "Only what a run can reach linked in (`-ffunction-sections -fdata-sections`, "
     "`--gc-sections`)",
     "what no run calls is left out, not mapped at every start"},
    {"portpulse-shared-runtime", "the C++ runtime loaded from its shared library",
     "The C++ runtime inside the program (`-static-libstdc++ -static-libgcc`)",
     "loading and relocating the shared runtime costs a run more than all its own work"},
    {"portpulse-verbose-terminate", "the C++ runtime's own terminate handler, with its demangler",
     "A terminate handler that only aborts (`app/plain_terminate_static_runtime.cpp`)",
     "the runtime's own prints the type of what escaped through a demangler, a fifth of the "
     "program, and a run ends as plainly without it"},
};

// Returns null for a build that the table does not know. Such a build is still measured and gets
// its table row under its file name, but no line among the reasons. The pointer leads into the
// constant table, so it stays valid for the whole run.
const BuildChoice* ChoiceOf(const std::string& variant) {
  for (const BuildChoice& choice : kBuildChoices) {
    if (variant == choice.variant) return &choice;
  }
  return nullptr;
}

// One measured run of a program.
struct Sample {
  // Taken from just before the fork until the child is reaped, so creating the process, loading it
  // and tearing it down are all included.
  double wall_ms = 0;
  long peak_rss_kib = 0;
  std::optional<double> start_to_set_ms;  // from the launch to the set command reaching the library
  std::optional<double> gap_ms;           // from the set command to the reset command
  // The exit code, or 128 plus the signal number for a run that a signal ended, such as 137 for
  // SIGKILL (128 + 9). Figures::Add counts anything but 0 as a failure.
  int status = 0;
};

struct Journal {
  std::optional<int64_t> set_ns, reset_ns;
};

// Picks the set and reset times out of the library's journal, whose lines hold a time stamp in
// nanoseconds, a process id, the function's name and then its details. A file that does not exist
// gives no lines and so an empty Journal, which is the normal case for programs that never open
// the device.
Journal ReadJournal(const fs::path& path) {
  Journal journal;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    int64_t t;
    long pid;
    std::string name, word;
    words >> t >> pid >> name;
    // A line that does not start with two numbers also ends here: the first failed extraction
    // stops the later ones, and the name stays empty.
    if (name != "WriteAduDevice") continue;
    while (words >> word) {
      // Whole words are compared, so a write with any other bytes is passed over. If a command
      // occurs more than once the last one counts, which is why RunOnce starts each run with no
      // journal.
      if (word == "bytes=736b31") journal.set_ns = t;    // "sk1"
      if (word == "bytes=726b31") journal.reset_ns = t;  // "rk1"
    }
  }
  return journal;
}

// Runs of portpulse on one port take turns, and the next one's set waits until the port has been
// low for a pulse: a run started sooner after the last one would measure that wait, not the run.
bool TakesTurns(const std::vector<std::string>& command) {
  // Every argument is examined, not just the first, because portpulse may be started through
  // setpriv or wine. Only the file name counts, not its directory: `wine /w/portpulse.exe`
  // matches, `/portpulse/reference_pulse` does not. The prefix also takes in the builds made
  // without one of the choices.
  for (const std::string& arg : command) {
    if (fs::path(arg).filename().string().starts_with("portpulse")) return true;
  }
  return false;
}
// When the last run that takes turns was reaped, on CLOCK_MONOTONIC even if the run itself was
// timed on another clock, because LeaveThePortItsLowTime compares it with that clock. The initial
// 0 means no wait once the clock is past 310 ms.
int64_t port_low_from = 0;
void LeaveThePortItsLowTime() {
  constexpr int64_t kLowNs = 310'000'000;  // the pulse, and a little for the clocks
  // The remainder is worked out afresh after each sleep, since nanosleep returns early on a
  // signal. If the last run ended 100 ms ago, 210'000'000 ns are left; if it ended more than 310
  // ms ago, the loop is not entered.
  for (int64_t left = port_low_from + kLowNs - NowNs(); left > 0;
       left = port_low_from + kLowNs - NowNs()) {
    // nanosleep rejects a nanosecond part of a full second or more, hence the split into quotient
    // and remainder.
    timespec pause{static_cast<time_t>(left / 1'000'000'000),
                   static_cast<long>(left % 1'000'000'000)};
    nanosleep(&pause, nullptr);
  }
}

// Runs one program to its end and gathers its figures from three sources: the clock around it, the
// kernel's accounting for the child, and the journal that the device library wrote meanwhile.
// `same_clock` says whether `start` and the journal's stamps may be subtracted to give a start to
// set time; `clock` is the one that `start` and `end` are read on.
Sample RunOnce(const std::vector<std::string>& command, const fs::path& cwd,
               const std::vector<std::string>& extra_env, const fs::path& journal, bool same_clock,
               clockid_t clock = CLOCK_MONOTONIC) {
  const bool takes_turns = TakesTurns(command);
  // Comes before the start is taken, so the pause for the port is not part of the figures.
  if (takes_turns) LeaveThePortItsLowTime();
  std::error_code ignored;
  // Lines left by an earlier run would otherwise be read as this one's, above all after a program
  // that writes none.
  fs::remove(journal, ignored);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  // These hold pointers into `args` and `env`, so neither may change once the pointers are taken.
  // `args` is a copy because execve wants writable character pointers and `command` is const. Both
  // lists end in a null pointer, as execve requires.
  std::vector<char*> argv, envp;
  std::vector<std::string> args = command;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int64_t start = NowNs(clock);
  pid_t pid = fork();
  // The child leaves by _exit, not exit, so that it does not flush the parent's copied output
  // buffers or run its exit handlers. A failed chdir or execve ends with 127, which shows up as a
  // failed run.
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    // Only standard output is discarded; what a program writes to standard error still reaches the
    // terminal.
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 rather than waitpid with getrusage: RUSAGE_CHILDREN reports the largest peak among all
  // children reaped so far, which would hide the peak of every smaller run after a large one.
  wait4(pid, &status, 0, &usage);
  int64_t end = NowNs(clock);
  if (takes_turns) port_low_from = NowNs();

  Sample sample;
  sample.wall_ms = (end - start) / 1e6;
  sample.peak_rss_kib = usage.ru_maxrss;
  sample.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  Journal calls = ReadJournal(journal);
  // Left empty, rather than zero, where the times cannot be compared or no set was seen, so that
  // such a run does not pull the median down. The gap below needs no such condition: both of its
  // stamps come from the journal's own clock.
  if (calls.set_ns && same_clock) sample.start_to_set_ms = (*calls.set_ns - start) / 1e6;
  if (calls.set_ns && calls.reset_ns) sample.gap_ms = (*calls.reset_ns - *calls.set_ns) / 1e6;
  return sample;
}

// Interpolates linearly between the two nearest sorted values. For 10, 20, 30, 40 and q = 0.25,
// `at` is 0.75, so the result lies three quarters of the way from 10 to 20, at 17.5. The values
// are taken by copy because sorting must not disturb the caller's series.
double Quantile(std::vector<double> values, double q) {
  // Has to come first: size() - 1 on an empty vector would wrap round to a huge index.
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  double at = q * (values.size() - 1);
  size_t low = static_cast<size_t>(std::floor(at));
  // At q = 1 `low` is already the last index, and the limit keeps `high` from running past the
  // end. That makes Quantile(values, 1.0) the maximum, which the report uses for its worst cases.
  size_t high = std::min(values.size() - 1, low + 1);
  return values[low] + (values[high] - values[low]) * (at - low);
}

struct Series {
  std::vector<double> values;
  double median() const { return Quantile(values, 0.5); }
  std::string Summary(int decimals = 2) const {
    if (values.empty()) return "n/a";
    char text[160];
    std::snprintf(text, sizeof text, "%.*f (IQR %.*f–%.*f, n=%zu)", decimals, median(), decimals,
                  Quantile(values, 0.25), decimals, Quantile(values, 0.75), values.size());
    return text;
  }
};

// Collects the runs of one program under one condition. The series may differ in length: wall time
// and memory are taken from every run, the other two only where the journal gave them.
struct Figures {
  Series wall, rss_mib, start_to_set, lateness_ms;
  int failures = 0;
  void Add(const Sample& s) {
    // A failed run is counted, yet its wall time and memory still enter the series, so read the
    // medians together with the row of failed runs.
    if (s.status != 0) ++failures;
    wall.values.push_back(s.wall_ms);
    rss_mib.values.push_back(s.peak_rss_kib / 1024.0);
    if (s.start_to_set_ms) start_to_set.values.push_back(*s.start_to_set_ms);
    // Negative for a pulse shorter than 300 ms: a gap of 300.12 ms gives 0.12, one of 299.9 ms
    // gives -0.1.
    if (s.gap_ms) lateness_ms.values.push_back(*s.gap_ms - kPulseMs);
  }
};

void WriteFile(const fs::path& path, const std::string& bytes) {
  // The temporary stream closes at the end of this statement, so the bytes have left the program's
  // buffer before the next run is started.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string FileSystemName(const fs::path& path) {
  struct statfs info;
  if (statfs(path.c_str(), &info) != 0) return "unknown";
  // The cast lets the large constants match where f_type is a signed 32-bit number and would come
  // out negative.
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53:
      return "ext4";
    case 0x01021994:
      return "tmpfs";
    case 0x794c7630:
      return "overlayfs";
    case 0x58465342:
      return "xfs";
    case 0x9123683e:
      return "btrfs";
    default: {
      char hex[32];
      std::snprintf(hex, sizeof hex, "fs 0x%lx", static_cast<unsigned long>(info.f_type));
      return hex;
    }
  }
}

// Strips a copy in the work directory and leaves the program itself as it is, so that programs
// with and without symbols compare alike. If strip is absent or fails, the size is that of the
// program as built.
uintmax_t StrippedSize(const fs::path& program, const fs::path& work) {
  fs::path copy = work / (program.filename().string() + ".stripped");
  std::string command = "strip -o '" + copy.string() + "' '" + program.string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return fs::file_size(program);
  return fs::file_size(copy);
}

struct Variant {
  std::string name;
  Figures figures;
};

// `count` runs started at once on one port, taking turns: how long each that counted waited from
// its launch to its set command, and how many counted before the others gave up.
struct Crowd {
  // Holds only the runs that reached their set command; a run that gave up has no entry, so this
  // can be much shorter than the crowd.
  Series start_to_set_ms;
  double all_done_ms = 0;
  int failures = 0;
  long counted = 0;
};

// Starts `count` copies as fast as it can fork, waits for all of them and then sorts out their
// shared journal by process id. Arguments and environment are prepared before the first fork, so
// that nothing but the forks lies between one launch and the next.
Crowd RunCrowd(const std::string& program, const fs::path& cwd, const fs::path& tally,
               const std::vector<std::string>& extra_env, const fs::path& journal, int count) {
  std::error_code ignored;
  fs::remove(journal, ignored);
  // Starting from 0 makes the number read back at the end the count of this crowd alone.
  WriteFile(tally, " 0 \r\n");
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program;
  char* argv[] = {path.data(), nullptr};

  // Launch times by process id, to be matched with the id on each journal line. Each is taken
  // before its fork, so the fork itself counts as part of the wait.
  std::map<long, int64_t> launched;
  const int64_t first = NowNs();
  for (int i = 0; i < count; ++i) {
    int64_t at = NowNs();
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(cwd.c_str()) != 0) _exit(127);
      execve(argv[0], argv, envp.data());
      _exit(127);
    }
    launched[pid] = at;
  }
  Crowd crowd;
  for (int i = 0; i < count; ++i) {
    int status = 0;
    // Takes whichever child ends next, so the bench may have no other children at this point.
    // WithCoresBusy has reaped its spinners by then.
    wait(&status);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++crowd.failures;
  }
  port_low_from = NowNs();
  crowd.all_done_ms = (NowNs() - first) / 1e6;
  std::ifstream in(journal);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    int64_t t;
    long pid;
    std::string name;
    words >> t >> pid >> name;
    // Matches only the start of the bytes, unlike ReadJournal, and skips lines from processes that
    // were not launched here.
    if (name == "WriteAduDevice" && line.find("bytes=736b") != std::string::npos &&
        launched.count(pid) != 0) {
      crowd.start_to_set_ms.values.push_back((t - launched[pid]) / 1e6);
    }
  }
  std::ifstream counted(tally);
  // Extraction skips the leading space and stops at the one after the digits, so " 12 \r\n" reads
  // as 12.
  counted >> crowd.counted;
  return crowd;
}

// Every core busy with a spinning process while `work` runs.
void WithCoresBusy(const std::function<void()>& work) {
  std::vector<pid_t> spinners;
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  for (long i = 0; i < cores; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      // volatile obliges the compiler to carry out each step, so the loop really keeps a core
      // occupied.
      volatile unsigned long spin = 0;
      for (;;) spin = spin + 1;
    }
    spinners.push_back(pid);
  }
  work();
  // All are killed before any is waited for, so none goes on spinning while another is reaped. The
  // reaping matters too: RunCrowd's wait() accepts any child and would otherwise count a dead
  // spinner as one of its runs.
  for (pid_t pid : spinners) kill(pid, SIGKILL);
  for (pid_t pid : spinners) waitpid(pid, nullptr, 0);
}

std::string CpuModel() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    // The first core's line is enough. The value follows a colon and one space, hence + 2. Where
    // cpuinfo has no such line, the loop runs out and the name is unknown.
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "unknown CPU";
}

std::string Ms(double value, int decimals = 2) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f ms", decimals, value);
  return text;
}

// Takes MiB, the unit of Figures::rss_mib, and prints KiB: 0.25 gives "256 KiB". It is used for
// differences, so the result may be negative.
std::string Kib(double mib) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f KiB", mib * 1024);
  return text;
}

// Takes milliseconds and prints whole microseconds: 0.053 gives "53 µs".
std::string Us(double ms) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f µs", ms * 1000);
  return text;
}

// A cumulative plot of the reset's lateness, one line per condition.
void WriteSvg(const fs::path& path, const std::vector<std::pair<std::string, Series>>& lines) {
  const double width = 640, height = 320, left = 60, right = 20, top = 30, bottom = 50;
  double most = 0;
  // An empty series has NaN as its quantile. It has to be the second argument: std::max returns
  // the first unless the first is smaller, and no comparison with NaN holds, so `most` is kept.
  for (const auto& [name, series] : lines) most = std::max(most, Quantile(series.values, 0.99));
  // The axis ends a fifth beyond the largest 99th percentile, so a single extreme run does not
  // squeeze the curves together. The floor of 0.05 ms keeps the scale above zero for the divisions
  // below.
  most = std::max(most * 1.2, 0.05);
  const char* colours[] = {"#1f77b4", "#d62728", "#2ca02c"};
  std::ostringstream svg;
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
      << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      << "<text x=\"" << left << "\" y=\"18\" font-size=\"14\">Lateness of the reset after 300 ms"
      << " (cumulative share of runs)</text>\n";
  double plot_w = width - left - right, plot_h = height - top - bottom;
  svg << "<rect x=\"" << left << "\" y=\"" << top << "\" width=\"" << plot_w << "\" height=\""
      << plot_h << "\" fill=\"none\" stroke=\"#888\"/>\n";
  for (int i = 0; i <= 4; ++i) {
    // SVG counts y downwards, so the share is inverted: with a plot 240 high starting at 30, 0%
    // lies at y = 270 and 100% at y = 30. The lateness labels are cut to whole microseconds; on
    // the smallest axis they read 0, 12, 25, 37 and 50.
    double x = left + plot_w * i / 4, y = top + plot_h * (4 - i) / 4;
    svg << "<text x=\"" << x << "\" y=\"" << height - bottom + 16 << "\" text-anchor=\"middle\">"
        << static_cast<int>(most * 1000 * i / 4) << "</text>\n";
    svg << "<text x=\"" << left - 6 << "\" y=\"" << y + 4 << "\" text-anchor=\"end\">" << i * 25
        << "%</text>\n";
  }
  svg << "<text x=\"" << left + plot_w / 2 << "\" y=\"" << height - 12
      << "\" text-anchor=\"middle\">lateness (µs)</text>\n";
  for (size_t l = 0; l < lines.size(); ++l) {
    std::vector<double> values = lines[l].second.values;
    // A condition that was not measured gets neither a curve nor a name in the legend, as happens
    // to the unprivileged runs when the bench is not root.
    if (values.empty()) continue;
    std::sort(values.begin(), values.end());
    svg << "<polyline fill=\"none\" stroke=\"" << colours[l % 3]
        << "\" stroke-width=\"2\" points=\"";
    for (size_t i = 0; i < values.size(); ++i) {
      // Runs beyond the axis are drawn on its right edge and early ones on its left, so the curve
      // still climbs to 100% inside the frame.
      double x = left + plot_w * std::clamp(values[i] / most, 0.0, 1.0);
      // The share of runs that were at most this late. Of four values the first stands at 25% (y =
      // 210) and the last at 100% (y = 30).
      double y = top + plot_h * (1.0 - static_cast<double>(i + 1) / values.size());
      svg << x << "," << y << " ";
    }
    // The names are stacked upwards from the lower right corner, 16 units apart: y = 258, 242,
    // 226.
    svg << "\"/>\n<text x=\"" << left + plot_w - 8 << "\" y=\"" << top + plot_h - 12 - 16 * l
        << "\" text-anchor=\"end\" fill=\"" << colours[l % 3] << "\">" << lines[l].first
        << "</text>\n";
  }
  svg << "</svg>\n";
  WriteFile(path, svg.str());
}

}  // namespace

int main(int argc, char** argv) {
  Options options = Parse(argc, argv);
  const fs::path build = options.Get("--build");
  // Has to be an absolute path: each child changes into this directory before its execve, and the
  // program and journal paths built from it would otherwise be looked up beneath it again.
  const fs::path work = options.Get("--work");
  const int pairs = std::atoi(options.Get("--pairs", "200").c_str());
  const int growth_runs = std::atoi(options.Get("--growth-runs", "20").c_str());
  const int wine_pairs = std::atoi(options.Get("--wine-pairs", "20").c_str());
  const int choice_rounds = std::atoi(options.Get("--choice-rounds", "100").c_str());

  // Deletes the whole directory, so --work must name one that holds nothing worth keeping. It also
  // guarantees that the copies below meet no files of the same name, on which copy_file would
  // throw.
  fs::remove_all(work);
  const fs::path dir = work / "program";
  fs::create_directories(dir);
  fs::copy_file(fs::absolute(build / "portpulse"), dir / "portpulse");
  fs::copy_file(fs::absolute(build / "standin" / "libAduHid.so"), dir / "libAduHid.so");
  fs::copy_file(fs::absolute(options.Get("--reference")), dir / "reference_pulse");
  fs::copy_file(fs::absolute(options.Get("--reference-setup")), dir / "reference_pulse_setup");
  fs::copy_file(options.Get("--naive"), dir / "naive_pulse.py");
  fs::copy_file(fs::absolute(options.Get("--start-only-c")), dir / "start_only_c");
  fs::copy_file(fs::absolute(options.Get("--start-only-cxx")), dir / "start_only_cxx");
  // The digit belongs to the commands that ReadJournal looks for: with another port here no set or
  // reset would be recognised, and every time taken from the journal would be missing.
  WriteFile(dir / "Port Number.txt", "1\r\n");
  WriteFile(dir / "Drovik Tally.txt", " 0 \r\n");
  const fs::path journal = work / "journal.txt";
  // The library writes to the path in this variable and RunOnce reads from `journal`, so the two
  // must stay the same file.
  const std::vector<std::string> env = {"ADUHID_JOURNAL=" + journal.string()};
  const std::vector<std::string> portpulse = {(dir / "portpulse").string()};
  const std::vector<std::string> sleeper = {fs::absolute(options.Get("--sleeper")).string()};
  // The script's times include env and the start of the interpreter, since RunOnce measures from
  // the launch of the first program in the list.
  const std::vector<std::string> naive = {"/usr/bin/env", "python3",
                                          (dir / "naive_pulse.py").string()};

  const std::vector<std::string> reference = {(dir / "reference_pulse").string()};
  const std::vector<std::string> reference_setup = {(dir / "reference_pulse_setup").string()};
  const std::vector<std::string> start_only_c = {(dir / "start_only_c").string()};
  const std::vector<std::string> start_only_cxx = {(dir / "start_only_cxx").string()};

  std::fprintf(stderr,
               "bench: %d rounds of portpulse, the C reference with and without the set-up and the "
               "bare sleep...\n",
               pairs);
  Figures ours, plain, bare, script, plain_setup, started_c, started_cxx;
  // Each round in its own random order: a fixed one would always hand the same program the flush
  // that the one before it left to the disk.
  std::mt19937 random(20261222);
  for (int i = 0; i < pairs; ++i) {
    // The numbers merely name the six programs; shuffling them runs each exactly once per round.
    // Those that only sleep or only start also pass `true`, which does no harm: without a journal
    // their start to set stays empty.
    int order[6] = {0, 1, 2, 3, 4, 5};
    std::shuffle(std::begin(order), std::end(order), random);
    for (int which : order) {
      if (which == 4) started_c.Add(RunOnce(start_only_c, work, env, journal, true));
      if (which == 5) started_cxx.Add(RunOnce(start_only_cxx, work, env, journal, true));
      if (which == 0) ours.Add(RunOnce(portpulse, work, env, journal, true));
      if (which == 1) plain.Add(RunOnce(reference, work, env, journal, true));
      if (which == 2) bare.Add(RunOnce(sleeper, work, env, journal, true));
      if (which == 3) plain_setup.Add(RunOnce(reference_setup, work, env, journal, true));
    }
  }
  std::fprintf(stderr, "bench: naive script...\n");
  // Runs after the rounds, not within them, and as often as --growth-runs says, so its sample is
  // smaller than the others'.
  for (int i = 0; i < growth_runs; ++i) script.Add(RunOnce(naive, work, env, journal, true));

  std::fprintf(stderr, "bench: %d runs with every core busy, with and without privilege...\n",
               pairs);
  // Without the privilege to take a real-time policy: root less CAP_SYS_NICE, under the default
  // real-time priority limit of 0.
  const bool privileged = geteuid() == 0;
  // setpriv replaces itself with portpulse, so process id, status and memory are still those of
  // the measured run. The capability is taken from the bounding set as well because root would
  // regain it from there at the exec. Its runs pass `false` below, since the time from the launch
  // would include setpriv's own start.
  std::vector<std::string> unprivileged = {"/usr/bin/setpriv", "--bounding-set=-sys_nice",
                                           "--inh-caps=-sys_nice", portpulse[0]};
  Figures busy, busy_unprivileged;
  WithCoresBusy([&] {
    // Both kinds alternate under the same load, so that a change in the machine's state meets them
    // equally. Without root the second series stays empty, and its table row and curve are left
    // out.
    for (int i = 0; i < pairs; ++i) {
      busy.Add(RunOnce(portpulse, work, env, journal, true));
      if (privileged) busy_unprivileged.Add(RunOnce(unprivileged, work, env, journal, false));
    }
  });

  std::fprintf(stderr, "bench: 200 runs started at once...\n");
  const Crowd crowd = RunCrowd(portpulse[0], work, dir / "Drovik Tally.txt", env, journal, 200);

  std::fprintf(stderr, "bench: %d runs with 100 MB after each first line...\n", growth_runs);
  // The tails are made on disk, not in this process: a large parent would lend its memory to
  // every child it forks until the child's exec, and show up in the child's peak.
  const fs::path tally_template = work / "tally-with-tail.txt";
  {
    // Both streams live in this block only, so that they are flushed and closed before the sync
    // that follows and before any run reads the files.
    std::ofstream port(dir / "Port Number.txt", std::ios::binary | std::ios::trunc);
    std::ofstream tally(tally_template, std::ios::binary | std::ios::trunc);
    port << "1\r\n";
    tally << " 0 \r\n";
    // Counts the bytes of the tail alone, up to 104'857'600, and may pass that by less than one
    // line. The same text goes into both files.
    for (size_t written = 0, i = 0; written < (100u << 20); ++i) {
      std::string line = "further line ";
      line += std::to_string(i);
      line += "\r\n";
      port << line;
      tally << line;
      written += line.size();
    }
  }
  Figures short_files, long_port, long_tally;
  sync();  // the tails are on disk, as a real file's would be, not waiting in the page cache
  for (int i = 0; i < growth_runs; ++i) {
    // Only the port file has a tail here. The next loop keeps it and adds one to the tally, which
    // is what the report's column for both files means.
    long_port.Add(RunOnce(portpulse, work, env, journal, true));
  }
  for (int i = 0; i < growth_runs; ++i) {
    // The run cuts the tally to its one line, so the tail is laid anew before each one.
    fs::copy_file(tally_template, dir / "Drovik Tally.txt", fs::copy_options::overwrite_existing);
    // Without this the copy would still be on its way to the disk during the run, and its cost
    // would fall into the measured time.
    sync();
    long_tally.Add(RunOnce(portpulse, work, env, journal, true));
  }
  // Restores the plain files for the short runs and for the rounds of build choices, which read
  // the same two.
  WriteFile(dir / "Port Number.txt", "1\r\n");
  WriteFile(dir / "Drovik Tally.txt", " 0 \r\n");
  for (int i = 0; i < growth_runs; ++i)
    short_files.Add(RunOnce(portpulse, work, env, journal, true));

  // portpulse without each of its build choices, in rounds of a random order with portpulse.
  std::vector<Variant> variants;
  for (const std::string& path : options.variants) {
    const fs::path from = fs::absolute(path);
    // copy_file throws if the name exists already, so each variant needs a file name of its own,
    // different from the programs copied above.
    fs::copy_file(from, dir / from.filename());
    variants.push_back({from.filename().string(), {}});
  }
  // Kept apart from `ours`, so that the variants are compared with portpulse runs from the same
  // rounds rather than from minutes earlier.
  Figures choices_ours;
  if (!variants.empty()) {
    std::fprintf(stderr, "bench: %d rounds of portpulse and %zu builds without a choice...\n",
                 choice_rounds, variants.size());
    // One place more than there are variants: the last index stands for portpulse itself. With
    // five variants, 0 to 4 are theirs and 5 is portpulse.
    std::vector<size_t> order(variants.size() + 1);
    for (int i = 0; i < choice_rounds; ++i) {
      for (size_t k = 0; k < order.size(); ++k) order[k] = k;
      std::shuffle(order.begin(), order.end(), random);
      for (size_t which : order) {
        if (which == variants.size()) {
          choices_ours.Add(RunOnce(portpulse, work, env, journal, true));
        } else {
          // The file name should start with "portpulse", as those in kBuildChoices do: TakesTurns
          // goes by that when it decides whether to leave the port its low time first.
          const std::vector<std::string> command = {(dir / variants[which].name).string()};
          variants[which].figures.Add(RunOnce(command, work, env, journal, true));
        }
      }
    }
  }

  // The Windows builds under wine, both widths, against a plain C Windows program that does the
  // same system work with the same hidden window (and one without it), and a bare GUI sleeper;
  // each round in a random order, each program started straight from wine's loader.
  struct WineFigures {
    std::string width;
    Figures ours, reference, no_window, bare;
    uintmax_t size_kib = 0;
  };
  std::vector<WineFigures> wine_results;
  for (const char* width : {"x64", "x86"}) {
    const std::string build_dir = options.Get(std::string("--windows-") + width);
    // A width whose option was not given is passed over. If that is so for both, the report has a
    // note in place of the wine tables.
    if (build_dir.empty()) continue;
    std::fprintf(stderr, "bench: %d rounds under wine (%s)...\n", wine_pairs, width);
    const fs::path windows_dir = work / (std::string("windows-") + width);
    fs::create_directories(windows_dir);
    const fs::path from = fs::absolute(build_dir);
    fs::copy_file(from / "portpulse.exe", windows_dir / "portpulse.exe");
    fs::copy_file(from / "standin" / "AduHid.dll", windows_dir / "AduHid.dll");
    for (const char* exe :
         {"sleep300.exe", "reference_pulse_window.exe", "reference_pulse_nowindow.exe"}) {
      fs::copy_file(from / "bench" / exe, windows_dir / exe);
    }
    WriteFile(windows_dir / "Port Number.txt", "1\r\n");
    WriteFile(windows_dir / "Drovik Tally.txt", " 0 \r\n");
    std::vector<std::string> wine_env = {"WINEPREFIX=" + options.Get("--wineprefix"),
                                         "WINEDEBUG=-all", "ADUHID_JOURNAL=Z:" + journal.string()};
    // Only the journal's entry is rewritten, by its position, so the order of the list matters:
    // WINEPREFIX is a Unix path and must keep its slashes. Z: is wine's usual name for the root
    // directory, so /w/journal.txt becomes Z:\w\journal.txt.
    std::replace(wine_env[2].begin(), wine_env[2].end(), '/', '\\');
    const std::string wine = options.Get("--wine", "/usr/bin/wine");
    auto windows = [&](const char* exe) {
      return std::vector<std::string>{wine, (windows_dir / exe).string()};
    };
    // The sleeper passes `false` for `journalled`, as it issues no set command whose time could be
    // compared with its start.
    auto run = [&](const char* exe, bool journalled) {
      return RunOnce(windows(exe), work, wine_env, journal, journalled, CLOCK_MONOTONIC_RAW);
    };
    run("sleep300.exe", false);  // starts the wineserver, which the rounds then share
    WineFigures figures;
    figures.width = width;
    figures.size_kib = fs::file_size(windows_dir / "portpulse.exe") / 1024;
    for (int i = 0; i < wine_pairs; ++i) {
      int order[4] = {0, 1, 2, 3};
      std::shuffle(std::begin(order), std::end(order), random);
      for (int which : order) {
        if (which == 0) figures.ours.Add(run("portpulse.exe", true));
        if (which == 1) figures.reference.Add(run("reference_pulse_window.exe", true));
        if (which == 2) figures.no_window.Add(run("reference_pulse_nowindow.exe", true));
        if (which == 3) figures.bare.Add(run("sleep300.exe", false));
      }
    }
    wine_results.push_back(std::move(figures));
  }

  // The report.
  std::ostringstream md;
  // A difference of medians, not a median of differences: the runs of one round are not paired
  // with each other. The other comparisons in the report are formed the same way.
  double overhead = ours.wall.median() - bare.wall.median();
  md << "# portpulse benchmark\n\n"
     << "Commit " << options.Get("--commit", "unknown") << ", built by "
     << options.Get("--compiler", "unknown") << " (Release). Machine: " << CpuModel() << ", "
     << sysconf(_SC_NPROCESSORS_ONLN) << " cores; program directory on " << FileSystemName(dir)
     << ". Medians with interquartile range (IQR). Each round runs portpulse, the plain C "
        "reference with and without the run's set-up, "
     << "the bare sleep and the programs that only start in a random order, so that drift and the "
     << "disk's flushes fall on all alike.\n\n"
     << "## Whole run\n\n"
     << "| figure | portpulse | plain C reference | bare sleep 300 ms | naive Python script |\n"
     << "|---|---|---|---|---|\n"
     << "| wall time | " << ours.wall.Summary() << " | " << plain.wall.Summary() << " | "
     << bare.wall.Summary() << " | " << script.wall.Summary() << " |\n"
     << "| overhead against the bare sleep | " << Ms(overhead) << " | "
     << Ms(plain.wall.median() - bare.wall.median()) << " | — | "
     << Ms(script.wall.median() - bare.wall.median()) << " |\n"
     << "| portpulse against the reference | " << Ms(ours.wall.median() - plain.wall.median(), 3)
     << " | — | — | — |\n"
     << "| start to set command | " << ours.start_to_set.Summary(3) << " ms | "
     << plain.start_to_set.Summary(3) << " ms | — | " << script.start_to_set.Summary(3) << " ms |\n"
     << "| start to set, against the reference | "
     << Ms(ours.start_to_set.median() - plain.start_to_set.median(), 3) << " | — | — | — |\n"
     << "| peak resident memory | " << ours.rss_mib.Summary() << " MiB | "
     << plain.rss_mib.Summary() << " MiB | " << bare.rss_mib.Summary() << " MiB | "
     << script.rss_mib.Summary() << " MiB |\n"
     << "| stripped executable | " << StrippedSize(dir / "portpulse", work) / 1024 << " KiB | "
     << StrippedSize(dir / "reference_pulse", work) / 1024 << " KiB | "
     << StrippedSize(sleeper[0], work) / 1024 << " KiB | — |\n"
     << "| failed runs | " << ours.failures << " | " << plain.failures << " | " << bare.failures
     << " | " << script.failures << " |\n\n"
     << "## Start to set, against the run's own set-up\n\n"
     << "The same rounds also run the C reference built to do first the system work that "
     << "portpulse does of its own before the tally: the requests' mask and a handler for each, "
     << "the one thread that takes them and bounds the steps, and the port's lock file for "
     << "taking turns. What portpulse takes beyond that is its own code.\n\n"
     << "| figure | portpulse | C reference with the set-up | plain C reference |\n"
     << "|---|---|---|---|\n"
     << "| start to set command | " << ours.start_to_set.Summary(3) << " ms | "
     << plain_setup.start_to_set.Summary(3) << " ms | " << plain.start_to_set.Summary(3)
     << " ms |\n"
     << "| portpulse against it | — | "
     << Ms(ours.start_to_set.median() - plain_setup.start_to_set.median(), 3) << " | "
     << Ms(ours.start_to_set.median() - plain.start_to_set.median(), 3) << " |\n"
     << "| peak resident memory | " << ours.rss_mib.Summary() << " MiB | "
     << plain_setup.rss_mib.Summary() << " MiB | " << plain.rss_mib.Summary() << " MiB |\n"
     << "| peak resident memory, portpulse against it | — | "
     << Kib(ours.rss_mib.median() - plain_setup.rss_mib.median()) << " | "
     << Kib(ours.rss_mib.median() - plain.rss_mib.median()) << " |\n"
     << "| failed runs | " << ours.failures << " | " << plain_setup.failures << " | "
     << plain.failures << " |\n\n"
     << "### What the language's runtime costs of that\n\n"
     << "The same rounds run a program that only starts and ends, written in C and in C++ "
     << "(strings, numbers as text, a throw and a catch on a path not taken, linked as portpulse "
     << "is, with the C++ runtime inside it). Their difference is the share of portpulse's "
     << "margin over the C references that comes with the language, before any of its own "
     << "code runs.\n\n"
     << "| figure | C++ | C | C++ against C |\n|---|---|---|---|\n"
     << "| start to end | " << started_cxx.wall.Summary(3) << " ms | " << started_c.wall.Summary(3)
     << " ms | " << Ms(started_cxx.wall.median() - started_c.wall.median(), 3) << " |\n"
     << "| peak resident memory | " << started_cxx.rss_mib.Summary() << " MiB | "
     << started_c.rss_mib.Summary() << " MiB | "
     << Kib(started_cxx.rss_mib.median() - started_c.rss_mib.median()) << " |\n"
     << "| stripped executable | " << StrippedSize(dir / "start_only_cxx", work) / 1024 << " KiB | "
     << StrippedSize(dir / "start_only_c", work) / 1024 << " KiB | — |\n\n";
  for (const WineFigures& w : wine_results) {
    md << "The Windows " << w.width << " executable (Release, stripped): " << w.size_kib
       << " KiB.\n\n";
  }

  // Writes one line of the accuracy table. The shortest pulse is the figure that shows whether a
  // reset ever came early, since the median and the upper quantiles of the lateness would not
  // reveal it.
  auto accuracy_row = [&](const std::string& name, const Figures& f) {
    // The smallest element is dereferenced below, which needs at least one value.
    if (f.lateness_ms.values.empty()) {
      md << "| " << name << " | 0 | n/a | n/a | n/a | n/a |\n";
      return;
    }
    std::vector<double> gaps;
    for (double l : f.lateness_ms.values) gaps.push_back(l + kPulseMs);
    md << "| " << name << " | " << f.lateness_ms.values.size() << " | "
       << Ms(*std::min_element(gaps.begin(), gaps.end()), 3) << " | " << Us(f.lateness_ms.median())
       << " | " << Us(Quantile(f.lateness_ms.values, 0.99)) << " | "
       << Us(Quantile(f.lateness_ms.values, 1.0)) << " |\n";
  };
  md << "## Pulse accuracy\n\nThe gap between the set and the reset command as the device library "
        "saw them, and how late the reset was after 300 ms.\n\n"
     << "| condition | runs | shortest pulse | median lateness | 99th percentile | worst |\n"
     << "|---|---|---|---|---|---|\n";
  accuracy_row("idle machine", ours);
  accuracy_row(privileged ? "every core busy, real-time priority permitted" : "every core busy",
               busy);
  if (privileged) accuracy_row("every core busy, without the privilege", busy_unprivileged);
  accuracy_row("plain C reference, idle", plain);
  accuracy_row("naive Python script, idle", script);
  // The picture is named relative to the report, so WriteSvg has to put a file of this name into
  // the report's own directory.
  md << "\n![lateness of the reset](lateness.svg)\n\n";

  // The 200 here and in the table is plain text and has to follow the count passed to RunCrowd. By
  // the figures given, one pulse and one low time make 0.6 s, so about 16 runs get a turn within
  // the 10 s.
  md << "## Runs started together\n\n200 runs started at once on one port take turns: each "
        "that counts makes a pulse of its own, with the port low for at least a pulse before "
        "the next one's set, so about one run counts every 0.6 s; a run whose turn has not come "
        "within 10 s ends with 75, having changed nothing. Each waits in the kernel (a record "
        "lock), "
        "not by polling.\n\n"
     << "| figure | value |\n|---|---|\n"
     << "| counted, each with its own pulse | " << crowd.counted << " of 200 |\n"
     << "| ended with 75, nothing changed | " << crowd.failures << " |\n"
     << "| start to set command, per run | " << crowd.start_to_set_ms.Summary(1) << " ms |\n"
     << "| longest start to set command | "
     << Ms(crowd.start_to_set_ms.values.empty() ? NAN : Quantile(crowd.start_to_set_ms.values, 1.0),
           1)
     << " |\n"
     << "| first start to last end | " << Ms(crowd.all_done_ms, 1) << " |\n\n";

  md << "## Growth with what follows the first line\n\n"
     << "100 MB of further lines after the first line of the port number file, and then of both "
        "files. A run cuts the tally file to its one line, so its tail is laid anew (and flushed "
        "to disk) before each of those runs: only the first run after a tail appears pays for "
        "cutting it.\n\n"
     << "| figure | plain files | 100 MB port file tail | 100 MB tails on both "
        "|\n|---|---|---|---|\n"
     << "| wall time | " << short_files.wall.Summary() << " | " << long_port.wall.Summary() << " | "
     << long_tally.wall.Summary() << " |\n"
     << "| start to set command | " << short_files.start_to_set.Summary(3) << " ms | "
     << long_port.start_to_set.Summary(3) << " ms | " << long_tally.start_to_set.Summary(3)
     << " ms |\n"
     << "| peak resident memory | " << short_files.rss_mib.Summary() << " MiB | "
     << long_port.rss_mib.Summary() << " MiB | " << long_tally.rss_mib.Summary() << " MiB |\n\n";

  if (!variants.empty()) {
    md << "## What each build choice buys\n\n"
       << "portpulse built without one of its build choices at a time, each in the same rounds of "
          "a random order with portpulse as it is built.\n\n"
       << "| build | start to set command | against portpulse | peak resident memory | "
          "stripped executable | failed runs |\n|---|---|---|---|---|---|\n"
       << "| portpulse as built | " << choices_ours.start_to_set.Summary(3) << " ms | — | "
       << choices_ours.rss_mib.Summary() << " MiB | "
       << StrippedSize(dir / "portpulse", work) / 1024 << " KiB | " << choices_ours.failures
       << " |\n";
    // Divided as a floating-point number, unlike the table above, so that the differences below
    // are not distorted by two sizes each cut to whole KiB.
    const double ours_kib = static_cast<double>(StrippedSize(dir / "portpulse", work)) / 1024;
    for (const Variant& v : variants) {
      const BuildChoice* choice = ChoiceOf(v.name);
      md << "| " << (choice != nullptr ? choice->without : v.name.c_str()) << " | "
         << v.figures.start_to_set.Summary(3) << " ms | "
         << Ms(v.figures.start_to_set.median() - choices_ours.start_to_set.median(), 3) << " | "
         << v.figures.rss_mib.Summary() << " MiB | " << StrippedSize(dir / v.name, work) / 1024
         << " KiB | " << v.figures.failures << " |\n";
    }
    md << "\nWhy each choice is made, and what it buys against the build without it (medians):\n\n";
    for (const Variant& v : variants) {
      const BuildChoice* choice = ChoiceOf(v.name);
      if (choice == nullptr) continue;
      // All three differences are the build without the choice minus portpulse, so a positive one
      // speaks for the choice. A set after 1.200 ms without it against 1.050 ms with it prints as
      // "0.150 ms sooner". The sign goes into the word, and fabs keeps it out of the number.
      const double kib = static_cast<double>(StrippedSize(dir / v.name, work)) / 1024 - ours_kib;
      const double resident = v.figures.rss_mib.median() - choices_ours.rss_mib.median();
      const double ms = v.figures.start_to_set.median() - choices_ours.start_to_set.median();
      char figures[200];
      std::snprintf(figures, sizeof figures,
                    "%.0f KiB %s, %.0f KiB %s resident, the set %.3f ms %s", std::fabs(kib),
                    kib >= 0 ? "smaller" : "larger", std::fabs(resident) * 1024,
                    resident >= 0 ? "less" : "more", std::fabs(ms), ms >= 0 ? "sooner" : "later");
      md << "- " << choice->choice << ": " << choice->why << ". " << figures << ".\n";
    }
    md << "\n";
  }

  for (const WineFigures& w : wine_results) {
    // Above 1 means that the first series is slower: 345 ms against 330 ms gives 1.045.
    auto ratio = [](const Series& a, const Series& b) {
      char text[32];
      std::snprintf(text, sizeof text, "%.3f", a.median() / b.median());
      return std::string(text);
    };
    md << "## Windows build under wine (" << w.width << ")\n\n"
       << "Each program started straight from wine's loader, in rounds of a random order. The C "
          "reference (`bench/reference_pulse_windows.c`) does the same system work as "
          "`portpulse.exe`, with the same hidden window made on a thread of its own before the "
          "open, and once without it: under wine most of the cost of any program over the bare "
          "sleeper is that of its first window (user32's set-up, the theme library).\n\n"
       << "| figure | portpulse.exe | C reference with window | C reference without window | "
          "bare sleep 300 ms (GUI) |\n|---|---|---|---|---|\n"
       << "| wall time | " << w.ours.wall.Summary() << " | " << w.reference.wall.Summary() << " | "
       << w.no_window.wall.Summary() << " | " << w.bare.wall.Summary() << " |\n"
       << "| portpulse.exe against it (ratio of medians) | — | "
       << ratio(w.ours.wall, w.reference.wall) << " | " << ratio(w.ours.wall, w.no_window.wall)
       << " | " << ratio(w.ours.wall, w.bare.wall) << " |\n"
       << "| start to set command | " << w.ours.start_to_set.Summary(3) << " ms | "
       << w.reference.start_to_set.Summary(3) << " ms | " << w.no_window.start_to_set.Summary(3)
       << " ms | — |\n"
       << "| pulse (set to reset), median | " << Ms(w.ours.lateness_ms.median() + kPulseMs, 3)
       << " | " << Ms(w.reference.lateness_ms.median() + kPulseMs, 3) << " | "
       << Ms(w.no_window.lateness_ms.median() + kPulseMs, 3) << " | — |\n"
       << "| failed runs | " << w.ours.failures << " | " << w.reference.failures << " | "
       << w.no_window.failures << " | " << w.bare.failures << " |\n\n";
  }
  if (wine_results.empty()) {
    md << "## Windows build under wine\n\nSkipped: no MinGW-w64 toolchain or wine here.\n";
  }

  std::string report = md.str();
  // Standard output carries the report alone, because the progress lines go to standard error; it
  // can be piped as Markdown.
  std::fputs(report.c_str(), stdout);
  WriteFile(options.Get("--out"), report);
  WriteSvg(fs::path(options.Get("--out")).parent_path() / "lateness.svg",
           {{"idle", ours.lateness_ms},
            {"every core busy", busy.lateness_ms},
            {"busy, no privilege", busy_unprivileged.lateness_ms}});
  // Only failures of portpulse and the two C references in the main rounds, and of portpulse under
  // load, make the bench fail. The crowd is left out because runs that give up their turn are
  // expected there and are counted as its failures.
  return ours.failures + busy.failures + plain.failures + plain_setup.failures == 0 ? 0 : 1;
}
