/*
 * Signs one fixed request with AWS Signature Version 4 and compares the resulting headers with
 * known values, so a slip in any signing step changes the signature and fails the test.
 */
#include "output/prometheus/sigv4.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vexa::output {
namespace {

// The "get-vanilla" case of the published Signature Version 4 test suite.
TEST(SigV4Test, SignsThePublishedExample) {
  const SigV4Credentials credentials{.region = "us-east-1",
                                     .access_key = "AKIDEXAMPLE",
                                     .secret_key = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
                                     .service = "service"};
  // 2015-08-30T12:36:00Z
  const auto time = std::chrono::system_clock::time_point(std::chrono::seconds(1440938160));
  // The time is passed in, which makes the signature repeatable. It appears in full in X-Amz-Date
  // and as a bare date in the credential scope. The payload is empty.
  auto headers = sigv4_headers(credentials, "GET", "https://example.amazonaws.com/", "", time);
  ASSERT_TRUE(headers);
  EXPECT_THAT(*headers,
              ::testing::ElementsAre(
                  ::testing::Pair("X-Amz-Date", "20150830T123600Z"),
                  ::testing::Pair("Authorization",
                                  "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
                                  "SignedHeaders=host;x-amz-date, "
                                  "Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31")));
}

}  // namespace
}  // namespace vexa::output
