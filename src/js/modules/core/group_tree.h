#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vexa::js::modules {

class Check;

// One group of the run's group tree, rebuilt from samples by the group summary. Shared by the whole
// run: children are added under locks and read by the summary and the control API meanwhile.
class Group {
 public:
  // A group named `name` under `parent` (null for the root, which has an empty name); fails for a
  // name holding "::".
  static base::Result<std::unique_ptr<Group>> create(std::string name, Group* parent);
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;
  ~Group();

  const std::string& name() const { return m_name; }
  Group* parent() const { return m_parent; }
  const std::string& path() const { return m_path; }
  // The MD5 digest of the path as 32 lower-case hex digits.
  const std::string& id() const { return m_id; }

  // The child group of that name, made (and appended to the creation order) on first use.
  base::Result<Group*> group(std::string_view name);
  // The check of that name, made on first use.
  base::Result<Check*> check(std::string_view name);

  // Snapshots in creation order.
  std::vector<Group*> ordered_groups() const;
  std::vector<Check*> ordered_checks() const;

  // {"name", "path", "id", "groups": {name: group}, "checks": {name: check}}.
  nlohmann::ordered_json to_json() const;

 private:
  Group(std::string name, Group* parent, std::string path);

  std::string m_name;
  Group* m_parent;
  std::string m_path;
  std::string m_id;
  mutable std::mutex m_group_mutex;
  std::map<std::string, std::unique_ptr<Group>, std::less<>> m_groups;
  std::vector<Group*> m_ordered_groups;
  mutable std::mutex m_check_mutex;
  std::map<std::string, std::unique_ptr<Check>, std::less<>> m_checks;
  std::vector<Check*> m_ordered_checks;
};

// One named check of a group with its pass and fail counts, changed atomically.
class Check {
 public:
  // Fails with "check's group must not be nil" without a group, and for a name holding "::".
  static base::Result<std::unique_ptr<Check>> create(std::string name, Group* group);

  const std::string& name() const { return m_name; }
  Group& group() const { return *m_group; }
  // The group's path, "::", the name.
  const std::string& path() const { return m_path; }
  const std::string& id() const { return m_id; }
  std::int64_t passes() const { return m_passes.load(std::memory_order_relaxed); }
  std::int64_t fails() const { return m_fails.load(std::memory_order_relaxed); }
  void add_pass() { m_passes.fetch_add(1, std::memory_order_relaxed); }
  void add_fail() { m_fails.fetch_add(1, std::memory_order_relaxed); }

  // {"name", "path", "id", "passes", "fails"}.
  nlohmann::ordered_json to_json() const;

 private:
  Check(std::string name, Group* group, std::string path);

  std::string m_name;
  Group* m_group;
  std::string m_path;
  std::string m_id;
  std::atomic<std::int64_t> m_passes{0};
  std::atomic<std::int64_t> m_fails{0};
};

// The MD5 digest of the text as 32 lower-case hex digits.
std::string md5_hex(std::string_view text);

}  // namespace vexa::js::modules
