/*
 * Reads the answers to an install code and to a connection code, and writes the former back as
 * JSON. The install answer is built from smaller readers for its artifact and its installs. Its
 * optional members are left out of the written form when unset, so a reader of that JSON must
 * expect missing keys rather than nulls.
 */
#include "comm/api/redeem.hpp"

namespace vexo::comm::api {

const jr::Reader<CodeRedeemResponse>& code_redeem_response_reader() {
  static const auto artifact = jr::record<CodeRedeemArtifact>(
      "CodeRedeemArtifact",
      {jr::field("id", &CodeRedeemArtifact::id), jr::field("name", &CodeRedeemArtifact::name),
       jr::field("type", &CodeRedeemArtifact::type), jr::field("code", &CodeRedeemArtifact::code)});
  static const auto install = jr::record<CodeRedeemInstall>(
      "CodeRedeemInstall",
      {jr::field("botId", &CodeRedeemInstall::bot_id), jr::field("status", &CodeRedeemInstall::status)});
  using R = CodeRedeemResponse;
  // An absent installs key gives an empty list. The tier may be any JSON value, and jr::optional
  // makes a null one count as absent.
  static const auto reader = jr::record<R>(
      "CodeRedeemResponse",
      {jr::field("status", &R::status), jr::field("artifact", &R::artifact, artifact),
       jr::field("installs", &R::installs, jr::list(install)).or_default(), jr::field("checkoutUrl", &R::checkout_url),
       jr::field("tier", &R::tier, jr::optional(any_json())), jr::field("downloadUrl", &R::download_url)});
  return reader;
}

// None of the eight members has a default, so an answer lacking one is refused instead of yielding
// a partial identity.
const jr::Reader<RedeemCodeResponse>& redeem_code_response_reader() {
  using R = RedeemCodeResponse;
  static const auto reader =
      jr::record<R>("RedeemCodeResponse",
                    {jr::field("id", &R::id), jr::field("name", &R::name), jr::field("slug", &R::slug),
                     jr::field("purpose", &R::purpose), jr::field("visibility", &R::visibility),
                     jr::field("connectionToken", &R::connection_token), jr::field("ownerEmail", &R::owner_email),
                     jr::field("ownerDisplayName", &R::owner_display_name)});
  return reader;
}

OrderedJson to_json(const CodeRedeemResponse& answer) {
  OrderedJson out;
  out["status"] = answer.status;
  out["artifact"] = {{"id", answer.artifact.id},
                     {"name", answer.artifact.name},
                     {"type", answer.artifact.type},
                     {"code", answer.artifact.code}};
  // Starting from an explicit array makes an answer without installs write [] rather than null.
  OrderedJson installs = OrderedJson::array();
  for (const auto& install : answer.installs)
    installs.push_back({{"botId", install.bot_id}, {"status", install.status}});
  out["installs"] = std::move(installs);
  if (answer.checkout_url) out["checkoutUrl"] = *answer.checkout_url;
  // The tier is held in the generic JSON type, so it crosses into the ordered one through its
  // text. Its object keys come out in byte order, since the generic type stores them sorted.
  if (answer.tier) out["tier"] = OrderedJson::parse(answer.tier->dump());
  if (answer.download_url) out["downloadUrl"] = *answer.download_url;
  return out;
}

}  // namespace vexo::comm::api
