// Reading certutil's listing: nicknames with spaces, long ones, trust flags.
#include <gtest/gtest.h>

#include "nss_tool.h"

namespace {

// Nicknames may hold spaces and may overrun their column, so neither a fixed width nor the first
// blank can end them. The flags are the last word on the line once trailing blanks are dropped.
TEST(CertutilListTest, ReadsEveryNicknameAndItsTrustFlags) {
  const std::string text =
      "\n"
      "Certificate Nickname                                         Trust Attributes\n"
      "                                                             SSL,S/MIME,JAR/XPI\n"
      "\n"
      "ZynKolvar local agent CA 6a5ddfce9ed41141                    C,,  \n"
      "Bank root for intranet                                       CT,C,C\n"
      "A nickname far longer than the column NSS pads the nickname to, with spaces u,u,u\n"
      "DigiCert TLS RSA SHA256 2020 CA1 - DigiCert Inc              ,,   \n";
  auto entries = deploy::ParseCertutilList(text);
  // Asserted, so that a wrong count stops the test before the entries are indexed.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].nickname, "ZynKolvar local agent CA 6a5ddfce9ed41141");
  EXPECT_EQ(entries[0].trust, "C,,");
  EXPECT_EQ(entries[1].nickname, "Bank root for intranet");
  EXPECT_EQ(entries[1].trust, "CT,C,C");
  EXPECT_EQ(entries[2].nickname, "A nickname far longer than the column NSS pads the nickname to, with spaces");
  EXPECT_EQ(entries[2].trust, "u,u,u");
  EXPECT_EQ(entries[3].nickname, "DigiCert TLS RSA SHA256 2020 CA1 - DigiCert Inc");
  // An entry without any trust flags still counts and keeps its two commas.
  EXPECT_EQ(entries[3].trust, ",,");
}

// The second heading line has two commas just like a flags column, yet must not be taken for an
// entry. Completely empty text gives an empty list too.
TEST(CertutilListTest, AnEmptyDatabaseListsNothing) {
  EXPECT_TRUE(
      deploy::ParseCertutilList("\nCertificate Nickname    Trust Attributes\n    SSL,S/MIME,JAR/XPI\n\n").empty());
  EXPECT_TRUE(deploy::ParseCertutilList("").empty());
}

}  // namespace
