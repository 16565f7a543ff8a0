#pragma once
// The catalogue's list rows and pages (skills, apps, workflows) with the author every row carries. Decoded
// keys take their defaults when absent; null is never a value; a row may come as an array of its values.
#include <cstdint>
#include <string>
#include <vector>

#include "comm/api/record_io.hpp"

namespace vexo::comm::api {

struct Author {
  std::string id;
  std::string name;
  bool verified = false;
  bool operator==(const Author&) const = default;
};

// A catalogue skill; an app row has the same members (more of them required).
struct SkillItem {
  std::string id;
  std::string name;
  std::string slug;
  std::string description;
  std::string icon;
  std::string category;
  std::string version;
  Author author;
  std::int64_t install_count = 0;
  double rating = 0.0;
  std::int64_t review_count = 0;
  bool is_installed = false;
  std::string status;
  bool operator==(const SkillItem&) const = default;
};
struct AppItem : SkillItem {};

struct WorkflowItem {
  std::string id;
  std::string name;
  std::string slug;
  std::string description;
  std::string version;
  Author author;
  std::int64_t install_count = 0;
  bool is_installed = false;
  bool operator==(const WorkflowItem&) const = default;
};

template <class Row>
struct CataloguePage {
  std::vector<Row> rows;
  std::int64_t total_count = 0;
  std::int64_t page = 0;
  std::int64_t page_size = 0;
  bool operator==(const CataloguePage&) const = default;
};
using SkillsResponse = CataloguePage<SkillItem>;
using AppsResponse = CataloguePage<AppItem>;
using WorkflowsResponse = CataloguePage<WorkflowItem>;

const jr::Reader<Author>& author_reader();
const jr::Reader<SkillItem>& skill_item_reader();
const jr::Reader<AppItem>& app_item_reader();
const jr::Reader<WorkflowItem>& workflow_item_reader();
// Pages of GET /api/v1/skills, /api/v1/apps and /api/v1/workflows.
const jr::Reader<SkillsResponse>& skills_page_reader();
const jr::Reader<AppsResponse>& apps_page_reader();
const jr::Reader<WorkflowsResponse>& workflows_page_reader();

// Every member written, in declared order.
OrderedJson to_json(const Author& author);
OrderedJson to_json(const SkillItem& row);
OrderedJson to_json(const WorkflowItem& row);
OrderedJson to_json(const SkillsResponse& page);
OrderedJson to_json(const AppsResponse& page);
OrderedJson to_json(const WorkflowsResponse& page);

}  // namespace vexo::comm::api
