// The zenity file dialog with a stand-in zenity on PATH: what it is asked, and how its answers are read.
#include "platform/file_dialog.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "support/temp_dir.hpp"

namespace vexo::platform {
namespace {

// Each test gets its own bin_ folder at the front of PATH, so the script written by fake_zenity is
// found before any installed zenity, while /usr/bin and /bin still supply tools such as sleep. The
// display variables are fixed too, so the outcome does not depend on the session the tests run in.
class FileDialogTest : public ::testing::Test {
 protected:
  // A zenity that records its arguments (one per line) and then runs the given shell lines.
  void fake_zenity(const std::string& behaviour) {
    // The brackets make odd arguments visible: a separator that is itself a newline is recorded as
    // "[", a line break and "]". The arguments are written before the behaviour runs, so the mere
    // existence of the file proves that the script was started.
    const auto script = bin_.write("zenity", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"" +
                                                 (bin_.path() / "args").string() + "\"\n" + behaviour + "\n");
    ::chmod(script.c_str(), 0755);
  }
  std::string recorded_args() const { return bin_.read("args"); }

  // Members are initialised in the order they are declared, and path_ reads bin_, so bin_ has to
  // come first.
  test::TempDir bin_;
  test::EnvGuard path_{"PATH", bin_.path().string() + ":/usr/bin:/bin"};
  test::EnvGuard display_{"DISPLAY", ":99"};
  test::EnvGuard wayland_{"WAYLAND_DISPLAY", std::nullopt};
};

TEST_F(FileDialogTest, TwoChosenFilesComeBackInTheDialogsOrder) {
  fake_zenity("printf '/home/ann/b.txt\\n/home/ann/a file.txt\\n'");
  const auto paths = zenity_file_dialog()->pick_files("Select files", {});
  EXPECT_EQ(paths, (std::vector<std::string>{"/home/ann/b.txt", "/home/ann/a file.txt"}));
  EXPECT_EQ(recorded_args(), "[--file-selection]\n[--multiple]\n[--separator]\n[\n]\n[--title]\n[Select files]\n");
}

TEST_F(FileDialogTest, ACancelledDialogAndANonUtf8PathGiveNothing) {
  fake_zenity("exit 1");
  EXPECT_TRUE(zenity_file_dialog()->pick_files("Select files", {}).empty());
  // \377 is the octal escape for the byte 0xFF, which never occurs in UTF-8. Only that path is
  // dropped; the one before it is still returned.
  fake_zenity("printf '/ok\\n/bad\\377name\\n'");
  EXPECT_EQ(zenity_file_dialog()->pick_files("Select files", {}), (std::vector<std::string>{"/ok"}));
}

TEST_F(FileDialogTest, WithoutZenityOrWithoutADisplayNothingIsShown) {
  {
    test::EnvGuard no_zenity("PATH", "/nonexistent");
    EXPECT_TRUE(zenity_file_dialog()->pick_files("Select files", {}).empty());
  }
  fake_zenity("printf '/picked\\n'");
  // The fixture already leaves WAYLAND_DISPLAY out, so with this neither kind of display is
  // announced.
  test::EnvGuard no_display("DISPLAY", std::nullopt);
  EXPECT_TRUE(zenity_file_dialog()->pick_files("Select files", {}).empty());
  EXPECT_FALSE(std::filesystem::exists(bin_.path() / "args"));
}

TEST_F(FileDialogTest, AStopClosesAnOpenDialog) {
  // Left alone the script runs for ten minutes, so returning within the 60 seconds allowed below
  // can only be the work of the stop.
  fake_zenity("sleep 600");
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(zenity_file_dialog()->pick_files("Select files", stop.get_token()).empty());
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

}  // namespace
}  // namespace vexo::platform
