/*
 * Drives the account store through its public calls and compares the results with the text of the
 * user file and the recorded log lines. Tests built on the fixture get a path in a temporary
 * directory, a cleared log record and freshly set process-wide settings: the initial administrator
 * password and the digest realm. A typical test writes a user file, constructs a store on it, asks
 * or changes accounts and then reads the file back, often through a second store. Expected digests
 * are built by a local helper and not by the store, so a change in what the store hashes shows up
 * as a difference.
 */
#include "main/lib/base/user_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/KWTestFileLimit.h"
#include "main/lib/base/base_test_support.h"
#include "main/lib/base/utils/md5/md5.h"

namespace kwlib {
namespace {

// A file that cannot be opened gives the empty text, so comparing with a non-empty text also
// proves that the file exists.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary that is flushed and closed at the end of the statement, so a store
// constructed next sees the complete text. Earlier content is replaced.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// The realm is spelled out instead of taken from kDefaultRealm: stored digests depend on it, and a
// changed default must fail here.
std::string DigestHex(const std::string& name, const std::string& password) {
    return CMD5::HexDigest(name + ":Vastrone Grit (k):" + password);
}

class UserManagerTest : public ::testing::Test {
protected:
    // The log is cleared before a test constructs its store, so LoggedTexts covers only that test.
    void SetUp() override {
        test::EnsureLinesRecorded();
        test::Recorded().Clear();
        ASSERT_TRUE(temp.Valid());
        dir = temp.Path();
        path = temp.File("users.db");
        // The password and the realm are static settings that outlive a store. Tests below change
        // both, so they are set again here and the tests do not depend on their order.
        CUserManager::SetInitialAdminPassword(std::string("initial secret"));
        CUserManager::SetDigestRealm(CUserManager::kDefaultRealm);
    }
    void TearDown() override {
        CUserManager::SetInitialAdminPassword(std::nullopt);
        chmod((dir + "/ro").c_str(), 0700);
    }
    // Gives the messages in recorded order, without their levels, accumulated since SetUp; a
    // second store in the same test adds to the same list.
    std::vector<std::string> LoggedTexts() {
        std::vector<std::string> texts;
        for (const auto& [level, text] : test::Recorded().lines) texts.push_back(text);
        return texts;
    }

    test::TempDir temp;
    std::string dir;
    std::string path;
};

// With no file the store creates one administrator with the configured password and saves it as a
// single line in digest form.
TEST_F(UserManagerTest, NoFileHoldsExactlyAdmin) {
    {
        CUserManager store(path);
        const auto users = store.GetUsers();
        ASSERT_EQ(users.size(), 1u);
        EXPECT_EQ(users[0].name, "admin");
        EXPECT_EQ(users[0].role, UserRole::Administrator);
        EXPECT_TRUE(store.CheckPassword("admin", "initial secret"));
        EXPECT_FALSE(store.CheckPassword("admin", ""));
    }
    EXPECT_EQ(ReadFile(path), "admin:" + DigestHex("admin", "initial secret") + ":a\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask leaves only the permission bits: the file holds password digests, so only its owner
    // may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);  // no temporary left behind
}

// The literal digests tie the store to fixed results without using DigestHex. A different hash,
// realm or field order would make the digests in existing user files useless, since they cannot be
// recomputed without the passwords.
TEST_F(UserManagerTest, KnownAnswerDigest) {
    EXPECT_EQ(CMD5::ToHex(CUserManager::ComputeDigest("admin", "admin").data()), "abdd0b40f3274adf2e65f2ee0837c548");
    EXPECT_EQ(CMD5::ToHex(CUserManager::ComputeDigest("admin", "").data()), "8892102f089dcedc5efa32aad466ec44");
    EXPECT_EQ(CUserManager::BuildDigestText("n", "p"), "n:Vastrone Grit (k):p");
    // The realm is part of the hashed text, so a digest stored under one realm does not match
    // under another.
    CUserManager::SetDigestRealm("Other realm");
    EXPECT_EQ(CUserManager::BuildDigestText("n", "p"), "n:Other realm:p");
}

TEST_F(UserManagerTest, WithoutInitialPasswordNoAdminIsCreated) {
    CUserManager::SetInitialAdminPassword(std::nullopt);
    // The variable is a second source for the password; a value inherited from the shell running
    // the test would create the account after all.
    unsetenv(CUserManager::kInitialPasswordVariable);
    {
        CUserManager store(path);
        EXPECT_TRUE(store.GetUsers().empty());
        EXPECT_FALSE(store.CheckPassword("admin", ""));
    }
    EXPECT_EQ(LoggedTexts(), std::vector<std::string>{"[UserDB] No initial administrator password configured: no 'admin' account created!"});
    // A deployment may give it through the environment instead.
    setenv(CUserManager::kInitialPasswordVariable, "from env", 1);
    // The first store left no account behind, so this one again finds none and now creates the
    // administrator from the variable.
    CUserManager store(path);
    EXPECT_TRUE(store.CheckPassword("admin", "from env"));
    // The environment belongs to the whole process, so the variable must not stay set for later
    // tests.
    unsetenv(CUserManager::kInitialPasswordVariable);
}

// A "*" in the digest field marks a password given in clear as a fourth field. It is
// percent-encoded because a colon would split the line: "pa%3Ass" is read as "pa:ss". Without a
// fourth field, as for x, the password is empty.
TEST_F(UserManagerTest, ClearFormsMigrateToDigestForm) {
    WriteText(path, "bob:*:u:pa%3Ass\nx:*:o\n");
    {
        CUserManager store(path);
        const CUserRecord bob = store.GetUser("bob");
        EXPECT_TRUE(bob.passwordKnown);
        EXPECT_EQ(bob.password, "pa:ss");
        EXPECT_EQ(bob.role, UserRole::U);
        const CUserRecord x = store.GetUser("x");
        EXPECT_TRUE(x.passwordKnown);
        EXPECT_EQ(x.password, "");
        EXPECT_EQ(x.role, UserRole::O);
        EXPECT_EQ(store.GetUsers().size(), 2u);  // an existing account means no admin is added
    }
    // Loading is enough to replace the clear passwords by digests; the accounts keep their order
    // and roles.
    EXPECT_EQ(ReadFile(path), "bob:" + DigestHex("bob", "pa:ss") + ":u\nx:" + DigestHex("x", "") + ":o\n");
    // Read back from the digest form: digest only, except for the empty password it recognises.
    CUserManager store(path);
    EXPECT_FALSE(store.GetUser("bob").passwordKnown);
    EXPECT_TRUE(store.GetUser("x").passwordKnown);
    EXPECT_TRUE(store.CheckPassword("bob", "pa:ss"));
}

TEST_F(UserManagerTest, RolesNamesAndInvalidLines) {
    WriteText(path, std::string("z1:") + DigestHex("z1", "p") + ":z\n" + "a%3Ab%20%C3%A9:" + DigestHex("a:b \xC3\xA9", "q") +
                        ":x\n\nonly:two\nfive:a:b:c:d\nnorole:*::r\ntrail:" + DigestHex("trail", "t") + ":\n");
    {
        CUserManager store(path);
        EXPECT_EQ(store.GetUser("z1").role, UserRole::None);
        EXPECT_EQ(store.GetUser("a:b \xC3\xA9").role, UserRole::Anonymous);
        EXPECT_TRUE(store.CheckPassword("a:b \xC3\xA9", "q"));
        EXPECT_EQ(store.GetUser("norole").role, UserRole::None);  // an empty role field
        EXPECT_TRUE(store.CheckPassword("norole", "r"));
        EXPECT_EQ(store.GetUsers().size(), 3u);
        // A role number without a letter is accepted and kept in memory as it is. In the file it
        // becomes "?", so the store that reads the file back reports None.
        EXPECT_TRUE(store.AddUser("odd", "pw", 9));
        EXPECT_EQ(store.GetUser("odd").role, 9);
        EXPECT_TRUE(store.SetRole("odd", 9));
    }
    // Invalid lines by number only; their text never reaches the log.
    EXPECT_EQ(LoggedTexts(), (std::vector<std::string>{"[UserDB] Invalid line in user file: line 3",
                                                       "[UserDB] Invalid line in user file: line 4",
                                                       "[UserDB] Invalid line in user file: line 5",
                                                       // a colon at the end makes no empty field
                                                       "[UserDB] Invalid line in user file: line 7"}));
    // Adding the account rewrote the file from the accounts in memory, which is why the invalid
    // lines are gone. Names are written percent-encoded, or the colon in "a:b" would end the name
    // early.
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("z1:" + DigestHex("z1", "p") + ":?\n"), std::string::npos);
    EXPECT_NE(text.find("a%3Ab%20%C3%A9:"), std::string::npos);
    EXPECT_NE(text.find(":?\n", text.find("odd:")), std::string::npos);
    EXPECT_EQ(text.find("five"), std::string::npos);
    CUserManager reread(path);
    EXPECT_EQ(reread.GetUser("odd").role, UserRole::None);
}

// Invalid lines do not count as accounts, so the store acts as with no file and overwrites them.
// Three messages for three lines also show that creating the administrator logs nothing here.
TEST_F(UserManagerTest, OnlyInvalidLinesGiveAdmin) {
    WriteText(path, "\nbad\n::::::\n");
    { CUserManager store(path); }
    EXPECT_EQ(LoggedTexts().size(), 3u);
    EXPECT_EQ(ReadFile(path), "admin:" + DigestHex("admin", "initial secret") + ":a\n");
}

// Lookups use the first of two equal names. Removal must take both: if the second line stayed,
// "dup" would live on with another password and the administrator role.
TEST_F(UserManagerTest, DuplicatesUseTheFirstAndRemoveBoth) {
    WriteText(path, "dup:" + DigestHex("dup", "one") + ":u\ndup:" + DigestHex("dup", "two") + ":a\nkeep:" +
                        DigestHex("keep", "k") + ":o\n");
    CUserManager store(path);
    EXPECT_EQ(store.GetUser("dup").role, UserRole::U);
    EXPECT_TRUE(store.CheckPassword("dup", "one"));
    EXPECT_FALSE(store.CheckPassword("dup", "two"));
    EXPECT_TRUE(store.RemoveUser("dup"));
    EXPECT_FALSE(store.RemoveUser("dup"));
    const auto users = store.GetUsers();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].name, "keep");
    EXPECT_EQ(ReadFile(path), "keep:" + DigestHex("keep", "k") + ":o\n");
}

// A digest made with the name as password is recognised on loading, so the password is known
// before any check. That knowledge stays in memory and is no reason to save.
TEST_F(UserManagerTest, PasswordNameDigestIsRecognisedWithoutRewrite) {
    const std::string text = "same:" + DigestHex("same", "same") + ":u\n";
    WriteText(path, text);
    struct stat before {};
    stat(path.c_str(), &before);
    CUserManager store(path);
    EXPECT_TRUE(store.GetUser("same").passwordKnown);
    EXPECT_EQ(store.GetUser("same").password, "same");
    EXPECT_EQ(ReadFile(path), text);
    struct stat after {};
    stat(path.c_str(), &after);
    // Equal text would not reveal a rewrite with the same content, but a new file put in its place
    // would have another inode number.
    EXPECT_EQ(before.st_ino, after.st_ino);  // not replaced
}

// An account loaded from a digest learns its clear password from the first successful
// CheckPassword. A failed check must leave it unknown, or a wrong guess would be kept as the
// password.
TEST_F(UserManagerTest, PasswordsAndDigests) {
    WriteText(path, "d:" + DigestHex("d", "right") + ":u\n");
    CUserManager store(path);
    EXPECT_FALSE(store.GetUser("d").passwordKnown);
    EXPECT_TRUE(store.CheckDigest("d", CUserManager::ComputeDigest("d", "right")));
    EXPECT_FALSE(store.CheckDigest("d", CUserManager::ComputeDigest("d", "wrong")));
    EXPECT_FALSE(store.CheckPassword("d", "wrong"));
    EXPECT_FALSE(store.GetUser("d").passwordKnown);
    EXPECT_TRUE(store.CheckPassword("d", "right"));
    EXPECT_TRUE(store.GetUser("d").passwordKnown);
    EXPECT_EQ(store.GetUser("d").password, "right");
    EXPECT_TRUE(store.CheckDigest("d", CUserManager::ComputeDigest("d", "right")));  // known in clear now
    EXPECT_FALSE(store.CheckPassword("nobody", "right"));
    EXPECT_FALSE(store.CheckDigest("nobody", CUserManager::Digest{}));

    EXPECT_FALSE(store.AddUser("d", "x", 2));
    EXPECT_TRUE(store.SetPassword("d", "new"));
    EXPECT_FALSE(store.SetPassword("nobody", "new"));
    EXPECT_FALSE(store.SetRole("nobody", 2));
    EXPECT_EQ(ReadFile(path), "d:" + DigestHex("d", "new") + ":u\n");
    // The hexadecimal digest cannot contain "n" or "w", so a match could only come from the clear
    // password.
    EXPECT_EQ(ReadFile(path).find("new:"), std::string::npos);  // never in clear

    // An unknown name gives a default record and no error. Its passwordKnown is true, so a caller
    // has to look at the name to tell whether the account exists.
    const CUserRecord none = store.GetUser("nobody");
    EXPECT_EQ(none.role, UserRole::None);
    EXPECT_TRUE(none.name.empty());
    EXPECT_TRUE(none.passwordKnown);

    store.Reset();
    const auto users = store.GetUsers();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].name, "admin");
    EXPECT_EQ(users[0].role, UserRole::Administrator);
}

TEST_F(UserManagerTest, UnsavedChangesStayInMemoryAndAreReported) {
    // A path below a regular file cannot be written, whoever runs the test.
    WriteText(dir + "/file", "");
    const std::string blocked = dir + "/file/users.db";
    CUserManager store(blocked);
    EXPECT_TRUE(store.HasUnsavedChanges());  // the admin account exists only in memory
    // False does not mean here that nothing happened: the account is added and usable, but the
    // save failed. HasUnsavedChanges tells this case from a refused name.
    EXPECT_FALSE(store.AddUser("eve", "pw", UserRole::U));
    EXPECT_TRUE(store.HasUnsavedChanges());
    EXPECT_TRUE(store.CheckPassword("eve", "pw"));
    EXPECT_EQ(store.GetUsers().size(), 2u);
    // The refusal comes without another attempt to save, so the log below still has two lines.
    EXPECT_FALSE(store.AddUser("eve", "other", UserRole::U));  // an existing name stays refused
    const auto logged = LoggedTexts();
    ASSERT_EQ(logged.size(), 2u);  // the admin's creation and the new account
    for (const auto& line : logged) EXPECT_EQ(line, "[UserDB] Failed to export users to database!");

    // A full disk: every change is reported, the file keeps its last saved accounts, and the
    // first save that succeeds writes everything held.
    CUserManager full(path);
    ASSERT_FALSE(full.HasUnsavedChanges());
    const std::string saved = ReadFile(path);
    {
        // The limit ends with this block. Each change inside returns false but takes effect in
        // memory, while the file keeps its former text.
        kw::TKWTestFileSizeLimit limit(8);
        EXPECT_FALSE(full.AddUser("bob", "pw", UserRole::O));
        EXPECT_FALSE(full.SetRole("admin", UserRole::U));
        EXPECT_FALSE(full.RemoveUser("bob"));
        EXPECT_TRUE(full.HasUnsavedChanges());
        EXPECT_EQ(ReadFile(path), saved);
    }
    // This save writes the whole list: admin with the role changed above, and carol. Bob was added
    // and removed in memory only, so two accounts remain.
    EXPECT_TRUE(full.AddUser("carol", "pw", UserRole::U));
    EXPECT_FALSE(full.HasUnsavedChanges());
    CUserManager again(path);
    ASSERT_EQ(again.GetUsers().size(), 2u);
    EXPECT_EQ(again.GetUser("admin").role, UserRole::U);
    EXPECT_EQ(again.GetUser("carol").role, UserRole::U);
}

// Letters are case-sensitive, so "A" gives None, while the word "admin" is read like "a". Unknown
// and empty fields fall back to None, the role without rights to a letter of its own.
TEST(UserRoleLetters, BothWays) {
    const struct {
        const char* field;
        UserRole::Enum role;
    } cases[] = {{"a", UserRole::Administrator}, {"o", UserRole::O}, {"u", UserRole::U}, {"x", UserRole::Anonymous},
                 {"?", UserRole::None},          {"", UserRole::None}, {"A", UserRole::None}, {"admin", UserRole::Administrator}};
    for (const auto& c : cases) EXPECT_EQ(RoleFromLetter(c.field), c.role) << c.field;
    // The empty string in front makes each "+" append a character; adding two plain char values
    // would give an integer. Numbers outside 1 to 4 give "?".
    EXPECT_EQ(std::string() + RoleLetter(1) + RoleLetter(2) + RoleLetter(3) + RoleLetter(4) + RoleLetter(0) + RoleLetter(5), "xuoa??");
    EXPECT_EQ(AnonymousUser.name, "anonymous");
    EXPECT_EQ(AnonymousUser.role, UserRole::Anonymous);
}

}  // namespace
}  // namespace kwlib
