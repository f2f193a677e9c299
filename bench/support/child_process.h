#pragma once

// Starting a program for a benchmark that times it from the outside: a child process whose
// standard output is read line by line against a deadline, its resident memory, and an end that
// kills it when it does not exit in time, so a hang fails the benchmark instead of stalling it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace bench_support {

using Clock = std::chrono::steady_clock;

// This process's environment without the variables whose names start with one of the prefixes
// (each given with its "="), followed by the additions ("NAME=value").
inline std::vector<std::string> environmentWithout(std::initializer_list<const char*> prefixes, std::vector<std::string> additions) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        bool dropped = false;
        for (const char* prefix : prefixes) dropped = dropped || entry.rfind(prefix, 0) == 0;
        if (!dropped) env.push_back(entry);
    }
    for (auto& entry : additions) env.push_back(std::move(entry));
    return env;
}

inline long residentKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

// A started program with its standard output on a pipe (standard error goes to /dev/null).
// The destructor kills a child that is still running.
class Child {
public:
    Child(const std::string& program, std::vector<std::string> arguments, std::vector<std::string> environment) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        arguments.insert(arguments.begin(), program);
        std::vector<char*> argv, envp;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        start_ = Clock::now();
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        out_ = out[0];
    }
    ~Child() {
        if (out_ >= 0) close(out_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Just before the process was started.
    Clock::time_point startTime() const { return start_; }

    // Reads the child's output until it holds the line; false when the output ends or the
    // deadline passes first.
    bool waitForLine(const std::string& line, Clock::time_point deadline) {
        while (!linesSeen_.contains(line)) {
            if (!readSome(deadline)) return false;
        }
        return true;
    }
    // When the line was first read (waitForLine saw it).
    Clock::time_point lineTime(const std::string& line) const { return linesSeen_.at(line); }
    // Reads (and drops) what the child writes until the deadline, so that it never waits on a
    // full pipe meanwhile.
    void drainUntil(Clock::time_point deadline) {
        text_.clear();
        while (readSome(deadline)) text_.clear();
    }

    // Waits for the child to end until the deadline and kills it past the deadline. True when it
    // exited by itself with status 0.
    bool exitedCleanly(Clock::time_point deadline) {
        if (out_ >= 0) close(std::exchange(out_, -1));
        int status = 0;
        for (;;) {
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = 0;
                return WIFEXITED(status) && WEXITSTATUS(status) == 0;
            }
            if (done < 0) return false;
            if (Clock::now() >= deadline) {
                kill(pid_, SIGKILL);
                waitpid(std::exchange(pid_, 0), &status, 0);
                return false;
            }
            usleep(10000);
        }
    }

private:
    // One read of the output, waiting at most until the deadline; false when the output ended or
    // the deadline passed.
    bool readSome(Clock::time_point deadline) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || out_ < 0) return false;
            pollfd readable{out_, POLLIN, 0};
            if (poll(&readable, 1, int(left.count())) <= 0) continue;  // the loop re-checks the deadline
            char buffer[256];
            const ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0) return false;
            text_.append(buffer, size_t(n));
            const auto now = Clock::now();
            for (std::size_t end; (end = text_.find('\n')) != std::string::npos; text_.erase(0, end + 1))
                linesSeen_.try_emplace(text_.substr(0, end), now);
            return true;
        }
    }

    pid_t pid_ = 0;
    int out_ = -1;
    Clock::time_point start_;
    std::string text_;  // the unfinished last line
    std::map<std::string, Clock::time_point> linesSeen_;
};

}  // namespace bench_support
