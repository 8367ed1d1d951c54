/*
 * Keeps a tree of groups and checks in which a node is found by name and created on first request.
 * A parent owns its children through the unique_ptr maps, while parallel vectors of raw pointers
 * remember creation order. Map and vector change together under one mutex, with separate mutexes
 * for groups and checks. A node's id is the MD5 of its path, so equal paths give equal ids. JSON
 * output walks the tree recursively over snapshots of the ordered vectors.
 */
#include "js/modules/core/group_tree.h"

#include <boost/uuid/detail/md5.hpp>

#include "js/modules/core/group_path.h"

namespace vexa::js::modules {

std::string md5_hex(std::string_view text) {
  boost::uuids::detail::md5 hash;
  hash.process_bytes(text.data(), text.size());
  boost::uuids::detail::md5::digest_type digest;
  hash.get_digest(digest);
  // Boost 1.74 gives the digest as four words whose numeric values, written most significant
  // byte first, are the digest's bytes in order.
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(32);
  for (const unsigned int word : digest) {
    // Takes the top four bits first: 0x1a2b3c4d gives "1a2b3c4d", eight digits per word and 32 for
    // the four words.
    for (int shift = 28; shift >= 0; shift -= 4) hex.push_back(k_hex[(word >> static_cast<unsigned>(shift)) & 0x0FU]);
  }
  return hex;
}

// m_id is computed from the member m_path, not from the parameter, which has been moved from by
// then. This relies on m_path being declared before m_id in the class.
Group::Group(std::string name, Group* parent, std::string path)
    : m_name(std::move(name)), m_parent(parent), m_path(std::move(path)), m_id(md5_hex(m_path)) {}

// Defined here because destroying m_checks needs the full Check type, which is only
// forward-declared where the header defines Group.
Group::~Group() = default;

base::Result<std::unique_ptr<Group>> Group::create(std::string name, Group* parent) {
  auto path = new_group_path(parent != nullptr ? std::string_view(parent->path()) : std::string_view(), name);
  if (!path) return base::fail(path.error());
  // The constructor is private, so std::make_unique could not reach it. The path is built before
  // this line because it still needs the name that is moved here.
  return std::unique_ptr<Group>(new Group(std::move(name), parent, std::move(*path)));
}

base::Result<Group*> Group::group(std::string_view name) {
  // Held from lookup to insertion, so concurrent callers asking for one name get the same child. A
  // failed create stores nothing.
  std::lock_guard lock(m_group_mutex);
  if (auto found = m_groups.find(name); found != m_groups.end()) return found->second.get();
  auto child = create(std::string(name), this);
  if (!child) return base::fail(child.error());
  Group* made = child->get();
  m_groups.emplace(std::string(name), std::move(*child));
  m_ordered_groups.push_back(made);
  return made;
}

base::Result<Check*> Group::check(std::string_view name) {
  std::lock_guard lock(m_check_mutex);
  if (auto found = m_checks.find(name); found != m_checks.end()) return found->second.get();
  auto check = Check::create(std::string(name), this);
  if (!check) return base::fail(check.error());
  Check* made = check->get();
  m_checks.emplace(std::string(name), std::move(*check));
  m_ordered_checks.push_back(made);
  return made;
}

std::vector<Group*> Group::ordered_groups() const {
  std::lock_guard lock(m_group_mutex);
  return m_ordered_groups;
}

std::vector<Check*> Group::ordered_checks() const {
  std::lock_guard lock(m_check_mutex);
  return m_ordered_checks;
}

nlohmann::ordered_json Group::to_json() const {
  nlohmann::ordered_json json;
  json["name"] = m_name;
  json["path"] = m_path;
  json["id"] = m_id;
  nlohmann::ordered_json groups = nlohmann::ordered_json::object();
  // ordered_groups() has released its lock before the recursion starts, so groups may be added
  // meanwhile and the output is not one atomic view of the tree.
  for (const Group* child : ordered_groups()) groups[child->name()] = child->to_json();
  json["groups"] = std::move(groups);
  nlohmann::ordered_json checks = nlohmann::ordered_json::object();
  for (const Check* check : ordered_checks()) checks[check->name()] = check->to_json();
  json["checks"] = std::move(checks);
  return json;
}

Check::Check(std::string name, Group* group, std::string path)
    : m_name(std::move(name)), m_group(group), m_path(std::move(path)), m_id(md5_hex(m_path)) {}

base::Result<std::unique_ptr<Check>> Check::create(std::string name, Group* group) {
  if (group == nullptr) return base::fail("check's group must not be nil");
  if (name.find(k_group_path_separator) != std::string::npos) return base::fail(group_name_error());
  std::string path = group->path();
  // With a group path of "::login" and the name "ok" the check's path becomes "::login::ok". A
  // separator inside the name would make such paths ambiguous, hence the test above.
  path.append(k_group_path_separator).append(name);
  return std::unique_ptr<Check>(new Check(std::move(name), group, std::move(path)));
}

nlohmann::ordered_json Check::to_json() const {
  nlohmann::ordered_json json;
  json["name"] = m_name;
  json["path"] = m_path;
  json["id"] = m_id;
  // The two counters are loaded separately, so under concurrent updates they may belong to
  // slightly different moments.
  json["passes"] = passes();
  json["fails"] = fails();
  return json;
}

}  // namespace vexa::js::modules
