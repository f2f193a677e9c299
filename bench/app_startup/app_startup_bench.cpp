// Starts the corvane program under the offscreen platform with --quit-after-first-window and
// measures the time from the start of the process to the line it prints when its first window
// has been drawn. Each run gets fresh, empty settings and caches (a first start), no D-Bus
// session (the keychain answers "not available" at once) and no deployment file. The resident
// memory of the process at that moment is reported as the counter rss_kB. A run fails when the
// window is not drawn within kFirstWindowLimit or the program has not exited kExitLimit after
// that (it is then killed): a hang fails the benchmark instead of stalling it.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr std::chrono::seconds kFirstWindowLimit{60};
constexpr std::chrono::seconds kExitLimit{10};

// Waits for the child to end until the deadline; kills it past the deadline. True when it exited
// by itself with status 0.
bool exitedCleanly(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0) return false;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        usleep(10000);
    }
}

long residentKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

struct Run {
    double seconds = 0;
    long rssKilobytes = 0;
    bool ok = false;
};

Run startOnce(const std::filesystem::path& home) {
    std::filesystem::remove_all(home);
    for (const char* sub : {"config", "cache", "data", "run"}) std::filesystem::create_directories(home / sub);
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        if (entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0 || entry.rfind("DISPLAY=", 0) == 0 ||
            entry.rfind("WAYLAND_DISPLAY=", 0) == 0 || entry.rfind("XDG_", 0) == 0 || entry.rfind("QT_QPA_PLATFORM=", 0) == 0) {
            continue;
        }
        env.push_back(entry);
    }
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
    env.push_back("XDG_DATA_HOME=" + (home / "data").string());
    env.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
    env.push_back("QUILLON_DEPLOYMENT_FILE=/nonexistent/deployment.json");
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus");
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = CORVANE_PROGRAM;
    std::string flag = "--quit-after-first-window";
    char* argv[] = {program.data(), flag.data(), nullptr};

    Run run;
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return run;
    }
    std::string text;
    char buffer[256];
    const auto windowDeadline = start + kFirstWindowLimit;
    while (text.find("first window drawn\n") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(windowDeadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd readable{out[0], POLLIN, 0};
        if (poll(&readable, 1, int(left.count())) <= 0) continue;  // the loop re-checks the deadline
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, size_t(n));
    }
    const auto end = std::chrono::steady_clock::now();
    run.ok = text.find("first window drawn\n") != std::string::npos;
    if (run.ok) run.rssKilobytes = residentKilobytes(pid);
    close(out[0]);
    run.ok = exitedCleanly(pid, std::chrono::steady_clock::now() + kExitLimit) && run.ok;
    run.seconds = std::chrono::duration<double>(end - start).count();
    return run;
}

void BM_TimeToFirstWindow(benchmark::State& state) {
    const auto home = std::filesystem::temp_directory_path() / ("quillon-app-startup-" + std::to_string(getpid()));
    long rss = 0;
    for (auto _ : state) {
        const Run run = startOnce(home);
        if (!run.ok) {
            state.SkipWithError("corvane did not draw its first window and exit with status 0 in time");
            break;
        }
        state.SetIterationTime(run.seconds);
        rss = std::max(rss, run.rssKilobytes);
    }
    state.counters["rss_kB"] = double(rss);
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_TimeToFirstWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
