#include "net/pem.h"

#include <gtest/gtest.h>

namespace vexa::net {
namespace {

// PEM blocks: headers split off, bodies decoded, surrounding text skipped, broken blocks end the scan.
TEST(PemTest, DecodesBlocks) {
  const auto blocks = decode_pem_blocks(
      "leading text\n"
      "-----BEGIN RSA PRIVATE KEY-----\n"
      "Proc-Type: 4,ENCRYPTED\n"
      "DEK-Info: AES-128-CBC,00FF\n"
      "\n"
      "aGVs\nbG8=\n"
      "-----END RSA PRIVATE KEY-----\n"
      "-----BEGIN CERTIFICATE-----\r\nYQ==\r\n-----END CERTIFICATE-----\r\n");
  ASSERT_EQ(blocks.size(), 2U);
  EXPECT_EQ(blocks[0].type, "RSA PRIVATE KEY");
  EXPECT_EQ(blocks[0].headers, (std::vector<std::pair<std::string, std::string>>{{"Proc-Type", "4,ENCRYPTED"},
                                                                                 {"DEK-Info", "AES-128-CBC,00FF"}}));
  EXPECT_EQ(blocks[0].bytes, "hello");
  EXPECT_EQ(blocks[1].type, "CERTIFICATE");
  EXPECT_EQ(blocks[1].bytes, "a");

  EXPECT_TRUE(decode_pem_blocks("no pem here").empty());
  EXPECT_TRUE(decode_pem_blocks("-----BEGIN X-----\nYQ==\n").empty());
  EXPECT_TRUE(decode_pem_blocks("-----BEGIN X-----\nYQ==\n-----END Y-----").empty());
  EXPECT_TRUE(decode_pem_blocks("-----BEGIN X-----\nY\n-----END X-----").empty());
  EXPECT_TRUE(decode_pem_blocks("-----BEGIN X-----\nYQ==YQ==\n-----END X-----").empty());
}

}  // namespace
}  // namespace vexa::net
