/*
 * Reads a skill's detail, a catalogue row and extra members lying flat in one JSON object, and
 * writes it back in the same flat form. The reader runs two record readers over the same value and
 * joins their results. From the joined record, document_text chooses the text to show and
 * package_location the place to download from, each with a fallback when the preferred member is
 * missing or empty.
 */
#include "comm/api/skill_detail.hpp"

#include "comm/api/encoding.hpp"

namespace vexo::comm::api {

namespace {

// The seven members a detail adds to the row, read from the same object as the row.
struct DetailOwnMembers {
  std::optional<std::string> manifest_url;
  std::optional<nlohmann::json> manifest;
  std::optional<std::string> content_md;
  std::optional<std::string> type;
  std::optional<std::string> code;
  std::optional<nlohmann::json> type_config;
  std::optional<std::string> download_url;
};

// jr::optional makes a null manifest or typeConfig count as absent, where any_json alone would
// hold the null as a value.
const jr::Reader<DetailOwnMembers>& own_members_reader() {
  using D = DetailOwnMembers;
  static const auto reader = jr::record<D>(
      "SkillDetail",
      {jr::field("manifestUrl", &D::manifest_url), jr::field("manifest", &D::manifest, jr::optional(any_json())),
       jr::field("contentMd", &D::content_md), jr::field("type", &D::type), jr::field("code", &D::code),
       jr::field("typeConfig", &D::type_config, jr::optional(any_json())), jr::field("downloadUrl", &D::download_url)});
  return reader;
}

}  // namespace

// The manifest comes first and contentMd is the fallback. A manifest that is not a string is
// returned as its JSON text, so {} gives "{}" and does not fall back. An empty string does:
// manifest "" with contentMd "# A" gives "# A". With neither, the result is nullopt.
std::optional<std::string> SkillDetail::document_text() const {
  if (manifest && !manifest->is_null()) {
    if (!manifest->is_string()) return manifest->dump();
    if (!manifest->get_ref<const std::string&>().empty()) return manifest->get<std::string>();
  }
  if (content_md && !content_md->empty()) return content_md;
  return std::nullopt;
}

// A download URL from the cloud is returned unchanged. Otherwise the result is a path without a
// host, built from the id the caller asked for and not from the id in the row, so callers must
// handle both forms.
std::string SkillDetail::package_location(std::string_view requested_id) const {
  if (download_url && !download_url->empty()) return *download_url;
  return "/api/v1/apps/" + path_segment(requested_id) + "/download";
}

const jr::Reader<SkillDetail>& skill_detail_reader() {
  static const jr::Reader<SkillDetail> reader{[](const jr::Value& value) -> std::expected<SkillDetail, std::string> {
                                                // Rows may also come as arrays of values. An array
                                                // has no keys to tell the two sets of members apart,
                                                // so only an object is accepted here.
                                                if (value.kind != jr::Value::Kind::Object)
                                                  return std::unexpected(jr::invalid_type(value, "struct SkillDetail"));
                                                // Both readers skip the keys they do not know, so each sees only its
                                                // own members of the one object.
                                                auto own = own_members_reader().read(value);
                                                if (!own) return std::unexpected(std::move(own.error()));
                                                auto item = skill_item_reader().read(value);
                                                if (!item) return std::unexpected(std::move(item.error()));
                                                return SkillDetail{.item = std::move(*item),
                                                                   .manifest_url = std::move(own->manifest_url),
                                                                   .manifest = std::move(own->manifest),
                                                                   .content_md = std::move(own->content_md),
                                                                   .type = std::move(own->type),
                                                                   .code = std::move(own->code),
                                                                   .type_config = std::move(own->type_config),
                                                                   .download_url = std::move(own->download_url)};
                                              },
                                              false};
  return reader;
}

OrderedJson to_json(const SkillDetail& detail) {
  // The row's keys are written first and the added ones follow in the order of the put calls, so
  // moving a call changes the output order.
  OrderedJson out = to_json(detail.item);
  // Unset members leave no key. Generic JSON members are carried over through their text and come
  // out with object keys in byte order; the strings are assigned directly.
  const auto put = [&out](const char* key, const auto& member) {
    if (!member) return;
    if constexpr (std::is_same_v<std::decay_t<decltype(*member)>, nlohmann::json>) {
      out[key] = OrderedJson::parse(member->dump());
    } else {
      out[key] = *member;
    }
  };
  put("manifestUrl", detail.manifest_url);
  put("manifest", detail.manifest);
  put("contentMd", detail.content_md);
  put("type", detail.type);
  put("code", detail.code);
  put("typeConfig", detail.type_config);
  put("downloadUrl", detail.download_url);
  return out;
}

}  // namespace vexo::comm::api
