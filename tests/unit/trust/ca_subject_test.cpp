// Which CA subjects are ours: every one the kit made, before and since each
// CA had a subject of its own, and no other.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "local_ca.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;  // field, value

std::string SubjectDer(const Entries& entries) {
  X509_NAME* name = X509_NAME_new();
  for (const auto& [field, value] : entries)
    X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_ASC, reinterpret_cast<const unsigned char*>(value.c_str()),
                               -1, -1, 0);
  unsigned char* der = nullptr;
  int length = i2d_X509_NAME(name, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  X509_NAME_free(name);
  return out;
}

TEST(CaSubjectTest, OursAreTheKitsOldAndNewSubjectsOnly) {
  const std::string o = "ZynKolvar deployment";
  const std::string cn = "ZynKolvar local agent CA";
  const struct {
    Entries subject;
    bool ours;
  } cases[] = {
      {{{"O", o}, {"CN", cn}}, true},                          // every CA before subjects of their own
      {{{"O", o}, {"CN", cn + " 0123456789abcdef"}}, true},    // since
      {{{"O", o}, {"CN", cn + " 0123456789ABCDEF"}}, false},   // not how the kit writes it
      {{{"O", o}, {"CN", cn + " 0123456789abcde"}}, false},    // too short
      {{{"O", o}, {"CN", cn + " 0123456789abcdef0"}}, false},  // too long
      {{{"O", o}, {"CN", cn + "-0123456789abcdef"}}, false},   // no space
      {{{"CN", cn}}, false},                                   // no organisation
      {{{"CN", cn}, {"O", o}}, false},                         // another order
      {{{"O", "Another bank"}, {"CN", cn}}, false},            // another organisation
      {{{"O", o}, {"OU", "x"}, {"CN", cn}}, false},            // more than ours
      {{{"O", o}, {"CN", "Intranet root"}}, false},            // another name
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& [field, value] : c.subject) {
      shown += "/";
      shown += field;
      shown += "=";
      shown += value;
    }
    EXPECT_EQ(deploy::IsOurCaSubject(SubjectDer(c.subject)), c.ours) << shown;
  }
  EXPECT_FALSE(deploy::IsOurCaSubject(""));
  EXPECT_FALSE(deploy::IsOurCaSubject(SubjectDer({{"O", o}, {"CN", cn}}) + "x"));  // bytes after the name
}

TEST(CaSubjectTest, EveryNewCaHasASubjectOfItsOwnThatIsOurs) {
  deploy::TlsMaterial one, two;
  std::string error;
  ASSERT_TRUE(deploy::MakeTlsMaterial(one, error, 40)) << error;
  ASSERT_TRUE(deploy::MakeTlsMaterial(two, error, 40)) << error;
  EXPECT_EQ(deploy::CaProblem(one.caPem), "");
  EXPECT_EQ(deploy::MaterialProblem(one, 30), "");
  EXPECT_NE(deploy::MaterialProblem(one, 41), "");  // it expires within 41 days
  EXPECT_NE(deploy::FirstCertificatePem(one.caPem), deploy::FirstCertificatePem(two.caPem));
  // The agent's certificate of one CA is not the other's.
  deploy::TlsMaterial mixed{two.caPem, one.serverPem, one.serverKeyPem};
  EXPECT_NE(deploy::MaterialProblem(mixed, 30), "");
  EXPECT_NE(deploy::CaProblem(one.serverPem), "");  // not a CA
}

}  // namespace
