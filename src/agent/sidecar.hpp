#pragma once
// Screenshot verification: when the primary provider cannot see images inside tool results, a small side
// call to it describes each screenshot in a sentence or two, and the description replaces the image in the
// result's text. Failures leave the result as the tool returned it.
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "agent/provider_list.hpp"
#include "agent/run_seams.hpp"
#include "config/models.hpp"

namespace vexo::agent::sidecar {

inline constexpr std::string_view kLogTarget = "vexo_agent::sidecar";

// The side call's model: the catalogue's first default fallback when it names the primary provider
// ("provider/model"), its model part; otherwise empty, the provider's own model (another provider's model
// id would be refused).
std::string side_call_model(const config::ModelsConfig& catalogue, std::string_view primary_provider_id);
// The side-call request for one result with an image: "Action performed: <tool> — <content>" with the image
// (a data URL's prefix removed and its media type kept; anything else sent whole as PNG).
ai::ChatRequest verification_request(const ToolSlot& slot, std::string model);

class SidecarVerifier final : public ScreenshotVerifier {
 public:
  using Catalogue = std::function<config::ModelsConfig()>;
  // The catalogue is read once per verification (models.yaml by default).
  explicit SidecarVerifier(std::shared_ptr<const ProviderList> providers, Catalogue catalogue = {});
  bool verify(std::vector<ToolSlot>& slots, const std::string& session_id, std::stop_token cancel) override;

 private:
  std::shared_ptr<const ProviderList> providers_;
  Catalogue catalogue_;
};

}  // namespace vexo::agent::sidecar
