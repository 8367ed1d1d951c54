#include "api/documents.h"

#include <gtest/gtest.h>

#include "api_fixture.h"

namespace vexa::api {
namespace {

// The status document has exactly the JSON:API shape and keys clients read.
TEST(Documents, StatusDocumentShape) {
  StatusAttributes status{
      .status = 7, .paused = false, .vus = 3, .vus_max = 5, .stopped = false, .running = true, .tainted = true};
  EXPECT_EQ(base::dump_json(status_document(status)),
            R"({"data":{"type":"status","id":"default","attributes":{"status":7,"paused":false,"vus":3,)"
            R"("vus-max":5,"stopped":false,"running":true,"tainted":true}}})");
  EXPECT_EQ(base::dump_json(status_document(StatusAttributes{})),
            R"({"data":{"type":"status","id":"default","attributes":{"status":0,"paused":null,"vus":null,)"
            R"("vus-max":null,"stopped":false,"running":false,"tainted":false}}})");
}

// Status changes: what is read from valid documents, and what is refused with a reason.
TEST(Documents, ParseStatusChange) {
  auto paused = parse_status_change(R"({"data":{"type":"status","attributes":{"paused":true,"vus":null}}})");
  ASSERT_TRUE(paused.has_value()) << paused.error().message();
  EXPECT_EQ(paused->paused, true);
  EXPECT_FALSE(paused->vus.has_value());
  EXPECT_FALSE(paused->stopped);

  // The document a client got back from GET is accepted as it is.
  auto echoed = parse_status_change(base::dump_json(status_document(StatusAttributes{.vus = 10})));
  ASSERT_TRUE(echoed.has_value()) << echoed.error().message();
  EXPECT_EQ(echoed->vus, 10);

  struct Refused {
    std::string body;
    std::string message;
  };
  for (const auto& [body, message] : std::vector<Refused>{
           {R"({"data":)", "invalid JSON"},
           {R"([1,2])", "must be a JSON object"},
           {R"({"data":{"attributes":{"pasued":true}}})", R"(unknown attribute "pasued")"},
           {R"({"data":{"attributes":{"paused":"yes"}}})", R"(attribute "paused" must be a boolean or null)"},
           {R"({"data":{"attributes":{"vus":1.5}}})", R"(attribute "vus" must be an integer or null)"},
           {R"({"data":{"attributes":{"stopped":null}}})", R"(attribute "stopped" must be a boolean)"},
           {R"({"data":{"type":"metrics","attributes":{}}})", R"(the resource type must be "status")"},
       }) {
    auto parsed = parse_status_change(body);
    ASSERT_FALSE(parsed.has_value()) << body;
    EXPECT_NE(parsed.error().message().find(message), std::string::npos) << body << " -> " << parsed.error().message();
  }
}

// The group list starts at the root, walks each child's subtree in turn and links parents and children.
TEST(Documents, GroupListOrderAndRelationships) {
  const auto list = group_list_document(testing::sample_group_tree())["data"];
  ASSERT_EQ(list.size(), 4U);
  EXPECT_EQ(list[0]["id"], "root-id");
  EXPECT_EQ(list[1]["id"], "child-id");
  EXPECT_EQ(list[2]["id"], "grandchild-id");
  EXPECT_EQ(list[3]["id"], "second-id");
  EXPECT_TRUE(list[0]["relationships"]["parent"]["data"].is_null());
  EXPECT_TRUE(list[0]["attributes"]["checks"].is_null());
  EXPECT_EQ(list[0]["relationships"]["groups"]["data"].size(), 2U);
  EXPECT_EQ(list[2]["relationships"]["parent"]["data"]["id"], "child-id");
  EXPECT_EQ(base::dump_json(list[1]["attributes"]["checks"]),
            R"([{"id":"check-id","path":"::login::status 200","name":"status 200","passes":3,"fails":1}])");
}

// Error documents leave out empty members, and their text form is "title: detail".
TEST(Documents, ErrorDocuments) {
  EXPECT_EQ(base::dump_json(error_document(404, "Not Found", "")),
            R"({"errors":[{"status":"404","title":"Not Found"}]})");
  EXPECT_EQ(error_document_text(base::dump_json(error_document(500, "Pause error", "nope"))).value(),
            "Pause error: nope");
  EXPECT_FALSE(error_document_text("<html>").has_value());
}

// Metric documents round-trip through the client's reader, whole numbers written as integers.
TEST(Documents, MetricListRoundTrip) {
  MetricAttributes metric{.name = "http_reqs",
                          .type = "counter",
                          .contains = "default",
                          .tainted = std::nullopt,
                          .sample = {{"count", 10}, {"rate", 2.5}}};
  const std::string body = base::dump_json(metric_list_document({metric}));
  EXPECT_NE(body.find(R"("count":10,)"), std::string::npos) << body;
  auto read = parse_metric_list_document(body);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  ASSERT_EQ(read->size(), 1U);
  EXPECT_EQ(read->front().name, "http_reqs");
  EXPECT_EQ(read->front().type, "counter");
  EXPECT_FALSE(read->front().tainted.has_value());
  EXPECT_EQ(read->front().sample.at("rate"), 2.5);
}

}  // namespace
}  // namespace vexa::api
