/*
 * Starts programs with posix_spawn and collects their results: RunCommand merges the environment,
 * pipes stdout and stderr, drains both with poll and then reaps the child, while RunProgram and
 * RunRecordingWrites build their command lines or environments on top of it. BackgroundProgram
 * sends all output to /dev/null and holds the pid until Kill or the destructor reaps it.
 */
#include "support/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "support/TempTree.h"

namespace TestSupport {
namespace {

// An entry with no '=' is its own name.
std::string NameOf(const std::string &entry) { return entry.substr(0, entry.find('=')); }

// The test's environment with overrides: each replaces an entry of its name,
// and a later override one before it.
std::vector<std::string> MergedEnvironment(const std::vector<std::string> &overrides) {
  std::vector<std::string> merged;
  for (char **entry = environ; *entry; ++entry) merged.emplace_back(*entry);
  for (const std::string &override : overrides) {
    // With FOO=a in the environment and overrides FOO=b then FOO=c, only FOO=c remains, at the
    // end.
    std::erase_if(merged, [&](const std::string &entry) { return NameOf(entry) == NameOf(override); });
    merged.push_back(override);
  }
  return merged;
}

// The pointers point into the strings' buffers, so texts must outlive them unchanged; the null
// entry ends the array as exec requires.
std::vector<char *> Pointers(std::vector<std::string> &texts) {
  std::vector<char *> pointers;
  for (std::string &text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Reads both pipes to their ends without letting either fill up.
void Drain(int outFd, int errFd, ProcessResult &result) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string *sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buffer[4096];
  while (open > 0) {
    // EINTR just retries the poll; poll ignores a negative fd, which is how a finished pipe drops
    // out.
    if (poll(fds, 2, -1) < 0 && errno != EINTR) throw std::runtime_error("poll failed");
    for (int i = 0; i < 2; ++i) {
      // POLLHUP is checked too, so a pipe closed with no data left still gets its final
      // zero-length read.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      const ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(count));
      } else {
        // A read of zero (end of file) or an error closes that pipe and stops watching it.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

ProcessResult RunProgram(const std::vector<std::string> &args, const std::vector<std::string> &env) {
  std::vector<std::string> argv{RIVIVODOZ_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv, env);
}

RecordedRun RunRecordingWrites(const std::vector<std::string> &argv, const std::vector<std::string> &env) {
  const TempTree scratch;
  const std::string log = (scratch.Path() / "writes").string();
  std::vector<std::string> recording = env;
  // The log path sits in a scratch folder that lives until the log is read back below.
  recording.push_back("LD_PRELOAD=" RIVIVODOZ_WRITE_RECORDER);
  recording.push_back("RIVIVODOZ_WRITE_LOG=" + log);
  // Under AddressSanitizer the recorder is loaded before the sanitizer's
  // runtime, which must be told that this is meant.
  const char *sanitizer = std::getenv("ASAN_OPTIONS");
  // Appends to any ASAN_OPTIONS already set: "detect_leaks=0" becomes
  // "detect_leaks=0:verify_asan_link_order=0"; pushed after env, it also replaces one given in
  // env.
  recording.push_back(std::string("ASAN_OPTIONS=") + (sanitizer ? std::string(sanitizer) + ":" : "") +
                      "verify_asan_link_order=0");
  RecordedRun run{RunCommand(argv, recording), {}};
  std::ifstream writes(log);
  for (std::string line; std::getline(writes, line);) run.writes.push_back(line);
  return run;
}

ProcessResult RunCommand(const std::vector<std::string> &argv, const std::vector<std::string> &env) {
  int outPipe[2], errPipe[2];
  // O_CLOEXEC keeps every pipe end out of the child except the copies dup2 places on its stdout
  // and stderr.
  if (pipe2(outPipe, O_CLOEXEC) < 0 || pipe2(errPipe, O_CLOEXEC) < 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::vector<std::string> arguments = argv;
  std::vector<std::string> envp = MergedEnvironment(env);
  std::vector<char *> argvPointers = Pointers(arguments), envPointers = Pointers(envp);
  pid_t pid;
  const int spawned = posix_spawnp(&pid, argvPointers[0], &actions, nullptr, argvPointers.data(), envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends, or Drain would never see end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  // posix_spawnp returns the error number rather than setting errno.
  if (spawned != 0) throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(spawned));

  ProcessResult result{};
  Drain(outPipe[0], errPipe[0], result);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by signal 9 reports 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string> &args, const std::vector<std::string> &env) {
  std::vector<std::string> arguments{RIVIVODOZ_PROGRAM};
  arguments.insert(arguments.end(), args.begin(), args.end());
  std::vector<std::string> envp = MergedEnvironment(env);
  std::vector<char *> argvPointers = Pointers(arguments), envPointers = Pointers(envp);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  // Unlike RunCommand this uses posix_spawn, so the program path is not looked up in PATH.
  const int spawned = posix_spawn(&pid, argvPointers[0], &actions, nullptr, argvPointers.data(), envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error(std::string("cannot run the program: ") + std::strerror(spawned));
  pid_ = pid;
}

BackgroundProgram::~BackgroundProgram() { Kill(); }

void BackgroundProgram::Kill() {
  // Setting pid_ to -1 afterwards makes a second Kill, including the destructor's, do nothing;
  // waitpid reaps the killed child.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace TestSupport
