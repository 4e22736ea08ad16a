/*
 * Takes an application from build to exit against a fake port in place of a real window system.
 * Set-up hooks of features run during build, while the builder's own setup hook, which makes the
 * main window, waits for the ready event inside run(). Tests place their steps with
 * port.after_ready so that they run on the loop, and end the program by closing the window or
 * ending the session. A log or a vector records which hooks ran and in what order, and that order
 * is the order of registration.
 */
#include "app/application.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "support/fake_port.hpp"
#include "support/recording_feature.hpp"
#include "support/test_bridge.hpp"
#include "window/main_window.hpp"

namespace quorvane::app {
namespace {

using platform::window_event::CloseRequested;

class ApplicationTest : public ::testing::Test {
 protected:
  // Returns null after recording the failure, because EXPECT does not end the test. A test that
  // must not go on without an application needs an ASSERT of its own.
  std::unique_ptr<Application> build(ApplicationBuilder builder) {
    auto built = builder.build(port, build_app_description());
    EXPECT_TRUE(built) << built.error();
    return built ? std::move(*built) : nullptr;
  }
  ApplicationBuilder recording_builder() {
    ApplicationBuilder builder;
    builder.feature(testing::recording_feature("first", log))
        .feature(testing::recording_feature("second", log))
        .feature(testing::recording_feature("third", log))
        .setup(window::main_window_setup(testing::make_bridge()));
    return builder;
  }
  void close_main_window_after_ready() {
    // The window is looked up inside the callback because it does not exist until the ready event
    // has run the setup hook.
    port.after_ready([this] { port.windows.at("main")->emit(CloseRequested{}); });
  }

  // Port and log outlive the application: a test holds it as a local variable, and the fixture is
  // destroyed after the test body.
  testing::FakePort port;
  std::ostringstream log;
};

TEST_F(ApplicationTest, HooksRunInRegistrationOrder) {
  auto application = build(recording_builder());
  ASSERT_TRUE(application);
  // Feature set-up is complete when build returns. The log is then cleared so that the second
  // comparison covers run() alone.
  EXPECT_EQ(log.str(), "setup first\nsetup second\nsetup third\n");
  log.str("");
  close_main_window_after_ready();
  EXPECT_EQ(application->run(), 0);
  // The exit lines do not say "main open" here, since the window is already gone when the exit
  // event runs; compare the session end test below.
  EXPECT_EQ(log.str(),
            "window_created first main\nwindow_created second main\nwindow_created third main\n"
            "exit first\nexit second\nexit third\n");
}

TEST_F(ApplicationTest, WindowIsShownAfterTheWindowCreatedHooks) {
  ApplicationBuilder builder;
  // Starts as true, so the check below also fails if the hook does not run at all.
  bool visible_in_hook = true;
  Feature watcher{.name = "watcher"};
  watcher.hooks.window_created = [&](Application&, Window& window) {
    visible_in_hook = *window.native().is_visible();
  };
  builder.feature(std::move(watcher)).setup(window::main_window_setup(testing::make_bridge()));
  auto application = build(std::move(builder));
  port.after_ready([&] {
    EXPECT_FALSE(visible_in_hook);
    EXPECT_TRUE(port.windows.at("main")->visible);
    port.windows.at("main")->emit(CloseRequested{});
  });
  EXPECT_EQ(application->run(), 0);
}

TEST_F(ApplicationTest, ClosingTheWindowWhileItsContentIsMadeEndsTheProgramCleanly) {
  // The window closes from inside its own before_show step, once with that step reporting success
  // and once with it failing because the window is gone. Both must end the same way.
  for (const bool content_fails : {false, true}) {
    testing::FakePort close_port;
    ApplicationBuilder builder;
    builder.setup([&](Application& application) -> HookResult {
      auto made = application.build_window(
          window::main_window_attributes(application.description()),
          {.before_show = [&](Window&) -> HookResult {
            close_port.windows.at("main")->emit(CloseRequested{});
            if (content_fails) return std::unexpected(std::string("the window has been destroyed"));
            return {};
          }});
      // A window is expected even when before_show failed: once it is destroyed, the error is not
      // passed on, and the caller gets a window that says destroyed. Otherwise the setup hook
      // would fail and the exit code could not be relied on to be 0.
      if (!made) return std::unexpected(made.error());
      EXPECT_TRUE((*made)->destroyed());
      return {};
    });
    auto application = builder.build(close_port, build_app_description());
    ASSERT_TRUE(application);
    EXPECT_EQ((*application)->run(), 0);
    // The port still has its record of the window after the close, so the visible flag can be read
    // once run() has returned.
    EXPECT_FALSE(close_port.windows.at("main")->visible) << "a closed window is not shown again";
  }
}

TEST_F(ApplicationTest, SetupHookRunsOnceAtTheFirstReadyEvent) {
  int calls = 0;
  ApplicationBuilder builder;
  builder.setup([&](Application& application) {
    ++calls;
    EXPECT_TRUE(port.loop_running);
    return window::create_main_window(application, *testing::make_bridge());
  });
  auto application = build(std::move(builder));
  // Still zero after build: the builder's setup hook waits for the loop, unlike the setup hooks of
  // features.
  EXPECT_EQ(calls, 0);
  close_main_window_after_ready();
  application->run();
  EXPECT_EQ(calls, 1);
}

TEST_F(ApplicationTest, SessionEndRunsTheExitEventWithTheWindowStillOpen) {
  auto application = build(recording_builder());
  log.str("");
  port.after_ready([this] { port.end_session(); });
  EXPECT_EQ(application->run(), 0);
  // Ending the session does not close the window first, so the exit hooks still find it and the
  // log lines end in "main open".
  EXPECT_EQ(log.str(),
            "window_created first main\nwindow_created second main\nwindow_created third main\n"
            "exit first main open\nexit second main open\nexit third main open\n");
}

TEST_F(ApplicationTest, ExitEventRunsOnceWhenTheWindowClosesAfterSessionEnd) {
  auto application = build(recording_builder());
  log.str("");
  port.after_ready([this] {
    port.end_session();
    port.windows.at("main")->emit(CloseRequested{});
  });
  application->run();
  // First and last position agree only when there is no second exit line. That there is a first
  // one is covered by the test before.
  EXPECT_EQ(log.str().find("exit first"), log.str().rfind("exit first"));
}

TEST_F(ApplicationTest, FeatureSetupErrorFailsTheBuild) {
  ApplicationBuilder builder;
  Feature broken{.name = "broken"};
  broken.hooks.setup = [](Application&) -> HookResult { return std::unexpected("no luck"); };
  builder.feature(testing::recording_feature("first", log))
      .feature(std::move(broken))
      .feature(testing::recording_feature("third", log));
  auto built = builder.build(port, build_app_description());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "no luck");
  // The error of the second feature ends the build at once: the third is not set up, and the first
  // gets no exit line.
  EXPECT_EQ(log.str(), "setup first\n");
}

TEST_F(ApplicationTest, EventLoopErrorFailsTheBuildBeforeAnyFeature) {
  // The loop is created before the features are set up, so this error leaves the log empty and its
  // text comes back unchanged from build.
  port.event_loop_error = "cannot open the X11 display";
  auto built = recording_builder().build(port, build_app_description());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "cannot open the X11 display");
  EXPECT_EQ(log.str(), "");
}

TEST_F(ApplicationTest, WindowsAreFoundByLabelUntilDestroyed) {
  auto application = build(recording_builder());
  port.after_ready([&] {
    // This handle outlasts the application's own entry for the window. After the close the label
    // finds nothing, yet destroyed() can still be asked through it.
    auto main = application->window("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->label(), "main");
    EXPECT_FALSE(application->window("other"));
    EXPECT_FALSE(
        application->build_window(window::main_window_attributes(application->description())))
        << "labels are unique";
    // The event is fully handled before emit returns, as the next line already expects the window
    // to be gone.
    port.windows.at("main")->emit(CloseRequested{});
    EXPECT_FALSE(application->window("main"));
    EXPECT_TRUE(main->destroyed());
  });
  application->run();
}

TEST_F(ApplicationTest, WindowEventsReachHandlersInOrderThenCloseDestroys) {
  auto application = build(recording_builder());
  std::vector<std::string> seen;
  port.after_ready([&] {
    auto main = application->window("main");
    main->add_event_handler([&](Window&, const platform::WindowEvent& event) {
      // index() is the position of the event type within WindowEvent, so reordering those types
      // changes the strings expected below.
      seen.push_back("a" + std::to_string(event.index()));
    });
    main->add_event_handler([&](Window&, const platform::WindowEvent& event) {
      seen.push_back("b" + std::to_string(event.index()));
    });
    port.windows.at("main")->emit(platform::window_event::Resized{{100, 200}});
    port.windows.at("main")->emit(CloseRequested{});
  });
  EXPECT_EQ(application->run(), 0);
  // Resized (1), then close requested (2), then destroyed (3).
  EXPECT_EQ(seen, (std::vector<std::string>{"a1", "b1", "a2", "b2", "a3", "b3"}));
}

TEST_F(ApplicationTest, ManagedStateHoldsOneValuePerType) {
  auto application = build(ApplicationBuilder{});
  EXPECT_EQ(application->state<int>(), nullptr);
  EXPECT_TRUE(application->manage(41));
  // A second value of the same type is refused and does not replace the first, so the state below
  // is still 41.
  EXPECT_FALSE(application->manage(7));
  // The type is the key, so std::string is spelled out; a bare literal would be deduced as another
  // type and not be found as a string.
  EXPECT_TRUE(application->manage(std::string("text")));
  ASSERT_NE(application->state<int>(), nullptr);
  EXPECT_EQ(*application->state<int>(), 41);
  int read_elsewhere = 0;
  // The join comes before the result is read, so the plain int needs no lock.
  std::thread([&] { read_elsewhere = *application->state<int>(); }).join();
  EXPECT_EQ(read_elsewhere, 41);
  EXPECT_EQ(*application->state<std::string>(), "text");
}

TEST_F(ApplicationTest, TaskResultsHopBackToTheEventLoop) {
  auto application = build(recording_builder());
  // run() is called on this thread, so its id is also that of the loop.
  const auto loop_thread = std::this_thread::get_id();
  std::thread::id ran_on;
  std::thread::id answered_on;
  port.after_ready([&] {
    application->tasks().spawn([&] {
      // Written before the answer is posted to the loop, so it is set by the time the answer
      // closes the window and run() returns.
      ran_on = std::this_thread::get_id();
      application->run_on_event_loop([&] {
        answered_on = std::this_thread::get_id();
        port.windows.at("main")->emit(CloseRequested{});
      });
    });
  });
  // The fake loop stops when it runs dry; keep it fed until the answer lands.
  std::function<void()> wait_for_answer = [&] {
    // A default-built thread id stands for no thread and here means "not answered yet". The
    // callback posts itself again until that changes; it and the answer both run on the loop
    // thread, so they cannot collide.
    if (answered_on == std::thread::id{}) port.after_ready(wait_for_answer);
  };
  port.after_ready(wait_for_answer);
  EXPECT_EQ(application->run(), 0);
  EXPECT_NE(ran_on, loop_thread);
  EXPECT_EQ(answered_on, loop_thread);
}

// Tasks still queued when the application goes read its state: they run
// first, and everything they read is still there.
TEST_F(ApplicationTest, DestroyedWithTasksQueuedTheyFinishFirst) {
  auto application = build(ApplicationBuilder{});
  ASSERT_TRUE(application->manage(std::vector<int>(1000, 7)));
  std::atomic<int> finished = 0;
  // The tasks use a plain pointer because unique_ptr::reset clears its own pointer before it
  // deletes the object; a task going through application could find null.
  Application* const going = application.get();
  for (int i = 0; i < 20; ++i) {
    going->tasks().spawn([going, &finished] {
      // The pause makes it likely that part of the 20 tasks is still queued when the application
      // is reset.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const auto* values = going->state<std::vector<int>>();
      int sum = 0;
      for (int value : *values) sum += value;
      // 1000 values of 7 add up to 7000; a smaller or odd sum would mean the state was torn down
      // while a task was reading it.
      EXPECT_EQ(sum, 7000);
      EXPECT_EQ(going->description().configuration.product_name, "Quorvane");
      ++finished;
    });
  }
  application.reset();
  // reset() must not return until the tasks are done. They also hold a reference to this counter,
  // which is a local of the test.
  EXPECT_EQ(finished, 20);
}

TEST_F(ApplicationTest, AFeatureMayEndTheApplicationBeforeItRuns) {
  ApplicationBuilder builder;
  Feature handing_over{.name = "handing over"};
  handing_over.hooks.setup = [](Application& application) -> HookResult {
    application.end_before_running(0);
    return {};
  };
  builder.feature(testing::recording_feature("first", log))
      .feature(std::move(handing_over))
      .feature(testing::recording_feature("third", log));
  auto application = build(std::move(builder));
  // run() returns the code given to end_before_running and does not start the loop, which the next
  // line confirms.
  EXPECT_EQ(application->run(), 0);
  EXPECT_FALSE(port.loop_running);
  EXPECT_EQ(log.str(), "setup first\n") << "no later set-up, no window, no exit event";
  EXPECT_TRUE(port.windows.empty());
}

TEST_F(ApplicationTest, FeatureNavigationHooksRefuseInOrder) {
  std::vector<std::string> asked;
  auto hook = [&](const std::string& name, bool answer) {
    Feature feature{.name = name};
    // The name and the answer are copied because they are gone once the factory returns. The
    // vector is taken by reference, as it lives to the end of the test.
    feature.hooks.navigation = [&asked, name, answer](Application&, std::string_view label,
                                                      std::string_view url) {
      asked.push_back(name + " " + std::string(label) + " " + std::string(url));
      return answer;
    };
    return feature;
  };
  ApplicationBuilder builder;
  builder.feature(hook("a", true)).feature(hook("b", false)).feature(hook("c", true));
  auto application = build(std::move(builder));
  EXPECT_FALSE(application->features_allow_navigation("main", "https://example.com/"));
  // The refusal of "b" settles the matter, so "c" is not asked although it would have agreed.
  EXPECT_EQ(asked, (std::vector<std::string>{"a main https://example.com/",
                                             "b main https://example.com/"}));
}

TEST_F(ApplicationTest, PageLoadReachesEveryFeatureInOrder) {
  std::vector<std::string> told;
  auto listener = [&](const std::string& name) {
    Feature feature{.name = name};
    feature.hooks.page_load = [&told, name](Application&, std::string_view, std::string_view url,
                                            PageLoadEvent event) {
      told.push_back(name + (event == PageLoadEvent::started ? " started " : " finished ") +
                     std::string(url));
    };
    return feature;
  };
  ApplicationBuilder builder;
  builder.feature(listener("a")).feature(listener("b"));
  auto application = build(std::move(builder));
  // Called without run(), so no window labelled main exists; the label is simply handed on to the
  // hooks.
  application->notify_page_load("main", "https://quorvane.chat/chat", PageLoadEvent::finished);
  // Unlike navigation, a page load has no answer that could stop it, so the second feature is told
  // as well.
  EXPECT_EQ(told, (std::vector<std::string>{"a finished https://quorvane.chat/chat",
                                            "b finished https://quorvane.chat/chat"}));
}

}  // namespace
}  // namespace quorvane::app
