// The start-up sequence watched from outside: the probe runs it on the fake
// port with one fault injected, and we read its exit code and output.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/fatal_stop.hpp"
#include "support/child_process.hpp"
#include "support/scoped_variable.hpp"
#include "support/temp_dir.hpp"
#include "support/user_folders_redirect.hpp"

namespace quorvane {
namespace {

// The probe keeps its lock, state and profile in folders of its own.
testing::ChildResult probe(const std::string& fault) {
  // home is declared first and so goes last, after the variables are restored. They must be set
  // before the child starts, as it inherits the environment.
  testing::TempDir home;
  std::filesystem::create_directories(home.path() / "runtime");
  // XDG_RUNTIME_DIR has to be open to its owner alone, so the mode is set whatever the umask.
  std::filesystem::permissions(home.path() / "runtime", std::filesystem::perms::owner_all);
  testing::ScopedVariable runtime("XDG_RUNTIME_DIR", (home.path() / "runtime").string());
  testing::UserFoldersRedirect user_folders(home.path() / "config", home.path() / "data");
  return testing::run_child(STARTUP_PROBE, {fault});
}

TEST(Startup, FatalStopsPrintTheirMessageAndRunNoExitEvent) {
  struct Case {
    std::string fault, message, hooks_run;
  };
  // The output shows how far the probe came: the first two faults stop it before the setup hooks,
  // the window fault after both. It is compared whole, so a line from an exit hook would fail the
  // case.
  for (const Case& c : std::vector<Case>{
           {"thread",
            "unable to create thread with 8MiB stack: Resource temporarily unavailable (os error "
            "11)\n",
            ""},
           {"event-loop", "failed to start Quorvane: cannot open the X11 display\n", ""},
           {"window", "Failed to setup app: no window for you\n", "setup first\nsetup second\n"},
       }) {
    const auto result = probe(c.fault);
    EXPECT_EQ(result.exit_code, app::fatal_stop_exit_code) << c.fault;
    EXPECT_EQ(result.err, c.message) << c.fault;
    EXPECT_EQ(result.out, c.hooks_run) << c.fault;
  }
}

TEST(Startup, ClosingTheLastWindowEndsWithZeroAfterTheExitEvent) {
  const auto result = probe("close");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "setup first\nsetup second\nwindow_created first main\nwindow_created second main\n"
            "exit first\nexit second\n");
}

// The exit lines say main open here and not after a close: the session ends while the window is
// still there, and the exit event must run all the same.
TEST(Startup, SessionEndRunsTheExitEventAndEndsWithZero) {
  const auto result = probe("session-end");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out,
            "setup first\nsetup second\nwindow_created first main\nwindow_created second main\n"
            "exit first main open\nexit second main open\n");
}

// Without a fault the probe still has to end by itself, with nothing on its error output.
TEST(Startup, TheProgramStartsOnThePort) {
  const auto result = probe("none");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace quorvane
