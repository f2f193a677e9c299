// A signed-in start of corvane with 10,000 saved logins: the time from the start of the process
// to the first page of the saved-logins pane drawn, and the resident memory 10 s later.
//
// The program runs itself again inside bench/support/signed_in_session.sh, which gives it an X
// display (Xvfb), a private D-Bus session with an unlocked keyring and a private home, and the
// stand-in services with a new user signed in there (the sign-in and the saved logins stored as
// corvane stores them). Each start then runs corvane with that stored sign-in and
// --print-first-logins-page, which selects the saved-logins pane as soon as the main screen enters
// the window under the fading loading screen and prints a line once the pane has drawn its first
// page of logins, and another once the fade has ended and the main screen is presented; VmRSS is
// read kResidentAfter after the first line, then corvane is asked to end (SIGTERM). The benchmark
// reports the medians of kStarts starts. It fails when either line is not printed within
// kFirstPageLimit or corvane has not exited within kExitLimit of being asked.

#include <benchmark/benchmark.h>

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/child_process.h"

namespace {

using bench_support::Clock;

constexpr const char* kLogins = "10000";
constexpr const char* kSessionMark = "BENCH_SIGNED_IN_SESSION";
constexpr std::chrono::seconds kFirstPageLimit{120};
constexpr std::chrono::seconds kResidentAfter{10};
constexpr std::chrono::seconds kExitLimit{20};
constexpr int kStarts = 3;

struct Start {
    double seconds = 0;
    double presentedSeconds = 0;
    long rssKilobytes = 0;
    const char* error = nullptr;
};

Start startOnce(const char* display) {
    bench_support::Child corvane(CORVANE_PROGRAM, {"--print-first-logins-page"},
                                 bench_support::environmentWithout({"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="},
                                                                   {std::string("DISPLAY=") + display}));
    if (!corvane.started()) return {.error = "corvane could not be started"};
    if (!corvane.waitForLine("first logins page drawn", corvane.startTime() + kFirstPageLimit))
        return {.error = "corvane did not draw the first page of its saved logins in time"};
    if (!corvane.waitForLine("main screen presented", corvane.startTime() + kFirstPageLimit))
        return {.error = "corvane did not present its main screen in time"};
    const auto secondsToLine = [&](const char* line) {
        return std::chrono::duration<double>(corvane.lineTime(line) - corvane.startTime()).count();
    };
    Start start;
    start.seconds = secondsToLine("first logins page drawn");
    start.presentedSeconds = secondsToLine("main screen presented");
    corvane.drainUntil(corvane.lineTime("first logins page drawn") + kResidentAfter);
    start.rssKilobytes = bench_support::residentKilobytes(corvane.pid());
    kill(corvane.pid(), SIGTERM);
    if (!corvane.exitedCleanly(Clock::now() + kExitLimit)) return {.error = "corvane did not end in time when asked"};
    return start;
}

template <typename T>
T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One iteration of kStarts starts; the time and the counters are their medians.
void BM_SignedInStart10k(benchmark::State& state) {
    const char* display = getenv("BENCH_DISPLAY");
    for (auto _ : state) {
        std::vector<double> seconds;
        std::vector<double> presentedSeconds;
        std::vector<long> rss;
        for (int i = 0; i < kStarts; ++i) {
            const Start start = startOnce(display ? display : "");
            if (start.error) {
                state.SkipWithError(start.error);
                return;
            }
            seconds.push_back(start.seconds);
            presentedSeconds.push_back(start.presentedSeconds);
            rss.push_back(start.rssKilobytes);
        }
        state.SetIterationTime(median(seconds));
        state.counters["time_ms"] = median(seconds) * 1000;
        state.counters["presented_ms"] = median(presentedSeconds) * 1000;
        state.counters["rss_kB"] = double(median(rss));
    }
}
BENCHMARK(BM_SignedInStart10k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (!getenv(kSessionMark)) {
        // Once more, inside a signed-in session prepared for it.
        char self[PATH_MAX];
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        if (length <= 0) return 1;
        self[length] = '\0';
        std::vector<char*> args{const_cast<char*>(SIGNED_IN_SESSION_SCRIPT), const_cast<char*>(BUILD_DIR), const_cast<char*>(kLogins), self};
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        execv(SIGNED_IN_SESSION_SCRIPT, args.data());
        std::perror("signed_in_start: the signed-in session could not be started");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
