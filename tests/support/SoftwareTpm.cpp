/*
 * Runs swtpm as a child process with its state in a scratch folder, serving commands on one
 * loopback TCP port and its control channel on the next. The constructor finds a free pair, spawns
 * swtpm and polls until both ports accept, then sets the owner password; it retries up to five
 * times when swtpm exits early. Tool runs tpm2-tools with TPM2TOOLS_TCTI aimed at the command
 * port. Stop, also called by the destructor, sends SIGTERM and reaps the child.
 */
#include "support/SoftwareTpm.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/TestTools.h"

namespace TestSupport {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Binds a loopback TCP socket to port (0: any) and gives the port bound, or 0.
int BindPort(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(port);
  socklen_t length = sizeof address;
  int bound = 0;
  // With port 0 the kernel picks one, read back by getsockname; a failed bind leaves bound at 0.
  if (bind(fd, reinterpret_cast<sockaddr *>(&address), length) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
    bound = ntohs(address.sin_port);
  // Closing releases the port, so it is only known to have been free at this moment.
  close(fd);
  return bound;
}

// A free port whose successor is free too: the swtpm TCTI reaches the
// control channel at the port after the command port.
int FreePortPair() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int port = BindPort(0);
    // port < 65535 keeps port + 1 in range; a pick of 40000 is kept only if 40001 binds too.
    if (port > 0 && port < 65535 && BindPort(port + 1) == port + 1) return port;
  }
  throw std::runtime_error("no two free consecutive loopback ports");
}

bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(port);
  const bool connected = connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// Runs argv as a child that ends with the test process, its output in log.
pid_t Spawn(const std::vector<std::string> &argv, const std::string &log) {
  std::vector<char *> pointers;
  for (const std::string &arg : argv) pointers.push_back(const_cast<char *>(arg.c_str()));
  pointers.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // From here on only the child runs; SIGKILL on the parent's death keeps swtpm from outliving a
  // crashed test.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  const int in = open("/dev/null", O_RDONLY);
  dup2(in, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(out, STDERR_FILENO);
  execvp(pointers[0], pointers.data());
  // Reached only when execvp fails; _exit skips atexit handlers and the stdio buffers copied from
  // the parent.
  _exit(127);
}

}  // namespace

SoftwareTpm::SoftwareTpm() {
  // pid_ stays -1, so the destructor's Stop does nothing.
  if (!ToolsInstalled(TestTools::SoftwareTpm)) return;
  // A port taken between the search and swtpm's bind makes swtpm exit: try again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (!Start()) continue;
    try {
      ChangeOwnerPassword("", "dirir");
    } catch (...) {
      // A throwing constructor does not run the destructor, so the running swtpm is stopped here.
      Stop();
      throw;
    }
    return;
  }
  throw std::runtime_error("swtpm did not start; see " + (state_.Path() / "swtpm.log").string());
}

SoftwareTpm::~SoftwareTpm() { Stop(); }

void SoftwareTpm::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool SoftwareTpm::Start() {
  port_ = FreePortPair();
  const std::string bind = ",bindaddr=127.0.0.1";
  pid_ = Spawn({"swtpm", "socket", "--tpm2", "--tpmstate", "dir=" + state_.Path().string(), "--server",
                "type=tcp,port=" + std::to_string(port_) + bind, "--ctrl",
                "type=tcp,port=" + std::to_string(port_ + 1) + bind, "--flags", "not-need-init,startup-clear"},
               (state_.Path() / "swtpm.log").string());
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // Waits until both ports accept connections, or swtpm has given up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // WNOHANG polls without blocking. A reaped child means swtpm gave up, so pid_ is cleared and
    // the constructor may try another port pair.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    if (Accepts(port_ + 1) && Accepts(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The exception leaves the constructor's retry loop, so the still-running swtpm is stopped
  // first.
  Stop();
  throw std::runtime_error("swtpm did not open its ports in time");
}

std::string SoftwareTpm::Tcti() const { return "swtpm:host=127.0.0.1,port=" + std::to_string(port_); }

ProcessResult SoftwareTpm::Tool(const std::vector<std::string> &argv) const {
  return RunCommand(argv, {"TPM2TOOLS_TCTI=" + Tcti()});
}

void SoftwareTpm::ChangeOwnerPassword(const std::string &from, const std::string &to) const {
  std::vector<std::string> argv{"tpm2_changeauth", "--object-context=owner"};
  // An empty from passes no --object-auth, as for a hierarchy without a password yet.
  if (!from.empty()) argv.push_back("--object-auth=" + from);
  argv.push_back(to);
  const ProcessResult result = Tool(argv);
  if (result.status != 0) throw std::runtime_error("tpm2_changeauth failed: " + result.err);
}

}  // namespace TestSupport
