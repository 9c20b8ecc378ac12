// Runs one command for bench/compare and reports what it cost:
// meldry_timed OUT COMMAND ARGS... runs COMMAND with its standard output
// opened on OUT the way a shell's "> OUT" opens it (created, or emptied when
// it exists, inside the child so that its cost is the command's), waits for
// it and prints "WALL_US CPU_US MAXRSS_KIB", CPU being user plus system time.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT COMMAND ARGS...\n", argv[0]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    const int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(126);
    if (out != STDOUT_FILENO) close(out);
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(child, &status, 0, &usage) != child) return 1;
  const auto wall = std::chrono::steady_clock::now() - start;
  const auto micros = [](const timeval& t) {
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec;
  };
  std::printf(
      "%lld %lld %ld\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(wall).count()),
      micros(usage.ru_utime) + micros(usage.ru_stime), usage.ru_maxrss);
  // A command that failed makes its figures worthless.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
