// Image paths in a prompt: which words count as images, what is left of the text, what is attached.
#include "server/ws/prompt_images.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace vexo::server::ws {
namespace {

TEST(PromptImagesTest, MediaTypeFollowsTheExtensionOfTheLastComponent) {
  struct Case {
    const char* path;
    std::optional<std::string_view> media_type;
  };
  // Letter case is ignored, and only the last dot of the last component counts, so a dot in a
  // directory name gives no type. A name that begins with its only dot has no extension, and "tif"
  // is not recognised although "tiff" is.
  const Case cases[] = {
      {"a.png", "image/png"},         {"/x/y/A.JPG", "image/jpeg"},
      {"b.jpeg", "image/jpeg"},       {"c.Gif", "image/gif"},
      {"d.webp", "image/webp"},       {"e.bmp", "image/bmp"},
      {"f.tiff", "image/tiff"},       {"C:\\pics\\g.png", "image/png"},
      {"h.tif", std::nullopt},        {"archive.png.zip", std::nullopt},
      {".png", std::nullopt},         {"/dir/.png", std::nullopt},
      {"dir.png/file", std::nullopt}, {"..", std::nullopt},
      {"noextension", std::nullopt},  {"trailingdot.", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(image_media_type(c.path), c.media_type) << c.path;
}

TEST(PromptImagesTest, ExistingImageFilesLeaveTheTextAndBecomeAttachments) {
  test::TempDir dir;
  // The content is not a real PNG: the type comes from the name alone.
  const std::string png = dir.write("p.png", "PNGDATA").string();
  const std::string jpg = dir.write("q.JPG", "JPG").string();
  const std::string hidden = dir.write(".png", "x").string();
  // A directory with an image name exists but cannot be read as a file, which gives the unreadable
  // entry.
  std::filesystem::create_directories(dir.path() / "folder.png");
  const std::string folder = (dir.path() / "folder.png").string();
  const std::string absent = (dir.path() / "gone.png").string();

  struct Case {
    std::string name;
    std::string prompt;
    std::string expected;
    std::vector<std::string> media_types;
  };
  // Where an image is taken out, the white space before it stays and that after it goes: "first
  // q.JPG last" becomes "first last". Text without an image keeps its spacing, trailing blanks
  // included. A prompt left empty by an attached image is replaced by kImageOnlyPrompt.
  const std::vector<Case> cases = {
      {"only an image", png, std::string(kImageOnlyPrompt), {"image/png"}},
      {"only an image, padded", "  " + png + "\n", std::string(kImageOnlyPrompt), {"image/png"}},
      {"middle word", "first " + jpg + " last", "first last", {"image/jpeg"}},
      {"last word", "see " + png, "see", {"image/png"}},
      {"two images and text", png + "\n" + jpg + "\ncompare them", "compare them", {"image/png", "image/jpeg"}},
      {"absent file stays", "first " + absent + " last", "first " + absent + " last", {}},
      {"dot file is no image", "see " + hidden, "see " + hidden, {}},
      {"unreadable entry is dropped without attachment", "a " + folder + " b", "a b", {}},
      {"text keeps its shape", "one\n\n  two\tthree  ", "one\n\n  two\tthree  ", {}},
      {"line breaks around an image stay before it",
       "para one\n\n" + png + "\n\npara two",
       "para one\n\npara two",
       {"image/png"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PromptImages result = extract_prompt_images(c.prompt);
    EXPECT_EQ(result.prompt, c.expected);
    std::vector<std::string> types;
    for (const auto& image : result.images) types.push_back(image.media_type);
    // Attachments follow the order of the paths in the prompt.
    EXPECT_EQ(types, c.media_types);
  }
  const PromptImages one = extract_prompt_images(png);
  ASSERT_EQ(one.images.size(), 1u);
  // Base64 of the seven bytes "PNGDATA": two full groups of three, then a single byte padded with
  // "==".
  EXPECT_EQ(one.images[0].data, "UE5HREFUQQ==");
}

TEST(PromptImagesTest, AnUnreadableImageAloneLeavesABlankPrompt) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "folder.png");
  // The path exists, so it leaves the text, but reading it fails, so nothing is attached in its
  // place.
  const PromptImages result = extract_prompt_images((dir.path() / "folder.png").string());
  EXPECT_TRUE(result.images.empty());
  EXPECT_EQ(result.prompt, "") << "no attachment, so no stand-in question: the chat is refused as empty";
}

}  // namespace
}  // namespace vexo::server::ws
