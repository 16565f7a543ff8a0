// One desktop instance per user: the first claim listens, a later one hands its start over and ends.
#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

#include "support/temp_dir.hpp"

namespace vexo::platform {
namespace {

using namespace std::chrono_literals;

// Lets a handler on another thread add starts while the test waits for them; the mutex guards the
// list.
struct Received {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<SecondStart> starts;

  std::function<void(SecondStart)> handler() {
    // The handler keeps a pointer to this object, so a Received must outlive the instance that
    // holds its handler. The test declares it before the claim for that reason.
    return [this](SecondStart start) {
      std::lock_guard lock(mutex);
      starts.push_back(std::move(start));
      arrived.notify_all();
    };
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    // The predicate is checked before sleeping, so a start that arrived before the call is not
    // missed. After 30 s without enough starts the result is false.
    return arrived.wait_for(lock, 30s, [&] { return starts.size() >= n; });
  }
};

TEST(SingleInstance, ALaterStartHandsItsArgumentsToTheFirst) {
  test::TempDir dir;
  const auto socket = dir.path() / "dev.corvanet.vexo.sock";
  Received received;
  auto first = claim_instance(socket, {}, received.handler());
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(std::holds_alternative<PrimaryInstance>(*first));
  struct stat info {};
  ASSERT_EQ(::stat(socket.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // Read and write for the owner alone: on Linux, connecting to a socket needs write permission on
  // it, so other ordinary users cannot hand over a start.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const SecondStart second{{"vexo", "--version", "a \"quoted\" arg"}, "/home/me/somewhere"};
  auto later = claim_instance(socket, second, [](SecondStart) { FAIL() << "a later start never listens"; });
  ASSERT_TRUE(later.has_value()) << later.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*later));
  // The later claim's return does not prove that the handler has run, so the list is read only
  // after this wait.
  ASSERT_TRUE(received.wait_for(1));
  std::lock_guard lock(received.mutex);
  EXPECT_EQ(received.starts, std::vector<SecondStart>{second});
}

TEST(SingleInstance, AfterTheFirstEndsTheNextStartIsFirstAgain) {
  test::TempDir dir;
  const auto socket = dir.path() / "app.sock";
  {
    // The block ends this instance's life before the next claim; otherwise that claim would be a
    // later start.
    auto first = claim_instance(socket, {}, [](SecondStart) {});
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(std::holds_alternative<PrimaryInstance>(*first));
  }
  // Binding a Unix socket fails while any file has its path, so the next claim must clear this one
  // away to become the first.
  dir.write("app.sock", "left over");  // a stale file in the socket's place
  auto again = claim_instance(socket, {}, [](SecondStart) {});
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_TRUE(std::holds_alternative<PrimaryInstance>(*again));
}

TEST(SingleInstance, MessagesRoundTripAndOddOnesAreRefused) {
  const SecondStart start{{"vexo", "ünïcode", ""}, "/tmp"};
  EXPECT_EQ(decode_second_start(encode_second_start(start)), start);
  // In turn: no text, wrong outer type, args not a list, an argument that is not a string, no cwd,
  // an unclosed object, and null.
  for (const std::string bad : {"", "[]", R"({"args":"x","cwd":"/"})", R"({"args":[1],"cwd":"/"})", R"({"args":[]})",
                                "{\"args\":[],\"cwd\":\"/\"", "null"}) {
    EXPECT_FALSE(decode_second_start(bad).has_value()) << bad;
  }
  // An empty argument list and an unknown key are both accepted.
  EXPECT_TRUE(decode_second_start(R"({"args":[],"cwd":"/","more":1})").has_value());
}

TEST(SingleInstance, TheSocketLivesInTheRuntimeDirectoryElseTheFallback) {
  {
    test::EnvGuard runtime("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(instance_socket_path("dev.corvanet.vexo", "/data"), "/run/user/1000/dev.corvanet.vexo.sock");
  }
  // A missing or relative value leads to the fallback folder, with the same socket name.
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>("relative")}) {
    test::EnvGuard runtime("XDG_RUNTIME_DIR", value);
    EXPECT_EQ(instance_socket_path("dev.corvanet.vexo", "/data"), "/data/dev.corvanet.vexo.sock");
  }
}

}  // namespace
}  // namespace vexo::platform
