#include "support/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

extern char **environ;

namespace TestSupport {
namespace {

std::vector<std::string> MergedEnvironment(const std::vector<std::string> &overrides) {
  std::vector<std::string> merged;
  for (char **entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const std::string &each : overrides) replaced |= each.substr(0, each.find('=')) == name;
    if (!replaced) merged.push_back(text);
  }
  merged.insert(merged.end(), overrides.begin(), overrides.end());
  return merged;
}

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
    if (poll(fds, 2, -1) < 0 && errno != EINTR) throw std::runtime_error("poll failed");
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      const ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(count));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

// Runs file (looked up in PATH when search is set) with argv.
ProcessResult Run(const std::string &file, bool search, std::vector<std::string> argv,
                  const std::vector<std::string> &env) {
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) < 0 || pipe2(errPipe, O_CLOEXEC) < 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::vector<std::string> envp = MergedEnvironment(env);
  std::vector<char *> argvPointers = Pointers(argv), envPointers = Pointers(envp);
  pid_t pid;
  const int spawned = (search ? posix_spawnp : posix_spawn)(&pid, file.c_str(), &actions, nullptr, argvPointers.data(),
                                                            envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  if (spawned != 0) throw std::runtime_error("spawn of " + file + " failed: " + std::strerror(spawned));

  ProcessResult result{};
  Drain(outPipe[0], errPipe[0], result);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace

ProcessResult RunProgram(const std::vector<std::string> &args, const std::vector<std::string> &env) {
  std::vector<std::string> argv{RIVIVODOZ_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(RIVIVODOZ_PROGRAM, false, std::move(argv), env);
}

ProcessResult RunTool(const std::vector<std::string> &argv, const std::vector<std::string> &env) {
  return Run(argv.at(0), true, argv, env);
}

}  // namespace TestSupport
