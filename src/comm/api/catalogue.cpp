/*
 * Translates catalogue pages of skills, apps and workflows between JSON and records. The page
 * readers are built from row readers, which in turn use author_reader, while the to_json overloads
 * write the same keys back. Skills and apps share one row template and differ only in which
 * members must be present. Each reader is a function-local static, built on first use and handed
 * out by reference, so a page reader finds its row reader ready whatever the order of calls.
 */
#include "comm/api/catalogue.hpp"

namespace vexo::comm::api {

namespace {

// A member of the thirteen shared by skill and app rows, read into either row type.
template <class Row, class M>
jr::Field<Row> row_field(const char* key, M SkillItem::*member) {
  // The member pointers are written against SkillItem; the cast rebinds one to Row, which compiles
  // only when Row is SkillItem or tied to it by inheritance.
  return jr::field<Row, M>(key, static_cast<M Row::*>(member));
}

// Skill and app rows: only the id is required of a skill, an app also needs its name, slug and author.
template <class Row>
jr::Reader<Row> catalogue_row_reader(const char* name, bool app) {
  // A field is required until or_default is applied. A skill row holding only an id is accepted,
  // while the same row as an app is refused for its missing name, slug and author.
  const auto app_requires = [app](jr::Field<Row> field) { return app ? field : field.or_default(); };
  auto author = jr::field<Row, Author>("author", static_cast<Author Row::*>(&SkillItem::author), author_reader());
  return jr::record<Row>(name,
                         {row_field<Row>("id", &SkillItem::id), app_requires(row_field<Row>("name", &SkillItem::name)),
                          app_requires(row_field<Row>("slug", &SkillItem::slug)),
                          row_field<Row>("description", &SkillItem::description).or_default(),
                          row_field<Row>("icon", &SkillItem::icon).or_default(),
                          row_field<Row>("category", &SkillItem::category).or_default(),
                          row_field<Row>("version", &SkillItem::version).or_default(), app_requires(std::move(author)),
                          row_field<Row>("installCount", &SkillItem::install_count).or_default(),
                          row_field<Row>("rating", &SkillItem::rating).or_default(),
                          row_field<Row>("reviewCount", &SkillItem::review_count).or_default(),
                          row_field<Row>("isInstalled", &SkillItem::is_installed).or_default(),
                          row_field<Row>("status", &SkillItem::status).or_default()});
}

template <class Row>
jr::Reader<CataloguePage<Row>> page_reader(const char* name, const char* list_key, const jr::Reader<Row>& row) {
  using Page = CataloguePage<Row>;
  // Only the list is required: an empty list with no counts reads as a valid page, but a page
  // without its list key is refused.
  return jr::record<Page>(
      name, {jr::field(list_key, &Page::rows, jr::list(row)), jr::field("totalCount", &Page::total_count).or_default(),
             jr::field("page", &Page::page).or_default(), jr::field("pageSize", &Page::page_size).or_default()});
}

// list_key has to be the one given to page_reader for the same page type, or written pages
// couldn't be read back.
template <class Row>
OrderedJson page_json(const char* list_key, const CataloguePage<Row>& page) {
  OrderedJson rows = OrderedJson::array();
  for (const auto& row : page.rows) rows.push_back(to_json(row));
  OrderedJson out;
  out[list_key] = std::move(rows);
  out["totalCount"] = page.total_count;
  out["page"] = page.page;
  out["pageSize"] = page.page_size;
  return out;
}

}  // namespace

// No member is required, so an empty author object is accepted even where the author itself is
// mandatory, as in app and workflow rows.
const jr::Reader<Author>& author_reader() {
  static const auto reader = jr::record<Author>(
      "Author", {jr::field("id", &Author::id).or_default(), jr::field("name", &Author::name).or_default(),
                 jr::field("verified", &Author::verified).or_default()});
  return reader;
}

const jr::Reader<SkillItem>& skill_item_reader() {
  static const auto reader = catalogue_row_reader<SkillItem>("SkillItem", false);
  return reader;
}

const jr::Reader<AppItem>& app_item_reader() {
  static const auto reader = catalogue_row_reader<AppItem>("AppItem", true);
  return reader;
}

// Required here are id, name and author; slug may be absent, unlike in an app row.
const jr::Reader<WorkflowItem>& workflow_item_reader() {
  using W = WorkflowItem;
  static const auto reader = jr::record<W>(
      "WorkflowItem",
      {jr::field("id", &W::id), jr::field("name", &W::name), jr::field("slug", &W::slug).or_default(),
       jr::field("description", &W::description).or_default(), jr::field("version", &W::version).or_default(),
       jr::field("author", &W::author, author_reader()), jr::field("installCount", &W::install_count).or_default(),
       jr::field("isInstalled", &W::is_installed).or_default()});
  return reader;
}

const jr::Reader<SkillsResponse>& skills_page_reader() {
  static const auto reader = page_reader("SkillsResponse", "skills", skill_item_reader());
  return reader;
}

const jr::Reader<AppsResponse>& apps_page_reader() {
  static const auto reader = page_reader("AppsResponse", "apps", app_item_reader());
  return reader;
}

const jr::Reader<WorkflowsResponse>& workflows_page_reader() {
  static const auto reader = page_reader("WorkflowsResponse", "workflows", workflow_item_reader());
  return reader;
}

OrderedJson to_json(const Author& author) {
  OrderedJson out;
  out["id"] = author.id;
  out["name"] = author.name;
  out["verified"] = author.verified;
  return out;
}

// Writes all thirteen members whether or not the input had them, so an absent one comes out as its
// default value. A member added to the row reader must be added here too, or it is lost on the way
// out.
OrderedJson to_json(const SkillItem& row) {
  OrderedJson out;
  out["id"] = row.id;
  out["name"] = row.name;
  out["slug"] = row.slug;
  out["description"] = row.description;
  out["icon"] = row.icon;
  out["category"] = row.category;
  out["version"] = row.version;
  out["author"] = to_json(row.author);
  out["installCount"] = row.install_count;
  out["rating"] = row.rating;
  out["reviewCount"] = row.review_count;
  out["isInstalled"] = row.is_installed;
  out["status"] = row.status;
  return out;
}

// Writes the same eight members that workflow_item_reader reads; icon, category, rating, review
// count and status have no place in a workflow row.
OrderedJson to_json(const WorkflowItem& row) {
  OrderedJson out;
  out["id"] = row.id;
  out["name"] = row.name;
  out["slug"] = row.slug;
  out["description"] = row.description;
  out["version"] = row.version;
  out["author"] = to_json(row.author);
  out["installCount"] = row.install_count;
  out["isInstalled"] = row.is_installed;
  return out;
}

OrderedJson to_json(const SkillsResponse& page) { return page_json("skills", page); }
OrderedJson to_json(const AppsResponse& page) { return page_json("apps", page); }
OrderedJson to_json(const WorkflowsResponse& page) { return page_json("workflows", page); }

}  // namespace vexo::comm::api
