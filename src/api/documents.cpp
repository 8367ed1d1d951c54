/*
 * Turns plain structs into the JSON documents of the control API and reads some of them back. A
 * builder fills an attributes object, resource() puts a type and an id on it, and document() wraps
 * one resource or a list of them under "data"; error documents carry "errors" instead. Lists reuse
 * the builder for a single item, so an item looks the same alone and in a list. The parsers check
 * the shape of a value before reading it and report bad input as a failed Result. The functions
 * share no state, so they may be called in any order.
 */
#include "api/documents.h"

#include <cmath>
#include <limits>

#include "base/message_format.h"

namespace vexa::api {

namespace {

using base::OrderedJson;

// The result stays open for additions: group_resource puts a "relationships" member next to these
// three before the document is wrapped.
OrderedJson resource(std::string_view type, std::string_view id, OrderedJson attributes) {
  OrderedJson data = OrderedJson::object();
  data["type"] = type;
  data["id"] = id;
  data["attributes"] = std::move(attributes);
  return data;
}

OrderedJson document(OrderedJson data) {
  OrderedJson result = OrderedJson::object();
  result["data"] = std::move(data);
  return result;
}

// Keeps the member in the document with a null value when there is nothing to report, so the set
// of attributes does not vary from answer to answer.
template <typename T>
OrderedJson or_null(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// Whole statistics (counts) read better as integers than as "10.0".
OrderedJson statistic_value(double value) {
  // This is 2^53, up to which a double holds every whole number exactly. The bound also keeps the
  // cast below well inside the range of int64_t, since converting a larger double would be
  // undefined. So 10.0 is written as 10, while 0.5 and 1e300 stay doubles.
  constexpr double k_largest_exact = 9007199254740992.0;
  if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) <= k_largest_exact) {
    return OrderedJson(static_cast<std::int64_t>(value));
  }
  return OrderedJson(value);
}

// Walks depth first and lists a group before its children: a root with children B and C, where B
// holds D, gives root, B, D, C. Each call passes its own id down, because a GroupSnapshot does not
// record its parent.
void append_group_subtree(const GroupSnapshot& group, const std::string& parent_id, OrderedJson& list) {
  list.push_back(group_resource(group, parent_id));
  for (const auto& child : group.groups) append_group_subtree(child, group.id, list);
}

// The caller picks the type test by passing a json member function. An accepted null only means
// that the check passed, so callers must still test for null before they read the value.
base::Status expect_kind(const nlohmann::json& value, std::string_view key,
                         bool (nlohmann::json::*is_kind)() const noexcept, std::string_view kind, bool null_allowed) {
  if ((value.*is_kind)() || (null_allowed && value.is_null())) return {};
  return base::fail(base::format_message("attribute %q must be %s", key, kind));
}

}  // namespace

// There is one status per run, hence the fixed id. The optional members appear as null when unset,
// whereas the plain ones always have a value.
OrderedJson status_document(const StatusAttributes& status) {
  OrderedJson attributes = OrderedJson::object();
  attributes["status"] = status.status;
  attributes["paused"] = or_null(status.paused);
  attributes["vus"] = or_null(status.vus);
  attributes["vus-max"] = or_null(status.vus_max);
  attributes["stopped"] = status.stopped;
  attributes["running"] = status.running;
  attributes["tainted"] = status.tainted;
  return document(resource("status", "default", std::move(attributes)));
}

// Descends from the root to "data" and then to "attributes", and fails at the first thing it
// cannot accept. For {"data": {"attributes": {"vus": 5}}} the change has vus = 5, with paused and
// vus_max unset and stopped false.
base::Result<StatusChange> parse_status_change(std::string_view body) {
  auto parsed = base::parse_json(body);
  if (!parsed) return base::fail(parsed.error());
  const nlohmann::json& root = *parsed;
  if (!root.is_object()) return base::fail("the document must be a JSON object");
  StatusChange change;
  auto data = root.find("data");
  // A missing or null "data", like missing or null "attributes" below, is a valid request that
  // changes nothing. A value of another type is refused.
  if (data == root.end() || data->is_null()) return change;
  if (!data->is_object()) return base::fail("member \"data\" must be an object");
  // The type may be left out, but one that is present must match; a value that is not a string
  // compares unequal and is refused as well.
  if (auto type = data->find("type"); type != data->end() && *type != "status") {
    return base::fail(base::format_message("the resource type must be %q", "status"));
  }
  auto attributes = data->find("attributes");
  if (attributes == data->end() || attributes->is_null()) return change;
  if (!attributes->is_object()) return base::fail("member \"attributes\" must be an object");
  for (const auto& [key, value] : attributes->items()) {
    base::Status checked;
    if (key == "paused") {
      checked = expect_kind(value, key, &nlohmann::json::is_boolean, "a boolean or null", true);
      // A null passes the check but leaves the optional unset, which means "no change" and must
      // not be read as false.
      if (checked && value.is_boolean()) change.paused = value.get<bool>();
    } else if (key == "vus" || key == "vus-max") {
      checked = expect_kind(value, key, &nlohmann::json::is_number_integer, "an integer or null", true);
      // The conditional yields a reference to one of the two fields, so the assignment goes to the
      // field the key names. The number must be written as an integer: 10 is accepted, 10.0 is
      // not.
      if (checked && !value.is_null()) (key == "vus" ? change.vus : change.vus_max) = value.get<std::int64_t>();
    } else if (key == "stopped") {
      // Null is refused here because StatusChange::stopped is a plain bool and has no unset state
      // to map it to.
      checked = expect_kind(value, key, &nlohmann::json::is_boolean, "a boolean", false);
      if (checked) change.stopped = value.get<bool>();
    } else if (key == "running" || key == "tainted") {
      // Read-only facts; a client may send back the document it received.
      checked = expect_kind(value, key, &nlohmann::json::is_boolean, "a boolean", true);
    } else if (key == "status") {
      // Only the type is checked; the value is dropped, since StatusChange has no field for it.
      checked = expect_kind(value, key, &nlohmann::json::is_number_integer, "an integer", true);
    } else {
      return base::fail(base::format_message("unknown attribute %q", key));
    }
    if (!checked) return base::fail(checked.error());
  }
  return change;
}

// The metric's name becomes the resource id and is not repeated among the attributes;
// parse_metric_list_document takes it from there again.
OrderedJson metric_resource(const MetricAttributes& metric) {
  OrderedJson attributes = OrderedJson::object();
  attributes["type"] = or_null(metric.type);
  attributes["contains"] = or_null(metric.contains);
  attributes["tainted"] = or_null(metric.tainted);
  OrderedJson sample = OrderedJson::object();
  for (const auto& [name, value] : metric.sample) sample[name] = statistic_value(value);
  attributes["sample"] = std::move(sample);
  return resource("metrics", metric.name, std::move(attributes));
}

OrderedJson metric_document(const MetricAttributes& metric) { return document(metric_resource(metric)); }

OrderedJson metric_list_document(const std::vector<MetricAttributes>& metrics) {
  OrderedJson list = OrderedJson::array();
  for (const auto& metric : metrics) list.push_back(metric_resource(metric));
  return document(std::move(list));
}

// Strict about the frame and lenient about the details: a missing list or id, or malformed
// attributes, fail the whole document, while an attribute of an unexpected type is left unset.
base::Result<std::vector<MetricAttributes>> parse_metric_list_document(std::string_view body) {
  auto parsed = base::parse_json(body);
  if (!parsed) return base::fail(parsed.error());
  // Looking up a key before the is_object test is allowed, because find on a JSON value that is
  // not an object returns end().
  auto data = parsed->find("data");
  if (!parsed->is_object() || data == parsed->end() || !data->is_array()) {
    return base::fail("the metrics document has no list of metrics");
  }
  std::vector<MetricAttributes> metrics;
  for (const auto& item : *data) {
    if (!item.is_object() || !item.contains("id") || !item["id"].is_string()) {
      return base::fail("a metric resource has no id");
    }
    MetricAttributes metric;
    metric.name = item["id"].get<std::string>();
    // Absent attributes count as an empty object and give a metric with just a name. An explicit
    // null is not replaced by the default and fails the next check.
    const nlohmann::json attributes = item.value("attributes", nlohmann::json::object());
    if (!attributes.is_object()) return base::fail("a metric resource has malformed attributes");
    if (auto type = attributes.find("type"); type != attributes.end() && type->is_string())
      metric.type = type->get<std::string>();
    if (auto contains = attributes.find("contains"); contains != attributes.end() && contains->is_string()) {
      metric.contains = contains->get<std::string>();
    }
    if (auto tainted = attributes.find("tainted"); tainted != attributes.end() && tainted->is_boolean()) {
      metric.tainted = tainted->get<bool>();
    }
    if (auto sample = attributes.find("sample"); sample != attributes.end() && sample->is_object()) {
      for (const auto& [name, value] : sample->items()) {
        // Integers and fractions both come back as double, which undoes the integer form chosen by
        // statistic_value. Entries that are not numbers are skipped.
        if (value.is_number()) metric.sample[name] = value.get<double>();
      }
    }
    metrics.push_back(std::move(metric));
  }
  return metrics;
}

OrderedJson group_resource(const GroupSnapshot& group, const std::string& parent_id) {
  OrderedJson attributes = OrderedJson::object();
  attributes["path"] = group.path;
  attributes["name"] = group.name;
  // A group without checks reports null rather than an empty list, unlike its child groups further
  // down, which give [] when there are none.
  if (group.checks.empty()) {
    attributes["checks"] = nullptr;
  } else {
    OrderedJson checks = OrderedJson::array();
    for (const auto& check : group.checks) {
      checks.push_back(OrderedJson{{"id", check.id},
                                   {"path", check.path},
                                   {"name", check.name},
                                   {"passes", check.passes},
                                   {"fails", check.fails}});
    }
    attributes["checks"] = std::move(checks);
  }
  OrderedJson data = resource("groups", group.id, std::move(attributes));
  OrderedJson children = OrderedJson::array();
  // Children appear only as type and id references. Their full resources are separate entries,
  // which append_group_subtree adds to the list document.
  for (const auto& child : group.groups) children.push_back(OrderedJson{{"type", "groups"}, {"id", child.id}});
  OrderedJson relationships = OrderedJson::object();
  relationships["groups"] = OrderedJson{{"data", std::move(children)}};
  // An empty parent id marks the root, whose parent is written as {"data": null}.
  relationships["parent"] = OrderedJson{
      {"data", parent_id.empty() ? OrderedJson(nullptr) : OrderedJson{{"type", "groups"}, {"id", parent_id}}}};
  data["relationships"] = std::move(relationships);
  return data;
}

OrderedJson group_document(const GroupSnapshot& group, const std::string& parent_id) {
  return document(group_resource(group, parent_id));
}

OrderedJson group_list_document(const GroupSnapshot& root) {
  OrderedJson list = OrderedJson::array();
  append_group_subtree(root, "", list);
  return document(std::move(list));
}

// Absent setup data and a setup result of null stay distinct: the first gives empty attributes,
// the second, the text "null", gives {"data": null}. The text is parsed so that it is embedded as
// JSON and not as a quoted string.
base::Result<OrderedJson> setup_data_document(const std::optional<std::string>& setup_data) {
  OrderedJson attributes = OrderedJson::object();
  if (setup_data) {
    auto parsed = base::parse_ordered_json(*setup_data);
    if (!parsed) return base::fail(parsed.error());
    attributes["data"] = std::move(*parsed);
  }
  return document(resource("setupData", "default", std::move(attributes)));
}

OrderedJson error_document(int status, std::string_view title, std::string_view detail) {
  OrderedJson error = OrderedJson::object();
  // The status is written as a string, so 404 becomes "404"; 0 stands for no status.
  if (status != 0) error["status"] = std::to_string(status);
  if (!title.empty()) error["title"] = title;
  if (!detail.empty()) error["detail"] = detail;
  OrderedJson result = OrderedJson::object();
  result["errors"] = OrderedJson::array({std::move(error)});
  return result;
}

base::Result<std::string> error_document_text(std::string_view body) {
  auto parsed = base::parse_json(body);
  if (!parsed) return base::fail(parsed.error());
  // A root that is not an object takes the end() branch, so it fails below in the same way as a
  // missing "errors". The emptiness test there has to come before front(), which needs an element.
  auto errors = parsed->is_object() ? parsed->find("errors") : parsed->end();
  if (errors == parsed->end() || !errors->is_array() || errors->empty() || !errors->front().is_object()) {
    return base::fail("the answer is not an error document");
  }
  const nlohmann::json& first = errors->front();
  // A missing or non-string member reads as empty text, and the separator is still added: a title
  // "Not found" without a detail gives "Not found: ".
  auto text_of = [&first](const char* key) {
    auto found = first.find(key);
    return found != first.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  return text_of("title") + ": " + text_of("detail");
}

}  // namespace vexa::api
