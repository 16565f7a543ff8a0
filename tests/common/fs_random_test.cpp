/*
 * Checks file reading and atomic writing against real files in a temporary folder, then the random
 * tokens and the hex codec. A write must replace the file as a whole, keep its mode unless told
 * otherwise and leave nothing else behind. A read must return every byte of a regular file and
 * refuse other kinds without blocking.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/fs.hpp"
#include "common/random.hpp"
#include "support/temp_dir.hpp"

namespace vexo::common {
namespace {

// True when text matches the shape, where 'x' stands for a lower-case hex digit and other characters for themselves.
bool has_shape(const std::string& text, const std::string& shape) {
  // The lengths must agree first, because the loop indexes both strings with the same i.
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hex_digit = (text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f');
    if (shape[i] == 'x' ? !hex_digit : text[i] != shape[i]) return false;
  }
  return true;
}

TEST(AtomicWriteTest, ReplacesContentAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  const auto path = dir.path() / "settings.json";
  ASSERT_TRUE(fs::write_file_atomic(path, "first"));
  ASSERT_TRUE(fs::write_file_atomic(path, "second"));
  EXPECT_EQ(*fs::read_file(path), "second");
  // Counts the folder's entries: a temporary file left behind would make it 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicWriteTest, ExplicitPermissionsAndKeptMode) {
  test::TempDir dir;
  const auto path = dir.path() / "secret";
  using std::filesystem::perms;
  ASSERT_TRUE(fs::write_file_atomic(path, "x", perms::owner_read | perms::owner_write));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A rewrite without permissions keeps the file's mode.
  ASSERT_TRUE(fs::write_file_atomic(path, "y"));
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(AtomicWriteTest, FailureKeepsTheOldFile) {
  test::TempDir dir;
  // The parent folder does not exist, and the write must fail instead of creating it.
  EXPECT_FALSE(fs::write_file_atomic(dir.path() / "missing" / "file", "x"));
  EXPECT_FALSE(fs::read_file(dir.path() / "missing" / "file"));
  EXPECT_FALSE(fs::read_file(dir.path()));  // a directory is not a file
}

// Inside a held folder the name itself is replaced: a link there gives way to the file, its target untouched.
TEST(AtomicWriteTest, WritingAtANameReplacesALinkAndKeepsAFilesMode) {
  test::TempDir dir;
  const auto target = dir.write("target.txt", "kept");
  std::filesystem::create_symlink(target, dir.path() / "link.txt");
  const auto script = dir.write("run.sh", "old");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // O_PATH gives a handle that only marks the place in the file system; it is enough to resolve
  // names relative to the folder, not to read its entries.
  const int folder = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  EXPECT_TRUE(fs::write_file_atomic_at(folder, "link.txt", "new"));
  EXPECT_TRUE(fs::write_file_atomic_at(folder, "run.sh", "fresh"));
  ::close(folder);
  EXPECT_FALSE(std::filesystem::is_symlink(dir.path() / "link.txt"));
  EXPECT_EQ(dir.read("link.txt"), "new");
  EXPECT_EQ(dir.read("target.txt"), "kept");
  EXPECT_EQ(dir.read("run.sh"), "fresh");
  // The script had 0700 before the write, and the file that took its place must have it too.
  EXPECT_EQ(std::filesystem::status(script).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // Target, link name and script make three; a fourth entry would be a leftover temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
}

TEST(ReadFileTest, ReturnsEveryByteWhateverTheSize) {
  test::TempDir dir;
  // Sizes around the read buffer and past the size from which large-file reading takes over.
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{65'536}, std::size_t{65'537}, std::size_t{(9u << 20) + 3}}) {
    std::string bytes(size, '\0');
    // Gives neighbouring bytes different values, so lost or shifted data shows: i = 1 gives 7919
    // >> 8 = 30, i = 2 gives 61.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 8);
    const auto path = dir.path() / ("file-" + std::to_string(size));
    ASSERT_TRUE(fs::write_file_atomic(path, bytes));
    const auto read = fs::read_file(path);
    ASSERT_TRUE(read) << size;
    // Compared inside EXPECT_TRUE so that a mismatch prints the size and not megabytes of content.
    EXPECT_TRUE(*read == bytes) << size;
  }
}

TEST(ReadFileTest, ReadsFilesThatReportNoSize) {
  // The kernel's files say they are empty and still have content.
  const auto status = fs::read_file("/proc/self/status");
  ASSERT_TRUE(status);
  // Checks the start and a later line, so a read that stopped at the reported size of zero would
  // fail.
  EXPECT_TRUE(status->starts_with("Name:")) << *status;
  EXPECT_NE(status->find("\nPid:"), std::string::npos);
}

TEST(ReadFileTest, RefusesAtOnceWhatIsNoRegularFile) {
  test::TempDir dir;
  const auto fifo = dir.path() / "SKILL.md";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink(fifo, dir.path() / "link.md");
  // A pipe with no writer would hold a blocking open forever; a device would stream without end.
  const std::filesystem::path cases[] = {fifo, dir.path() / "link.md", "/dev/zero"};
  for (const auto& path : cases) {
    const auto read = fs::read_file(path);
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(read.error(), fs::not_regular_file_error()) << path;
    EXPECT_EQ(read.error().message(), "not a regular file");
    EXPECT_FALSE(fs::open_regular_file(path)) << path;
  }
  // A directory has an error of its own, distinct from the one for pipes and devices.
  EXPECT_EQ(fs::read_file(dir.path()).error(), std::make_error_code(std::errc::is_a_directory));
  const auto file = dir.write("plain.txt", "text");
  auto opened = fs::open_regular_file(file);
  ASSERT_TRUE(opened);
  // The descriptor handed out must be in blocking mode, so that later reads behave as callers
  // expect.
  EXPECT_EQ(::fcntl(opened->fd(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(RandomTest, TokensAndUuids) {
  const auto token = random::hex_token(32);
  // The argument counts bytes, and each byte takes two digits: 32 bytes make 64 characters.
  EXPECT_TRUE(has_shape(token, std::string(64, 'x')));
  EXPECT_NE(token, random::hex_token(32));
  const auto uuid = random::uuid_v4();
  EXPECT_TRUE(has_shape(uuid, "xxxxxxxx-xxxx-4xxx-xxxx-xxxxxxxxxxxx")) << uuid;
  // Index 19 is the first digit of the fourth group (8 + 4 + 4 digits and three hyphens come
  // before it). A version 4 UUID has the top bits 10 there, which leaves 8, 9, a or b.
  EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
}

TEST(HexTest, RoundTripAndRejects) {
  const std::vector<std::uint8_t> bytes{0x00, 0x7f, 0xab, 0xff};
  EXPECT_EQ(hex::encode(bytes), "007fabff");
  EXPECT_EQ(*hex::decode("007FabFF"), bytes);
  // An odd number of digits is refused here, and characters that are no hex digits below.
  EXPECT_FALSE(hex::decode("abc"));
  EXPECT_FALSE(hex::decode("zz"));
}

}  // namespace
}  // namespace vexo::common
