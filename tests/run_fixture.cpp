#include "tests/run_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "common/name_hash.h"

extern char** environ;

namespace portpulse::testing {
namespace fs = std::filesystem;

namespace {

// For a run that ended with 1 and nothing on standard error: whether wine's start.exe could not
// make its process, which it says on standard output (no program of ours ran).
bool WineNeverStartedIt(const RunResult& result) {
  return result.output.starts_with("Application could not be started");
}

// An unset variable and an empty one both give "", so callers need only one test.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

// For a Windows build "/tmp/a b" becomes "Z:\tmp\a b"; otherwise the path is returned as it is.
std::string Target::HostPath(const fs::path& path) const {
  // Windows programs under wine see the Unix root as drive Z:.
  if (!windows()) return path.string();
  std::string windows = "Z:" + path.string();
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return windows;
}

const Target& Target::Get() {
  // Filled in on the first call and kept for the life of the process, so changing PORTPULSE_TARGET
  // later has no effect.
  static const Target target = [] {
    std::map<std::string, std::string> settings;
    const std::string named = Env("PORTPULSE_TARGET");
    std::ifstream in(named.empty() ? PORTPULSE_DEFAULT_TARGET : named);
    std::string line;
    while (std::getline(in, line)) {
      // Split at the first '=', so a value may itself hold one: "a=b=c" sets "a" to "b=c". Lines
      // without '=' are skipped, and a repeated name keeps its last value.
      size_t eq = line.find('=');
      if (eq != std::string::npos) settings[line.substr(0, eq)] = line.substr(eq + 1);
    }
    Target target;
    // A name the file lacks reads as "" here; SetUp refuses to go on when the program is empty.
    target.program = settings["program"];
    target.launcher = settings["launcher"];
    const fs::path standins = settings["standin_dir"];
    const char* library_name = target.windows() ? "AduHid.dll" : "libAduHid.so";
    target.library = standins / library_name;
    target.library_no_write = standins / "no-write" / library_name;
    target.wine_prefix = settings["wineprefix"];
    target.handle = settings["handle"];
    // Derived paths go in beside those read from the file, so that tests get at them through
    // Setting() too.
    settings["library_needs_missing_part"] =
        (standins / "needs-missing-part" / library_name).string();
    settings["library_part"] = (standins / "needs-missing-part" / "AduHidPart.dll").string();
    // Moved only now, since the lines above still read from the map.
    target.settings = std::move(settings);
    return target;
  }();
  return target;
}

// A missing or empty setting fails the test but does not stop it: the caller goes on with "".
std::string Target::Setting(const std::string& name) const {
  auto it = settings.find(name);
  if (it == settings.end() || it->second.empty()) {
    ADD_FAILURE() << "the build under test has no setting " << name;
    return "";
  }
  return it->second;
}

void RunTest::SetUp() {
  ASSERT_FALSE(target_.program.empty()) << "PORTPULSE_TARGET names no build";
  std::string pattern = (fs::temp_directory_path() / "portpulse-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs the string's own buffer.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  root_ = pattern;
  // mkdtemp gives the directory to its owner alone; this opens it to other accounts for listing
  // and entering, not for writing.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  dir_ = root_ / "Relais \xce\xa9 Zo\xc3\xab";  // "Relais Ω Zoë": not all of it fits one code page
  cwd_ = root_ / "elsewhere";
  journal_ = root_ / "journal.txt";
  fs::create_directories(dir_);
  fs::create_directories(cwd_);
  port_ = TakePort();
  // Copies, so that a test may replace or move them without touching the build.
  fs::copy_file(target_.program, dir_ / target_.program.filename());
  fs::copy_file(target_.library, dir_ / target_.library.filename());
  // Decoys in the working directory, which must play no part.
  std::ofstream(cwd_ / kPortFile) << "9\r\n";
  std::ofstream(cwd_ / kTallyFile) << " 1000 \r\n";
}

std::string RunTest::ForPort(std::string text) const {
  const std::pair<std::string, std::string> names[] = {
      {"sk1", "sk" + port_}, {"rk1", "rk" + port_}, {"port \"1\"", "port \"" + port_ + "\""}};
  for (const auto& [theirs, ours] : names) {
    for (size_t at = text.find(theirs); at != std::string::npos; at = text.find(theirs, at)) {
      text.replace(at, theirs.size(), ours);
      at += ours.size();
    }
  }
  return text;
}

namespace {

// The turn's file of a port number, named as the program names it.
std::string TurnFileName(int port) {
  char name[64];
  std::snprintf(name, sizeof name, "portpulse-port-%016llx.lock",
                static_cast<unsigned long long>(NameHash("number " + std::to_string(port))));
  return name;
}

}  // namespace

std::string RunTest::TakePort() {
  // Every test program on the machine takes its ports from the same lock files; the runs it starts
  // do not inherit them. Ports below the pooled ones are left to the tables that name a port in
  // their text. Two test runs side by side may want more ports at once than there are: a test then
  // waits for one to be let go, as long as a test may run.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  do {
    for (int port = kFirstPooledPort; port < kPorts; ++port) {
      const std::string path = (fs::temp_directory_path() / "portpulse-test-port-").string() +
                               std::to_string(port) + ".lock";
      int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (fd < 0) continue;
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        own_ports_[std::to_string(port)] = fd;
        ForgetWhatEarlierTestsLeftSet(TurnFolder() / TurnFileName(port));
        return std::to_string(port);
      }
      close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < until);
  ADD_FAILURE() << "no port was let go by other tests within 240 s";
  return "31";
}

std::string RunTest::OtherPort() { return TakePort(); }

fs::path RunTest::TurnFolder() const {
  return target_.windows() ? fs::path(target_.wine_prefix) / "drive_c/ProgramData/portpulse"
                           : fs::path("/run/lock");
}

void RunTest::ForgetWhatEarlierTestsLeftSet(const fs::path& turn) {
  int fd = open(turn.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // A word below 0 is a set that was out when its run was killed, and part of a word one that an
  // earlier build's fault left; no word at all is a turn nobody left anything in.
  int64_t word = 0;
  const ssize_t got = pread(fd, &word, sizeof word, 0);
  if ((got == static_cast<ssize_t>(sizeof word) && word < 0) ||
      (got > 0 && got != static_cast<ssize_t>(sizeof word))) {
    EXPECT_EQ(ftruncate(fd, 0), 0);
  }
  close(fd);
}

bool RunTest::OwnPort(std::string_view bytes) const {
  while (bytes.ends_with('\n') || bytes.ends_with('\r')) bytes.remove_suffix(1);
  return own_ports_.contains(std::string(bytes));
}

void RunTest::ForgetWhatTablesLeftSet() {
  if (tables_forgotten_) return;
  tables_forgotten_ = true;
  // Every turn but the pooled ports' is a table's. Another test may be pulsing one now: its run
  // then writes its stamp over what is cleared here, and no test leaves a note on a table's port
  // on purpose (a test that kills a run kills it on a port of its own).
  std::set<std::string> pooled;
  for (int port = kFirstPooledPort; port < kPorts; ++port) pooled.insert(TurnFileName(port));
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(TurnFolder(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("portpulse-port-") && !pooled.contains(name)) {
      ForgetWhatEarlierTestsLeftSet(entry.path());
    }
  }
}

void RunTest::TearDown() {
  for (const auto& [port, lock] : own_ports_) close(lock);
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

// The copy takes the name of the target's program whatever the given file is called, since Start()
// runs that name.
void RunTest::UseProgram(const fs::path& program) {
  fs::copy_file(program, dir_ / target_.program.filename(), fs::copy_options::overwrite_existing);
}

void RunTest::UseLibrary(const fs::path& library) {
  fs::copy_file(library, dir_ / target_.library.filename(), fs::copy_options::overwrite_existing);
}

void RunTest::RenameProgramDir(const std::string& name) {
  fs::path renamed = root_ / name;
  fs::rename(dir_, renamed);
  // Later starts, reads and writes go through dir_, so it must follow the rename. The journal lies
  // in root_ and stays where it was.
  dir_ = renamed;
}

void RunTest::WriteFile(const std::string& name, const std::string& bytes) {
  if (name == kPortFile && !OwnPort(bytes)) ForgetWhatTablesLeftSet();
  std::ofstream(dir_ / name, std::ios::binary | std::ios::trunc) << bytes;
}

// A file that does not exist reads as "", the same as an empty one.
std::string RunTest::ReadFile(const std::string& name) const {
  std::ifstream in(dir_ / name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

int RunTest::Start(const Environment& extra, const std::vector<std::string>& args,
                   const std::vector<std::string>& wrapper) {
  // The order is wrapper, launcher, program, arguments, so a wrapper command receives all the rest
  // as its own arguments.
  std::vector<std::string> argv = wrapper;
  if (target_.windows()) {
    // Through start.exe, as wine itself starts a GUI program from a terminal: the program then sits
    // beside a console that turns SIGINT into Ctrl-C, as a Windows console would.
    argv.insert(argv.end(), {target_.launcher, "start", "/exec"});
  }
  argv.push_back((dir_ / target_.program.filename()).string());
  argv.insert(argv.end(), args.begin(), args.end());
  return StartCommand(argv, extra);
}

int RunTest::StartCommand(const std::vector<std::string>& command, const Environment& extra) {
  std::vector<std::string> argv = command;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "ADUHID_", 7) != 0) env.emplace_back(*e);
  }
  env.push_back("ADUHID_JOURNAL=" + target_.HostPath(journal_));
  if (target_.windows()) {
    env.push_back("WINEPREFIX=" + target_.wine_prefix);
    env.push_back("WINEDEBUG=-all");
  }
  for (const auto& [name, value] : extra) {
    std::erase_if(env, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
    env.push_back(name + "=" + value);
  }

  std::vector<char*> argv_c, env_c;
  for (auto& a : argv) argv_c.push_back(a.data());
  argv_c.push_back(nullptr);
  for (auto& e : env) env_c.push_back(e.data());
  env_c.push_back(nullptr);

  int errors[2];
  int output[2];
  if (pipe2(errors, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    // As a foreground job gets them, whatever the test runner left ignored.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
    // A group of its own, which signals reach as a terminal's do: wine runs a GUI program as a
    // second process beside its launcher.
    setpgid(0, 0);
    dup2(errors[1], STDERR_FILENO);
    dup2(output[1], STDOUT_FILENO);
    if (chdir(cwd_.c_str()) != 0) _exit(127);
    execvpe(argv_c[0], argv_c.data(), env_c.data());
    _exit(127);
  }
  close(errors[1]);
  close(output[1]);
  pending_[pid] = {errors[0], output[0], command, extra};
  return pid;
}

RunResult RunTest::Wait(int pid, int attempt) {
  RunResult result;
  // Both at once, until each is closed: a run waits for neither.
  pollfd streams[2] = {{pending_.at(pid).stdout_fd, POLLIN, 0},
                       {pending_.at(pid).stderr_fd, POLLIN, 0}};
  std::string* texts[2] = {&result.output, &result.errors};
  for (int open_streams = 2; open_streams > 0;) {
    if (poll(streams, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char chunk[4096];
      ssize_t count = read(streams[i].fd, chunk, sizeof chunk);
      if (count > 0) {
        texts[i]->append(chunk, static_cast<size_t>(count));
      } else {
        close(streams[i].fd);
        streams[i].fd = -1;
        --open_streams;
      }
    }
  }
  const Pending started = std::move(pending_.extract(pid).mapped());
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  result.cpu_ns = (int64_t{usage.ru_utime.tv_sec} + usage.ru_stime.tv_sec) * 1'000'000'000 +
                  (int64_t{usage.ru_utime.tv_usec} + usage.ru_stime.tv_usec) * 1000;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : StatusForSignal(WTERMSIG(status));
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.core_dumped = WIFSIGNALED(status) && WCOREDUMP(status);
  // No status of the program's own is 1: taskkill /F ends a run with it, and so does wine's
  // start.exe where it could not make the program's process (a loaded machine). Such a run never
  // ran, so it is started again, as often as the tests' few wine failures under load need.
  if (target_.windows() && result.status == 1 && result.errors.empty()) {
    if (WineNeverStartedIt(result) && attempt < 3) {
      std::fprintf(stderr, "wine's start.exe could not start the run (%s); started again\n",
                   result.output.c_str());
      return Wait(StartCommand(started.command, started.extra), attempt + 1);
    }
    std::fprintf(stderr,
                 "a run ended with 1 and nothing on standard error (as taskkill /F ends one); on "
                 "standard output: %s\n",
                 result.output.c_str());
  }
  return result;
}

// Asks the program itself, through a --check run, where its lock file is, and takes the path from
// between `port's turn "` and the next `": `.
fs::path RunTest::TurnFile() {
  const std::string out = Run({}, {"--check"}).output;
  const std::string before = "port's turn \"";
  const size_t at = out.find(before);
  EXPECT_NE(at, std::string::npos) << out;
  if (at == std::string::npos) return {};
  const size_t from = at + before.size();
  std::string path = out.substr(from, out.find("\": ", from) - from);
  if (!target_.windows()) return path;
  // C:\ProgramData\... under wine is the prefix's drive_c.
  EXPECT_EQ(path.rfind("C:\\", 0), 0u) << path;
  // substr(3) drops "C:\", so C:\ProgramData\x becomes <prefix>/drive_c/ProgramData/x once the
  // slashes are turned.
  std::string unix_path = target_.wine_prefix + "/drive_c/" + path.substr(3);
  for (char& c : unix_path) {
    if (c == '\\') c = '/';
  }
  return unix_path;
}

RunResult RunTest::Run(const Environment& extra, const std::vector<std::string>& args) {
  return Wait(Start(extra, args));
}

std::vector<RunResult> RunTest::RunMany(int count, const Environment& extra) {
  std::vector<int> pids;
  // All are started before the first is waited for, so that they can overlap; the results come in
  // the order of starting, not of finishing.
  for (int i = 0; i < count; ++i) pids.push_back(Start(extra));
  std::vector<RunResult> results;
  for (int pid : pids) results.push_back(Wait(pid));
  return results;
}

// Parses the whole file anew on each call, so a caller can poll it while a run is still going. No
// file yet means no calls.
std::vector<DeviceCall> RunTest::Journal() const {
  std::vector<DeviceCall> calls;
  std::ifstream in(journal_);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    DeviceCall call;
    words >> call.time_ns >> call.pid >> call.name;
    std::string word;
    while (words >> word) {
      size_t eq = word.find('=');
      // "size=8" gives args["size"] = "8"; a word without '=' becomes a name with an empty value.
      call.args[word.substr(0, eq)] = eq == std::string::npos ? "" : word.substr(eq + 1);
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

// Returns once the sender has shown that it is running, or after 60 s with a failure noted. The
// pid is like that of any other run and goes to Wait().
int RunTest::StartSessionMessage(const char* message, const char* after, int delay_ms) {
  const fs::path helper = root_ / "send-session-message.exe";
  if (!fs::exists(helper)) fs::copy_file(target_.Setting("send_session_message"), helper);
  const fs::path ready = journal_.string() + ".sender-ready";
  // A file left by an earlier sender in the same test would end the wait below at once.
  fs::remove(ready);
  int sender =
      StartCommand({target_.launcher, helper.string(), message, after, std::to_string(delay_ms)});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(ready) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(fs::exists(ready)) << "the sender did not start";
  return sender;
}

// Looks up to 30,000 times with 1 ms between, so for at least 30 s. Calls journaled before this
// began match too, and running out of time returns false without failing the test.
bool RunTest::AwaitCall(const std::function<bool(const DeviceCall&)>& match) const {
  for (int i = 0; i < 30'000; ++i) {
    for (const DeviceCall& call : Journal()) {
      if (match(call)) return true;
    }
    usleep(1000);
  }
  return false;
}

bool RunTest::AwaitHeldTurn() const {
  return AwaitCall([](const DeviceCall& call) { return call.name == "WriteAduDevice"; });
}

// The journal without its "Load" entries, which LibraryWasLoaded() looks for instead.
std::vector<DeviceCall> RunTest::DeviceCalls() const {
  std::vector<DeviceCall> calls;
  for (DeviceCall& call : Journal()) {
    if (call.name != "Load") calls.push_back(std::move(call));
  }
  return calls;
}

bool RunTest::LibraryWasLoaded() const {
  for (const DeviceCall& call : Journal()) {
    if (call.name == "Load") return true;
  }
  return false;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  // Unsigned, because a plain char may be negative and would index outside the digits. 0xce gives
  // 12 and 14, "ce".
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

}  // namespace portpulse::testing
