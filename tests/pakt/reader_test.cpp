/*
 * Exercises the four ways of getting content out of a package, a gzip-compressed tar: read_entry
 * returns one entry, extract_entry writes one to a file, extract_ui writes the ui/ part, and
 * ensure_extracted unpacks everything into a folder beside the archive. Archives are built in
 * memory from PaktEntry lists, then cut, altered or filled with hostile paths. Checks compare
 * error kinds and messages, and also the full directory tree, to show what was and was not
 * written. extract_ui keeps the files written before a failure, while ensure_extracted must leave
 * no target at all.
 */
#include "pakt/reader.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/pakt_archive.hpp"
#include "support/temp_dir.hpp"

namespace vexo::pakt {
namespace {

namespace fs = std::filesystem;
using test::PaktEntry;
using Type = PaktEntry::Type;

// A file that cannot be opened gives an empty string rather than an error, so comparing with
// non-empty content also proves that the file exists.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every path below root, relative, sorted; for checking that nothing else was written.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// The names directly in dir, sorted.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Bytes that gzip cannot shrink, so that cutting the archive short cuts into this content.
std::string noise(std::size_t size) {
  // A fixed seed gives the same bytes on every run, so archives cut at half their size break in
  // the same way each time.
  std::string out(size, '\0');
  std::uint32_t state = 12345;
  for (char& c : out) {
    state = state * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a generator repeat after a short period,
    // which gzip could compress.
    c = static_cast<char>(state >> 24);
  }
  return out;
}

// The same kind of path is stored with no, one or two leading "./", and manifest.json occurs twice
// under different spellings. The "\x7f" literal is split from "ELF" because E is a hex digit and
// would be read as part of the escape.
const std::vector<PaktEntry> kDotted = {
    {"./", "", Type::Dir},
    {"./manifest.json", R"({"id":"first"})"},
    {"./ui/", "", Type::Dir},
    {"././ui/index.html", "<html>"},
    {"./ui/js/app.js", "js"},
    {"manifest.json", R"({"id":"second"})"},
    {"./binary",
     "\x7f"
     "ELF"},
};

TEST(ReaderReadEntryTest, FindsNormalisedNamesAndFirstDuplicate) {
  test::TempDir dir;
  const fs::path pakt = test::write_pakt(dir.path() / "tool.pakt", kDotted);
  // Names are normalised on both sides: "manifest.json" finds the stored "./manifest.json", and
  // the reverse spelling works too. The earlier entry wins, so the content is "first".
  const struct {
    std::string name;
    std::string content;
  } cases[] = {
      {"manifest.json", R"({"id":"first"})"},
      {"./manifest.json", R"({"id":"first"})"},
      {"ui/index.html", "<html>"},
      {"./././ui/js/app.js", "js"},
      {"binary",
       "\x7f"
       "ELF"},
      {"ui/", ""},  // a directory entry has no content
  };
  for (const auto& c : cases) {
    auto got = reader::read_entry(pakt, c.name);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.content) << c.name;
  }
}

TEST(ReaderReadEntryTest, ReadsEveryTarDialectAndLongNames) {
  // 120 + 1 + 110 + 4 = 235 characters. A ustar header has 100 bytes for the name and 155 for a
  // prefix split off at a slash, so the 114-character last part does not fit. The Ustar case
  // therefore uses a short last part.
  const std::string long_name = std::string(120, 'd') + "/" + std::string(110, 'f') + ".txt";
  const struct {
    test::PaktFormat format;
    std::string name;
  } cases[] = {
      {test::PaktFormat::Pax, long_name},
      {test::PaktFormat::Gnu, long_name},
      {test::PaktFormat::Ustar, std::string(120, 'd') + "/short.txt"},
      {test::PaktFormat::Pax, "caf\xc3\xa9/\xe6\x97\xa5.txt"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    // The small entry in front makes the reader step over other content before it meets the long
    // name.
    const fs::path pakt =
        test::write_bytes(dir.path() / "a.pakt", test::make_pakt({{"x", "1"}, {c.name, "content"}}, c.format));
    auto got = reader::read_entry(pakt, c.name);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, "content");
  }
}

TEST(ReaderReadEntryTest, FailuresCarryTheRightVariant) {
  test::TempDir dir;
  // The large entry that does not compress comes first, so half of the archive ends inside it and
  // the manifest is never reached.
  const std::string good = test::make_pakt({{"binary", noise(100000)}, {"manifest.json", "{}"}});
  // The second header's checksum no longer matches: a damaged tar layer inside a sound gzip stream.
  std::string tar = test::make_pakt({{"binary", "b"}, {"manifest.json", "{}"}}, test::PaktFormat::Ustar, false);
  // The first entry takes a 512-byte header and one 512-byte data block, so the second header
  // starts at 1024. Byte 5 of its name is the "e" in "manifest.json".
  tar[512 + 512 + 5] = 'X';
  std::string flipped = good;
  // Starts beyond the ten fixed bytes of the gzip header, so the data is still recognised as gzip
  // and the damage shows up during decompression.
  for (std::size_t i = 20; i < 60; ++i) flipped[i] = static_cast<char>(flipped[i] ^ 0x5a);
  // The label also names the archive file. NotFound rows leave the message empty because the
  // expected text depends on the path and is put together in the loop.
  const struct {
    std::string label;
    std::optional<std::string> bytes;  // nothing: the file is absent
    PaktError::Kind kind;
    std::string message;  // exact, or a prefix when it ends with ": "
  } cases[] = {
      {"missing file", std::nullopt, PaktError::Kind::Io, "IO error: No such file or directory"},
      {"not gzip", "just some text, not an archive", PaktError::Kind::Extraction, "extraction error: "},
      {"zero bytes", "", PaktError::Kind::Extraction, "extraction error: "},
      {"plain tar", test::make_pakt({{"manifest.json", "{}"}}, test::PaktFormat::Pax, false),
       PaktError::Kind::Extraction, "extraction error: archive is not a single gzip stream"},
      {"truncated", good.substr(0, good.size() / 2), PaktError::Kind::Extraction, "extraction error: "},
      {"corrupt gzip", flipped, PaktError::Kind::Extraction, "extraction error: "},
      {"damaged tar header", test::gzip_bytes(tar), PaktError::Kind::Extraction, "extraction error: "},
      {"no entries", test::make_pakt({}), PaktError::Kind::NotFound, ""},
      {"other entries", test::make_pakt({{"binary", "b"}}), PaktError::Kind::NotFound, ""},
  };
  for (const auto& c : cases) {
    const fs::path pakt = dir.path() / (c.label + ".pakt");
    if (c.bytes) test::write_bytes(pakt, *c.bytes);
    auto got = reader::read_entry(pakt, "./manifest.json");
    ASSERT_FALSE(got) << c.label;
    EXPECT_EQ(got.error().kind(), c.kind) << c.label << ": " << got.error().message();
    // The error repeats the name as the caller wrote it, with its "./", not the normalised form
    // used for the search.
    const std::string expected =
        c.kind == PaktError::Kind::NotFound ? "not found: ./manifest.json not found in " + pakt.string() : c.message;
    // A message ending in ": " is a prefix with library text behind it. The size check then
    // requires that something really follows.
    if (expected.ends_with(": ")) {
      EXPECT_TRUE(got.error().message().starts_with(expected)) << c.label << ": " << got.error().message();
      EXPECT_GT(got.error().message().size(), expected.size()) << c.label << " carries the underlying text";
    } else {
      EXPECT_EQ(got.error().message(), expected) << c.label;
    }
  }
}

TEST(ReaderReadEntryTest, RefusesPathsThatAreNotUtf8) {
  test::TempDir dir;
  // The entry asked for is fine, but the bad path comes before it, so the whole read fails instead
  // of skipping that entry.
  const fs::path pakt = test::write_bytes(
      dir.path() / "a.pakt", test::make_pakt({{"bad\xff.txt", "x"}, {"manifest.json", "{}"}}, test::PaktFormat::Ustar));
  auto got = reader::read_entry(pakt, "manifest.json");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "extraction error: entry path is not valid UTF-8 text");
}

TEST(ReaderExtractEntryTest, WritesIntoNewParentsAndReportsAbsentNames) {
  test::TempDir dir;
  const fs::path pakt = test::write_pakt(dir.path() / "tool.pakt", {{"app", "exe bytes"}});
  const fs::path app_dir = dir.path() / "tools" / "x" / "1.0.0";

  auto binary = reader::extract_entry(pakt, "binary", app_dir / "binary");
  ASSERT_FALSE(binary);
  EXPECT_EQ(binary.error().kind(), PaktError::Kind::NotFound);
  // The destination's parents are created only once the entry has been found, so a miss leaves no
  // empty folders behind.
  EXPECT_FALSE(fs::exists(app_dir));

  // Longer than the nine bytes of "exe bytes", so a write that did not truncate would leave old
  // text at the end.
  dir.write("tools/x/1.0.0/app", "old and longer content");
  ASSERT_TRUE(reader::extract_entry(pakt, "app", app_dir / "app"));
  EXPECT_EQ(slurp(app_dir / "app"), "exe bytes");  // truncated, not overlaid

  // A regular file stands where a parent folder is needed, so the fault lies with the destination
  // and is Io, not Extraction.
  dir.write("blocker", "a file where a directory is needed");
  auto blocked = reader::extract_entry(pakt, "app", dir.path() / "blocker" / "app");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), PaktError::Kind::Io);
}

TEST(ReaderExtractUiTest, WritesOnlyUiEntriesInArchiveOrder) {
  test::TempDir dir;
  const fs::path pakt = test::write_pakt(dir.path() / "tool.pakt", kDotted);
  const fs::path dest = dir.path() / "app";
  auto written = reader::extract_ui(pakt, dest);
  ASSERT_TRUE(written) << written.error().message();
  // The result lists files only, by their normalised names. The "./ui/" folder entry is not
  // reported.
  EXPECT_EQ(*written, (std::vector<std::string>{"ui/index.html", "ui/js/app.js"}));
  EXPECT_EQ(slurp(dest / "ui/index.html"), "<html>");
  EXPECT_EQ(slurp(dest / "ui/js/app.js"), "js");
  // manifest.json and binary are in the archive as well, but must not appear here.
  EXPECT_EQ(tree(dest), (std::vector<std::string>{"ui", "ui/index.html", "ui/js", "ui/js/app.js"}));
}

TEST(ReaderExtractUiTest, RefusedEntryStopsWithoutWritingOutside) {
  test::TempDir dir;
  const fs::path pakt = test::write_pakt(dir.path() / "tool.pakt",
                                         {{"ui/ok.js", "ok"}, {"ui/../../evil.txt", "evil"}, {"ui/after.js", "after"}});
  // Nested one level deeper on purpose: "ui/../../evil.txt" would land in "deep", still inside
  // dir, where the tree check below would see it.
  const fs::path dest = dir.path() / "deep" / "app";
  auto written = reader::extract_ui(pakt, dest);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(),
            "extraction error: refused entry path outside the destination: ui/../../evil.txt");
  // Entries are handled in archive order with no rollback: ok.js was written before the refusal
  // and stays, and after.js is never reached.
  EXPECT_EQ(tree(dir.path()),
            (std::vector<std::string>{"deep", "deep/app", "deep/app/ui", "deep/app/ui/ok.js", "tool.pakt"}));
}

TEST(ReaderEnsureExtractedTest, UnpacksWholeTreeBesideTheArchive) {
  test::TempDir dir;
  // resources/deep has no folder entry of its own, so the parents have to be created for the file.
  // The link target resolves from docs/ to SKILL.md inside the tree, which is why the entry is
  // accepted.
  const fs::path pakt =
      test::write_pakt(dir.path() / "skills" / "web-search.pakt", {{"./", "", Type::Dir},
                                                                   {"./SKILL.md", "# skill"},
                                                                   {"./manifest.json", "{}"},
                                                                   {"./resources/", "", Type::Dir},
                                                                   {"./resources/deep/nested/data.txt", "data"},
                                                                   {"./resources/empty/", "", Type::Dir},
                                                                   {"./docs/link", "", Type::Symlink, "../SKILL.md"}});
  auto target = reader::ensure_extracted(pakt);
  ASSERT_TRUE(target) << target.error().message();
  EXPECT_EQ(*target, dir.path() / "skills" / "web-search");
  EXPECT_EQ(tree(*target),
            (std::vector<std::string>{"SKILL.md", "docs", "docs/link", "manifest.json", "resources", "resources/deep",
                                      "resources/deep/nested", "resources/deep/nested/data.txt", "resources/empty"}));
  EXPECT_EQ(slurp(*target / "resources/deep/nested/data.txt"), "data");
  // A link is never created: an in-tree link entry becomes an empty regular file.
  EXPECT_FALSE(fs::is_symlink(*target / "docs/link"));
  EXPECT_EQ(fs::file_size(*target / "docs/link"), 0u);
  // No staging directory is left beside the archive.
  EXPECT_EQ(listing(dir.path() / "skills"), (std::vector<std::string>{"web-search", "web-search.pakt"}));
}

TEST(ReaderEnsureExtractedTest, ExistingDirectoryIsReturnedWithoutOpeningTheArchive) {
  test::TempDir dir;
  dir.write("tools/keep.txt", "untouched");
  // Existence of the folder alone counts as already extracted, and its content is not compared.
  // This is why a failed unpack must not leave a target behind.
  auto target = reader::ensure_extracted(dir.path() / "tools.pakt");  // the archive does not even exist
  ASSERT_TRUE(target) << target.error().message();
  EXPECT_EQ(*target, dir.path() / "tools");
  EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"tools", "tools/keep.txt"}));
}

TEST(ReaderEnsureExtractedTest, TargetThatCannotBeADirectoryIsAnIoError) {
  test::TempDir dir;
  const std::string bytes = test::make_pakt({{"manifest.json", "{}"}});
  // The target is the archive path without its extension. A leading dot does not start an
  // extension in std::filesystem, so both names would give a target equal to the archive file
  // itself.
  for (const std::string name : {"package", ".pakt"}) {  // neither has an extension to remove
    const fs::path pakt = test::write_bytes(dir.path() / name, bytes);
    auto target = reader::ensure_extracted(pakt);
    ASSERT_FALSE(target) << name;
    EXPECT_EQ(target.error().kind(), PaktError::Kind::Io) << name;
    // The archive must survive the attempt unchanged, since here it occupies the target path.
    EXPECT_EQ(slurp(pakt), bytes) << name;
  }
  EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{".pakt", "package"}));
}

TEST(ReaderEnsureExtractedTest, HostileEntriesAreRefusedAndLeaveNothing) {
  // A link target is judged from the folder of the link: from a/b, "../../../x" climbs one level
  // too far. Messages show the path without its leading "./", so "./a/../../x" is reported as
  // "a/../../x". Pipes and devices are refused whatever their path.
  const struct {
    PaktEntry entry;
    std::string message;
  } cases[] = {
      {{"../x", "escape"}, "refused entry path outside the destination: ../x"},
      {{"./a/../../x", "escape"}, "refused entry path outside the destination: a/../../x"},
      {{"/abs.txt", "abs"}, "refused entry path outside the destination: /abs.txt"},
      {{"C:/x.txt", "drive"}, "refused entry path outside the destination: C:/x.txt"},
      {{"ui/../../evil.txt", "evil"}, "refused entry path outside the destination: ui/../../evil.txt"},
      {{"../", "", Type::Dir}, "refused entry path outside the destination: ../"},
      {{"link", "", Type::Symlink, "../outside"}, "refused link pointing outside the destination: link -> ../outside"},
      {{"a/b/link", "", Type::Symlink, "../../../x"},
       "refused link pointing outside the destination: a/b/link -> ../../../x"},
      {{"etc", "", Type::Symlink, "/etc"}, "refused link pointing outside the destination: etc -> /etc"},
      {{"hard", "", Type::Hardlink, "../../etc/passwd"},
       "refused link pointing outside the destination: hard -> ../../etc/passwd"},
      {{"pipe", "", Type::Fifo}, "refused special file entry: pipe"},
      {{"tty", "", Type::CharDevice}, "refused special file entry: tty"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    // The archive sits one folder down, so an entry that climbs out of the target still lands
    // inside dir and would show in the tree. The valid entry in front proves that files already
    // unpacked are removed again.
    const fs::path pakt =
        test::write_pakt(dir.path() / "store" / "x.pakt", {{"manifest.json", "{}"}, c.entry, {"later.txt", "l"}});
    auto target = reader::ensure_extracted(pakt);
    ASSERT_FALSE(target) << c.entry.path;
    EXPECT_EQ(target.error().message(), "extraction error: " + c.message);
    // Neither a half-made target nor its staging directory remains, and nothing landed outside.
    EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"store", "store/x.pakt"})) << c.entry.path;
  }
}

TEST(ReaderEnsureExtractedTest, FailedUnpackIsRetriedOnTheNextCall) {
  test::TempDir dir;
  // SKILL.md comes first and stays readable in the shortened archive, so the unpack fails partway
  // through big.bin instead of at the start.
  const std::string good = test::make_pakt({{"SKILL.md", "# s"}, {"big.bin", noise(200000)}});
  const fs::path pakt = test::write_bytes(dir.path() / "s.pakt", good.substr(0, good.size() / 2));
  auto broken = reader::ensure_extracted(pakt);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), PaktError::Kind::Extraction);
  // If a partial folder stayed here, the next call would return it as finished and the repaired
  // archive would never be opened.
  EXPECT_FALSE(fs::exists(dir.path() / "s"));

  test::write_bytes(pakt, good);
  auto fixed = reader::ensure_extracted(pakt);
  ASSERT_TRUE(fixed) << fixed.error().message();
  EXPECT_EQ(fs::file_size(*fixed / "big.bin"), 200000u);
}

TEST(ReaderEnsureExtractedTest, ConcurrentCallsOnOneArchiveBothSucceed) {
  test::TempDir dir;
  std::vector<PaktEntry> entries;
  for (int i = 0; i < 50; ++i) entries.push_back({"f" + std::to_string(i) + ".txt", std::string(5000, 'a' + i % 26)});
  const fs::path pakt = test::write_pakt(dir.path() / "p.pakt", entries);
  // Both slots start as errors, because a default std::expected holds a value and would hide a
  // thread that never stored its result.
  std::expected<fs::path, PaktError> results[2] = {std::unexpected(PaktError::other("")),
                                                   std::unexpected(PaktError::other(""))};
  {
    // Each thread writes its own slot, and jthread joins at the end of the block, so both results
    // are complete before they are read.
    std::jthread a([&] { results[0] = reader::ensure_extracted(pakt); });
    std::jthread b([&] { results[1] = reader::ensure_extracted(pakt); });
  }
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, dir.path() / "p");
  }
  EXPECT_EQ(tree(dir.path()).size(), 52u);  // p.pakt, p/ and its 50 files; no staging left
}

TEST(ReaderLimitsTest, BoundsAreEnforcedAndInclusive) {
  const std::vector<PaktEntry> entries = {{"ui/a.bin", std::string(10, 'a')}, {"ui/b.bin", std::string(10, 'b')}};
  // The limits are, in order, bytes per entry, total unpacked bytes and number of entries. Two
  // entries of 10 bytes meet {10, 20, 2} exactly and pass. Each later row puts one limit just
  // below that, 9, 19 or 1, and leaves the others roomy.
  const struct {
    reader::Limits limits;
    std::optional<std::string> message;  // nothing: succeeds
  } cases[] = {
      {{10, 20, 2}, std::nullopt},
      {{9, 100, 100}, "extraction error: entry ui/a.bin exceeds the size limit of 9 bytes"},
      {{100, 19, 100}, "extraction error: archive unpacks to more than 19 bytes"},
      {{100, 100, 1}, "extraction error: archive holds more than 1 entries"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const fs::path pakt = test::write_pakt(dir.path() / "p.pakt", entries);
    auto target = reader::ensure_extracted(pakt, c.limits);
    // All entries lie under ui/, so both functions meet the same sizes and must fail with the same
    // message.
    auto ui = reader::extract_ui(pakt, dir.path() / "ui-dest", c.limits);
    if (!c.message) {
      EXPECT_TRUE(target) << target.error().message();
      EXPECT_TRUE(ui) << ui.error().message();
      continue;
    }
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error().message(), *c.message);
    // Only the ensure_extracted target is checked for absence, as extract_ui may keep files it
    // wrote before the limit was hit.
    EXPECT_FALSE(fs::exists(dir.path() / "p"));
    ASSERT_FALSE(ui);
    EXPECT_EQ(ui.error().message(), *c.message);
  }
}

TEST(ReaderLimitsTest, EntryLimitAppliesToReadsAndToDataBeyondTheHeader) {
  test::TempDir dir;
  // A mebibyte of zeros compresses to a small fraction of its size, so the limit has to count
  // unpacked bytes, not the size of the archive.
  const fs::path pakt = test::write_pakt(dir.path() / "p.pakt", {{"bomb", std::string(1 << 20, '\0')}});
  // Only the entry limit is given, and the other limits keep their defaults.
  auto got = reader::read_entry(pakt, "bomb", {.max_entry_bytes = 65536});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "extraction error: entry bomb exceeds the size limit of 65536 bytes");
  // The same entry reads in full under the default limits, so the refusal above came from the
  // 65536 bytes and not from the archive.
  EXPECT_EQ(reader::read_entry(pakt, "bomb").value().size(), 1u << 20);
}

}  // namespace
}  // namespace vexo::pakt
