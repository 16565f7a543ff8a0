/*
 * Decodes a page of reviews with its statistics and writes it back under the same keys. The
 * distribution needs a reader of its own, because its length is part of the rule: a list of
 * integers is read first and then checked for size. Statistics missing from the answer become
 * zeros, while the list of reviews itself is required.
 */
#include "comm/api/reviews.hpp"

namespace vexo::comm::api {

namespace {

// The list is read at whatever length it has, so a wrong element is reported before a wrong
// length. [1,2,3] fails with "invalid length 3, expected an array of length 5", placed at the
// array itself. Once the size is known to be 5, the copy fills the fixed array exactly.
jr::Reader<std::array<std::int64_t, 5>> five_counts() {
  return {[](const jr::Value& value) -> std::expected<std::array<std::int64_t, 5>, std::string> {
            auto counts = jr::list(jr::i64()).read(value);
            if (!counts) return std::unexpected(std::move(counts.error()));
            if (counts->size() != 5) {
              return std::unexpected(jr::with_position(
                  "invalid length " + std::to_string(counts->size()) + ", expected an array of length 5", value.at));
            }
            std::array<std::int64_t, 5> out{};
            std::copy(counts->begin(), counts->end(), out.begin());
            return out;
          },
          false};
}

}  // namespace

const jr::Reader<ReviewsResponse>& reviews_response_reader() {
  static const auto review =
      jr::record<Review>("Review", {jr::field("id", &Review::id), jr::field("userName", &Review::user_name),
                                    jr::field("rating", &Review::rating), jr::field("title", &Review::title),
                                    jr::field("body", &Review::body), jr::field("createdAt", &Review::created_at),
                                    jr::field("helpful", &Review::helpful).or_default()});
  using R = ReviewsResponse;
  // An absent distribution gives five zeros; one that is present must pass the length check.
  static const auto reader =
      jr::record<R>("ReviewsResponse", {jr::field("reviews", &R::reviews, jr::list(review)),
                                        jr::field("totalCount", &R::total_count).or_default(),
                                        jr::field("average", &R::average).or_default(),
                                        jr::field("distribution", &R::distribution, five_counts()).or_default()});
  return reader;
}

OrderedJson to_json(const ReviewsResponse& page) {
  // Built as an array from the start, so a page without reviews writes [] and not null.
  OrderedJson reviews = OrderedJson::array();
  for (const auto& r : page.reviews) {
    reviews.push_back({{"id", r.id},
                       {"userName", r.user_name},
                       {"rating", r.rating},
                       {"title", r.title},
                       {"body", r.body},
                       {"createdAt", r.created_at},
                       {"helpful", r.helpful}});
  }
  OrderedJson out;
  out["reviews"] = std::move(reviews);
  out["totalCount"] = page.total_count;
  out["average"] = page.average;
  out["distribution"] = page.distribution;
  return out;
}

}  // namespace vexo::comm::api
