#pragma once
// One page of a product's reviews with the product's review statistics, as the cloud sends them.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "comm/api/record_io.hpp"

namespace vexo::comm::api {

struct Review {
  std::string id;
  std::string user_name;
  std::int64_t rating = 0;
  std::string title;
  std::string body;
  std::string created_at;  // kept as sent
  std::int64_t helpful = 0;
  bool operator==(const Review&) const = default;
};

struct ReviewsResponse {
  std::vector<Review> reviews;
  std::int64_t total_count = 0;
  double average = 0.0;
  std::array<std::int64_t, 5> distribution{};  // exactly five counts, in the cloud's order
  bool operator==(const ReviewsResponse&) const = default;
};

const jr::Reader<ReviewsResponse>& reviews_response_reader();

// All members, every review with all seven.
OrderedJson to_json(const ReviewsResponse& page);

}  // namespace vexo::comm::api
