// Starts the corvane program under the offscreen platform with --quit-after-first-window and
// measures the time from the start of the process to the line it prints when its first window
// has been drawn. Each run gets fresh, empty settings and caches (a first start), no D-Bus
// session (the keychain answers "not available" at once) and no deployment file. The resident
// memory of the process at that moment is reported as the counter rss_kB.

#include <benchmark/benchmark.h>

#include <fcntl.h>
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
    while (text.find("first window drawn\n") == std::string::npos) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, size_t(n));
    }
    const auto end = std::chrono::steady_clock::now();
    run.ok = text.find("first window drawn\n") != std::string::npos;
    if (run.ok) run.rssKilobytes = residentKilobytes(pid);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.ok = run.ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.seconds = std::chrono::duration<double>(end - start).count();
    return run;
}

void BM_TimeToFirstWindow(benchmark::State& state) {
    const auto home = std::filesystem::temp_directory_path() / ("quillon-app-startup-" + std::to_string(getpid()));
    long rss = 0;
    for (auto _ : state) {
        const Run run = startOnce(home);
        if (!run.ok) {
            state.SkipWithError("corvane did not draw its first window and exit cleanly");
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
