// Secret protection with real key files.
#include "platform/uSecret.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace velmar::platform;
using velmar::test::TempDir;

TEST(Secret, RoundTripCreatesAnOwnerOnlyKey) {
    TempDir dir;
    const auto key = dir.path() / "keys" / "machine.key";
    // The key file named here does not exist yet, nor does its keys folder; the first
    // ProtectSecret creates both.
    setenv("VELMAR_MACHINE_KEY", key.c_str(), 1);
    const std::string plain = "şifre 'with' \"quotes\" \\ and blanks";
    const std::string a = ProtectSecret(plain, TKeyScope::ksMachine);
    // Sealing the same text twice gives two different strings, and each unseals to the original.
    const std::string b = ProtectSecret(plain, TKeyScope::ksMachine);
    EXPECT_TRUE(IsProtectedSecret(a));
    EXPECT_NE(a, b) << "a fresh nonce for every value";
    // The plain text must not appear anywhere in the sealed form.
    EXPECT_EQ(a.find("şifre"), std::string::npos);
    EXPECT_EQ(UnprotectSecret(a, TKeyScope::ksMachine), plain);
    EXPECT_EQ(UnprotectSecret(b, TKeyScope::ksMachine), plain);
    struct stat st {};
    ASSERT_EQ(stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(key.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the folder made for the key is the owner's";
    // An empty secret stays empty.
    EXPECT_EQ(ProtectSecret("", TKeyScope::ksMachine), "");

    // A key in a folder that already exists leaves the folder as it is (it may be /tmp).
    ::chmod(dir.path().c_str(), 0755);
    setenv("VELMAR_MACHINE_KEY", (dir.path() / "beside.key").c_str(), 1);
    ProtectSecret("x", TKeyScope::ksMachine);
    ASSERT_EQ(stat(dir.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(Secret, PlainTextPassesAndForeignOrDamagedValuesFail) {
    TempDir dir;
    setenv("VELMAR_USER_KEY", (dir.path() / "one.key").c_str(), 1);
    const std::string sealed = ProtectSecret("gizli", TKeyScope::ksUser);
    // A value not in sealed form passes through unchanged.
    EXPECT_EQ(UnprotectSecret("just a password", TKeyScope::ksUser), "just a password");

    std::string damaged = sealed;
    // Changes one character near the end of the sealed text, to 'B' if it was 'A' and to 'A'
    // otherwise; the altered value must be rejected.
    damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_THROW(UnprotectSecret(damaged, TKeyScope::ksUser), TSecretError);
    // A value with the sealed prefix but an unreadable payload also throws.
    EXPECT_THROW(UnprotectSecret("enc:v1:!!!", TKeyScope::ksUser), TSecretError);

    setenv("VELMAR_USER_KEY", (dir.path() / "two.key").c_str(), 1);
    EXPECT_THROW(UnprotectSecret(sealed, TKeyScope::ksUser), TSecretError) << "key file missing";
    // Sealing with the new path creates a fresh key, which still cannot open the value sealed
    // under the first one.
    ProtectSecret("x", TKeyScope::ksUser);
    EXPECT_THROW(UnprotectSecret(sealed, TKeyScope::ksUser), TSecretError) << "another key";
}
