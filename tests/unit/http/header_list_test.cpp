#include "http/header_list.h"

#include <gtest/gtest.h>

namespace vexa::http {
namespace {

// Each word starts upper case and goes on lower case; a name with a character outside the token
// set is kept exactly as it came.
TEST(HeaderListTest, CanonicalNames) {
  const struct {
    std::string_view name;
    std::string_view canonical;
  } cases[] = {
      {"content-type", "Content-Type"},
      {"CONTENT-LENGTH", "Content-Length"},
      {"x-request-id", "X-Request-Id"},
      {"etag", "Etag"},
      {"x--double", "X--Double"},
      {"-leading", "-Leading"},
      {"x_under_score", "X_under_score"},
      {"www-authenticate2", "Www-Authenticate2"},
      {"", ""},
      {"bad name", "bad name"},
      {"bad:name", "bad:name"},
      {std::string_view("nul\0name", 8), std::string_view("nul\0name", 8)},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& item : cases) EXPECT_EQ(canonical_header_name(item.name), item.canonical) << item.name;
}

}  // namespace
}  // namespace vexa::http
