#pragma once
// Image files named in a chat prompt become attachments: when the user drops files on the window, the shell
// types their paths into the input, and the model should see the pictures rather than the paths.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/types.hpp"

namespace vexo::server::ws {

struct PromptImages {
  std::string prompt;                    // the text as typed, the attached paths taken out
  std::vector<ai::ImageContent> images;  // in the order the paths appear
};

// The prompt used when the text held nothing but image paths.
inline constexpr std::string_view kImageOnlyPrompt = "What's in this image?";

// The media type a path's extension names (png, jpg, jpeg, gif, webp, bmp, tiff, in any letter case), or
// nothing. The extension follows the last dot of the final path component ("/" or "\" separate), and a
// component that starts with its only dot, or is "..", has none.
std::optional<std::string_view> image_media_type(std::string_view path);

// Takes every white-space separated word that names an existing image file out of the prompt (with the white
// space after it, or before it when it ends the text) and attaches the file's bytes in Base64. A file that
// exists but cannot be read is taken out without an attachment. All other text, line breaks and spacing
// included, stays as typed; a text left blank with at least one attachment becomes kImageOnlyPrompt.
PromptImages extract_prompt_images(std::string_view prompt);

}  // namespace vexo::server::ws
