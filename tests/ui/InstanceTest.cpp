// SPDX-License-Identifier: MIT
// The instance socket: files handed from a second start to the running one, the socket's
// privacy, and stale or foreign sockets and folders.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None) would break it.
#include <FL/Fl.H>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/ui/Instance.h"
#include "tests/support/TestData.h"

namespace {

class Instance : public ::testing::Test {
protected:
  void SetUp() override { setenv("XDG_RUNTIME_DIR", Dir.Path().c_str(), 1); }
  void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }

  // Hands Files over from another thread (a second start) while this one runs the message loop.
  bool HandOver(const std::vector<std::string>& Files) {
    std::atomic<bool> Done{false}, Taken{false};
    std::thread Start([&] {
      Taken = shell::HandToRunningInstance("test", Files);
      Done = true;
    });
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Done && std::chrono::steady_clock::now() < Deadline)
      Fl::wait(0.02);
    Start.join();
    return Taken;
  }

  testdata::TTempDir Dir;
};

mode_t ModeOf(const std::string& Path) {
  struct stat St {};
  lstat(Path.c_str(), &St);
  return St.st_mode;
}

TEST_F(Instance, ASecondStartHandsItsFilesToTheRunningOneThroughAPrivateSocket) {
  {
    shell::TInstanceServer Server("test");
    ASSERT_TRUE(Server.Listening());
    std::vector<std::vector<std::string>> Got;
    Server.OnFiles = [&](std::vector<std::string> Files) { Got.push_back(std::move(Files)); };
    const std::string Path = shell::InstanceSocketPath("test");
    EXPECT_EQ(Path.rfind((Dir / "cadenzo/test-").string(), 0), 0u) << Path;
    EXPECT_EQ(ModeOf((Dir / "cadenzo").string()), S_IFDIR | 0700);
    EXPECT_EQ(ModeOf(Path), S_IFSOCK | 0600);
    const std::vector<std::string> Files = {"/music/a b.mp3", "/music/\xC3\xA9t\xC3\xA9.mp3"};
    EXPECT_TRUE(HandOver(Files));
    EXPECT_TRUE(HandOver({})); // a start without files: the running one comes forward
    EXPECT_EQ(Got, (std::vector<std::vector<std::string>>{Files, {}}));
  }
  EXPECT_FALSE(std::filesystem::exists(shell::InstanceSocketPath("test"))); // gone with it
  EXPECT_FALSE(HandOver({"/music/a.mp3"}));
}

TEST_F(Instance, AStaleSocketTakesNoFilesAndTheNextInstanceReplacesIt) {
  const std::string Path = shell::InstanceSocketPath("test");
  ASSERT_FALSE(Path.empty());
  { // an instance that ended without removing its socket
    const int S = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    std::strcpy(Address.sun_path, Path.c_str());
    ASSERT_EQ(bind(S, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
    close(S);
  }
  EXPECT_FALSE(HandOver({"/music/a.mp3"}));
  shell::TInstanceServer Server("test");
  EXPECT_TRUE(Server.Listening());
  EXPECT_TRUE(HandOver({"/music/a.mp3"}));
}

TEST_F(Instance, AFolderOthersMayEnterOrALinkIsNeverUsed) {
  const std::filesystem::path Folder = Dir / "cadenzo";
  for (const bool Link : {false, true}) {
    SCOPED_TRACE(Link ? "link" : "open folder");
    std::filesystem::remove_all(Folder);
    if (Link) {
      std::filesystem::create_directory(Dir / "elsewhere");
      chmod((Dir / "elsewhere").c_str(), 0700);
      std::filesystem::create_directory_symlink(Dir / "elsewhere", Folder);
    } else {
      std::filesystem::create_directory(Folder);
      chmod(Folder.c_str(), 0755);
    }
    EXPECT_EQ(shell::InstanceSocketPath("test"), "");
    shell::TInstanceServer Server("test");
    EXPECT_FALSE(Server.Listening());
    EXPECT_FALSE(HandOver({"/music/a.mp3"}));
  }
}

} // namespace
