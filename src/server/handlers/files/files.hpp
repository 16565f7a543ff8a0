#pragma once
// Local files for the web UI: listing any folder (browse), the desktop's file-open dialog (pick), and the
// files kept in the data directory's "files" folder (serve), which the chat shows as images.
#include <memory>
#include <stop_token>
#include <string_view>

#include "platform/file_dialog.hpp"
#include "server/handlers/common/request.hpp"
#include "server/http/api_handler.hpp"

namespace vexo::server::handlers::files {

// POST /files/browse {path?}: {"path", "entries"}; "~" (the default) and "~/..." start at the home folder.
// Folders first, then by lower-cased name.
middleware::Answer browse(const RequestBody& body);
// POST /files/pick: {"paths": the files chosen in the dialog}, empty when cancelled or unavailable.
middleware::Answer pick_files(platform::FileDialog& dialog, std::stop_token stop);
// GET /files/{*path}: the file's bytes with the content type of its extension. Only what lies inside the
// files folder, also after resolving links, is served; anything else is 404 "not found".
middleware::Answer serve_file(std::string_view relative_path);

// The dialog is closed when server_stop is requested.
void add_routes(ApiHandlers& table, std::shared_ptr<platform::FileDialog> dialog, std::stop_token server_stop);

}  // namespace vexo::server::handlers::files
