// Starts the corvane program under the offscreen platform with --quit-after-first-window and
// measures the time from the start of the process to the line it prints when its first window
// has been drawn. Each run gets fresh, empty settings and caches (a first start), no D-Bus
// session (the keychain answers "not available" at once) and no deployment file. The resident
// memory of the process at that moment is reported as the counter rss_kB. A run fails when the
// window is not drawn within kFirstWindowLimit or the program has not exited kExitLimit after
// that (it is then killed): a hang fails the benchmark instead of stalling it.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "bench/support/child_process.h"

namespace {

using bench_support::Clock;

constexpr std::chrono::seconds kFirstWindowLimit{60};
constexpr std::chrono::seconds kExitLimit{10};

struct Run {
    double seconds = 0;
    long rssKilobytes = 0;
    bool ok = false;
};

Run startOnce(const std::filesystem::path& home) {
    std::filesystem::remove_all(home);
    for (const char* sub : {"config", "cache", "data", "run"}) std::filesystem::create_directories(home / sub);
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);

    bench_support::Child corvane(
        CORVANE_PROGRAM, {"--quit-after-first-window"},
        bench_support::environmentWithout({"DBUS_SESSION_BUS_ADDRESS=", "DISPLAY=", "WAYLAND_DISPLAY=", "XDG_", "QT_QPA_PLATFORM="},
                                          {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + (home / "config").string(),
                                           "XDG_CACHE_HOME=" + (home / "cache").string(), "XDG_DATA_HOME=" + (home / "data").string(),
                                           "XDG_RUNTIME_DIR=" + (home / "run").string(),
                                           "QUILLON_DEPLOYMENT_FILE=/nonexistent/deployment.json",
                                           "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"}));
    Run run;
    if (!corvane.started()) return run;
    run.ok = corvane.waitForLine("first window drawn", corvane.startTime() + kFirstWindowLimit);
    run.seconds = std::chrono::duration<double>(Clock::now() - corvane.startTime()).count();
    if (run.ok) run.rssKilobytes = bench_support::residentKilobytes(corvane.pid());
    run.ok = corvane.exitedCleanly(Clock::now() + kExitLimit) && run.ok;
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
