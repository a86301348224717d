// procbench: runs one command line many times and reports its wall time and
// peak memory.
//
//   procbench [--runs N] [--warmup W] [--label NAME] [--env NAME=VALUE]...
//             [--prepare SHELL-COMMAND] [--tsv] [--header] -- COMMAND [ARG]...
//
// --prepare runs a shell command before every run, warm-up runs included,
// unmeasured: it puts back the state that a run changes.
//
// Each run is spawned with standard input, output and error on /dev/null.
// Wall time is taken with CLOCK_MONOTONIC from just before the spawn to just
// after wait4 returns, so it includes the cost of creating the process and
// loading the program. Memory is ru_maxrss from wait4's rusage: the child's
// peak resident set, of which the largest over all measured runs is reported.
//
// Output is one line: label, runs, median/p90/min/max ms, peak MiB, exit
// status, median minor page faults; fixed-width columns by default, or
// tab-separated with --tsv (times in ms with three decimals, memory in MiB).
// --header prints the matching column heading line first.
//
// The spawn shares this process's memory until the exec (vfork semantics), and
// the kernel folds the pre-exec peak into the child's ru_maxrss. Linking
// procbench statically (bench/CMakeLists.txt) keeps that floor small: a static
// do-nothing child measures under 1 MiB.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

extern char **environ;

namespace {

struct Options {
  long runs = 100;
  long warmup = 5;
  std::string label;
  std::vector<std::string> env;  // NAME=VALUE, applied over the inherited environment
  std::string prepare;           // shell command before each run, or empty
  bool tsv = false;
  bool header = false;
  std::vector<char *> command;  // null-terminated
};

struct Sample {
  double ms;
  long maxrssKiB;
  long minorFaults;
  int status;
};

[[noreturn]] void Usage(const char *message) {
  if (message) std::fprintf(stderr, "procbench: %s\n", message);
  std::fprintf(stderr,
               "usage: procbench [--runs N] [--warmup W] [--label NAME] [--env NAME=VALUE]...\n"
               "                 [--prepare SHELL-COMMAND] [--tsv] [--header] -- COMMAND [ARG]...\n");
  std::exit(2);
}

long ParseCount(const char *option, const char *text, long minimum) {
  char *end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < minimum || value > 1000000) {
    std::fprintf(stderr, "procbench: %s: bad count '%s'\n", option, text);
    std::exit(2);
  }
  return value;
}

Options ParseOptions(int argc, char **argv) {
  Options options;
  int i = 1;
  auto value = [&](const char *option) -> const char * {
    if (i + 1 >= argc) {
      std::fprintf(stderr, "procbench: %s needs a value\n", option);
      std::exit(2);
    }
    return argv[++i];
  };
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "--runs") {
      options.runs = ParseCount("--runs", value("--runs"), 1);
    } else if (arg == "--warmup") {
      options.warmup = ParseCount("--warmup", value("--warmup"), 0);
    } else if (arg == "--label") {
      options.label = value("--label");
    } else if (arg == "--env") {
      const char *setting = value("--env");
      const char *equals = std::strchr(setting, '=');
      if (!equals || equals == setting) Usage("--env wants NAME=VALUE");
      options.env.emplace_back(setting);
    } else if (arg == "--prepare") {
      options.prepare = value("--prepare");
    } else if (arg == "--tsv") {
      options.tsv = true;
    } else if (arg == "--header") {
      options.header = true;
    } else if (arg == "-h" || arg == "--help") {
      Usage(nullptr);
    } else {
      std::fprintf(stderr, "procbench: unknown option '%s'\n", argv[i]);
      Usage(nullptr);
    }
  }
  if (i >= argc) Usage("no command given (put it after --)");
  for (; i < argc; ++i) options.command.push_back(argv[i]);
  options.command.push_back(nullptr);
  if (options.label.empty()) options.label = options.command[0];
  return options;
}

// The inherited environment with each NAME=VALUE of --env replacing any
// variable of the same name. The strings live in `storage`.
std::vector<char *> ChildEnvironment(const std::vector<std::string> &overrides, std::vector<std::string> &storage) {
  for (char **entry = environ; *entry; ++entry) {
    const std::string_view current = *entry;
    const std::string_view name = current.substr(0, current.find('='));
    const bool replaced = std::any_of(overrides.begin(), overrides.end(), [&](const std::string &setting) {
      return std::string_view(setting).substr(0, setting.find('=')) == name;
    });
    if (!replaced) storage.emplace_back(current);
  }
  storage.insert(storage.end(), overrides.begin(), overrides.end());
  std::vector<char *> pointers;
  for (std::string &entry : storage) pointers.push_back(entry.data());
  pointers.push_back(nullptr);
  return pointers;
}

double ElapsedMs(const timespec &start, const timespec &end) {
  return static_cast<double>(end.tv_sec - start.tv_sec) * 1e3 + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e6;
}

class Spawner {
 public:
  Spawner(const Options &options, char **envp) : options_(options), envp_(envp) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  ~Spawner() { posix_spawn_file_actions_destroy(&actions_); }
  Spawner(const Spawner &) = delete;
  Spawner &operator=(const Spawner &) = delete;

  // Runs the --prepare command, if any, and stops everything when it fails.
  void Prepare() {
    if (options_.prepare.empty()) return;
    const char *argv[] = {"/bin/sh", "-c", options_.prepare.c_str(), nullptr};
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, argv[0], &actions_, nullptr, const_cast<char **>(argv), envp_) != 0 ||
        waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "procbench: --prepare command failed: %s\n", options_.prepare.c_str());
      std::exit(1);
    }
  }

  Sample RunOnce() {
    Prepare();
    timespec start{};
    timespec end{};
    rusage usage{};
    int status = 0;
    pid_t pid = 0;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const int error = posix_spawnp(&pid, options_.command[0], &actions_, nullptr, options_.command.data(), envp_);
    if (error != 0) {
      std::fprintf(stderr, "procbench: cannot run '%s': %s\n", options_.command[0], std::strerror(error));
      std::exit(1);
    }
    pid_t waited;
    do {
      waited = wait4(pid, &status, 0, &usage);
    } while (waited < 0 && errno == EINTR);
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (waited < 0) {
      std::fprintf(stderr, "procbench: wait4: %s\n", std::strerror(errno));
      std::exit(1);
    }
    return Sample{ElapsedMs(start, end), usage.ru_maxrss, usage.ru_minflt, status};
  }

 private:
  const Options &options_;
  char **envp_;
  posix_spawn_file_actions_t actions_{};
};

// Nearest-rank percentile of sorted values, p in [0, 100].
double Percentile(const std::vector<double> &sorted, double p) {
  const std::size_t count = sorted.size();
  std::size_t rank = static_cast<std::size_t>(p / 100.0 * static_cast<double>(count) + 0.999999);
  rank = std::clamp<std::size_t>(rank, 1, count);
  return sorted[rank - 1];
}

double Median(const std::vector<double> &sorted) {
  const std::size_t count = sorted.size();
  return count % 2 ? sorted[count / 2] : (sorted[count / 2 - 1] + sorted[count / 2]) / 2.0;
}

// "0", "1", "sig11", or "mixed" when the runs did not all end the same way.
std::string ExitSummary(const std::vector<Sample> &samples) {
  const int first = samples.front().status;
  for (const Sample &sample : samples)
    if (sample.status != first) return "mixed";
  if (WIFEXITED(first)) return std::to_string(WEXITSTATUS(first));
  if (WIFSIGNALED(first)) return "sig" + std::to_string(WTERMSIG(first));
  return "?";
}

}  // namespace

int main(int argc, char **argv) {
  const Options options = ParseOptions(argc, argv);
  std::vector<std::string> envStorage;
  std::vector<char *> envp = ChildEnvironment(options.env, envStorage);
  Spawner spawner(options, envp.data());

  for (long i = 0; i < options.warmup; ++i) spawner.RunOnce();
  std::vector<Sample> samples;
  samples.reserve(static_cast<std::size_t>(options.runs));
  for (long i = 0; i < options.runs; ++i) samples.push_back(spawner.RunOnce());

  std::vector<double> times;
  std::vector<double> faults;
  long peakKiB = 0;
  for (const Sample &sample : samples) {
    times.push_back(sample.ms);
    faults.push_back(static_cast<double>(sample.minorFaults));
    peakKiB = std::max(peakKiB, sample.maxrssKiB);
  }
  std::sort(times.begin(), times.end());
  std::sort(faults.begin(), faults.end());
  const double median = Median(times);
  const double p90 = Percentile(times, 90);
  const double peakMiB = static_cast<double>(peakKiB) / 1024.0;
  const std::string exits = ExitSummary(samples);
  const double medianFaults = Median(faults);

  if (options.tsv) {
    if (options.header) std::printf("label\truns\tmedian_ms\tp90_ms\tmin_ms\tmax_ms\tpeak_mib\texit\tfaults\n");
    std::printf("%s\t%ld\t%.3f\t%.3f\t%.3f\t%.3f\t%.2f\t%s\t%.0f\n", options.label.c_str(), options.runs, median, p90,
                times.front(), times.back(), peakMiB, exits.c_str(), medianFaults);
  } else {
    if (options.header)
      std::printf("%-34s %6s %9s %9s %9s %9s %9s %5s %6s\n", "label", "runs", "median_ms", "p90_ms", "min_ms", "max_ms",
                  "peak_MiB", "exit", "faults");
    std::printf("%-34s %6ld %9.3f %9.3f %9.3f %9.3f %9.2f %5s %6.0f\n", options.label.c_str(), options.runs, median,
                p90, times.front(), times.back(), peakMiB, exits.c_str(), medianFaults);
  }
  return 0;
}
