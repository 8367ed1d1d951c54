/*
 * Fills one registry with extensions of three types, tries to register a duplicate, then checks
 * lookup by type and the sorted listing with its text form.
 */
#include "base/extension_registry.h"

#include <gtest/gtest.h>

namespace vexa::base {
namespace {

// Extensions are kept by type and name, duplicates refused, and get_all sorts without secret sources.
TEST(ExtensionRegistry, RegistersAndLists) {
  ExtensionRegistry registry;
  registry.register_extension(
      {.name = "vexa/x/b", .path = "example.org/b", .version = "v1.0.0", .type = ExtensionType::js});
  registry.register_extension(
      {.name = "csvout", .path = "example.org/a", .version = "v0.2.0", .type = ExtensionType::output});
  registry.register_extension({.name = "vault", .path = "example.org/0", .type = ExtensionType::secret_source});
  // Only type and name repeat here and the path is left out, so the refusal can't rest on an equal
  // path.
  EXPECT_THROW(registry.register_extension({.name = "csvout", .type = ExtensionType::output}), std::logic_error);

  EXPECT_EQ(registry.get(ExtensionType::js).size(), 1u);
  auto all = registry.get_all();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "csvout");
  EXPECT_EQ(all[0].to_string(), "example.org/a v0.2.0, csvout [output]");
  EXPECT_EQ(extension_type_name(ExtensionType::secret_source), "secret-source");
}

}  // namespace
}  // namespace vexa::base
