// SPDX-License-Identifier: MIT
// Runs one command and writes what it cost as JSON to a file:
//
//   ostrel-bench-launch REPORT COMMAND [ARG...]
//
// Peak RSS has to be taken this way: Linux starts a child's peak at its parent's size at the
// fork, so a driver written in Python would add its own 20 MB to every client. This launcher is
// small. CPU is user+sys of every thread of the command (wait4), wall time from fork to reaping.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace {

double seconds(const timeval &t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: ostrel-bench-launch REPORT COMMAND [ARG...]\n");
        return 2;
    }
    const double start = now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return 2;
    }
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        std::perror("exec");
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        std::perror("wait4");
        return 2;
    }
    const double wall = now() - start;
    FILE *report = std::fopen(argv[1], "w");
    if (!report) {
        std::perror("report");
        return 2;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::fprintf(report,
                 "{\"user\": %.6f, \"sys\": %.6f, \"wall\": %.6f, \"maxrss_kb\": %ld, \"status\": %d}\n",
                 seconds(usage.ru_utime), seconds(usage.ru_stime), wall, usage.ru_maxrss, code);
    std::fclose(report);
    return code;
}
