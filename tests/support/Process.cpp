// SPDX-License-Identifier: MIT
// RunProgram: posix_spawn with the output sent to temporary files, a time limit and the status.
#include "tests/support/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/TestData.h"

// Starts a program directly, without a shell, and polls it until it ends or its time runs out.
// Output goes to files in a temporary folder instead of pipes, so a child that prints a lot cannot
// block on a full pipe. The files are read back once the child has been reaped and before the
// folder is removed on return.
extern char** environ;

namespace testdata {

namespace {
std::string Slurp(const std::filesystem::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}
} // namespace

TProcessResult RunProgram(const std::string& Program, const std::vector<std::string>& Args,
                          int TimeoutSeconds) {
  TTempDir Dir;
  const auto OutPath = Dir / "out", ErrPath = Dir / "err";
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 1, OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&Actions, 2, ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<char*> Argv;
  Argv.push_back(const_cast<char*>(Program.c_str()));
  for (const std::string& A : Args)
    Argv.push_back(const_cast<char*>(A.c_str()));
  Argv.push_back(nullptr);
  pid_t Pid = -1;
  TProcessResult Result;
  const int Spawned = posix_spawn(&Pid, Program.c_str(), &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  // No child exists to wait for here, so the default result goes back: status -1 and no output.
  if (Spawned != 0) return Result;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(TimeoutSeconds);
  int Status = 0;
  for (;;) {
    // WNOHANG makes this return 0 while the child still runs, which leads to the deadline check
    // and the short sleep.
    const pid_t Done = waitpid(Pid, &Status, WNOHANG);
    if (Done == Pid) break;
    if (std::chrono::steady_clock::now() > Deadline) {
      kill(Pid, SIGKILL);
      // Reaps the killed child so that no zombie stays. ExitStatus keeps its -1, which tells a
      // timeout from a SIGKILL sent by others (128 + 9 = 137).
      waitpid(Pid, &Status, 0);
      Result.Out = Slurp(OutPath);
      Result.Err = Slurp(ErrPath) + "\n(killed: time limit)";
      return Result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Result.ExitStatus = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  Result.Out = Slurp(OutPath);
  Result.Err = Slurp(ErrPath);
  return Result;
}

std::string CadenzoTool() {
  return std::string(CADENZO_BINARY_DIR) + "/tools/cadenzo/cadenzo";
}

bool PlayBuilt() {
  return access((std::string(CADENZO_BINARY_DIR) + "/tools/cadenzo/cadenzo-play").c_str(), X_OK) ==
         0;
}

} // namespace testdata
