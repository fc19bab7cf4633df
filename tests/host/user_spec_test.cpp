// The --user specs of the LogonUI stand-in.
#include "user_spec.h"

#include <gtest/gtest.h>

namespace tavrin::logonui {
namespace {

TEST(UserSpec, NameAloneTakesTheDefaultsOfALocalAccount) {
  WindowsUserSpec user;
  std::string error;
  ASSERT_TRUE(ParseUserSpec("alice", u"DESK7", 2, user, error)) << error;
  EXPECT_EQ(user.name, u"alice");
  EXPECT_EQ(user.displayName, u"alice");
  EXPECT_EQ(user.qualifiedName, u"DESK7\\alice");
  EXPECT_FALSE(user.online);

  WindowsUserSpec other;
  ASSERT_TRUE(ParseUserSpec("alice", u"DESK7", 3, other, error));
  EXPECT_NE(user.sid, other.sid) << "each place in the array has its own SID";
  EXPECT_EQ(user.sid.rfind(u"S-1-5-21-", 0), 0u);
}

TEST(UserSpec, EveryPartIsTaken) {
  WindowsUserSpec user;
  std::string error;
  ASSERT_TRUE(ParseUserSpec(R"(bob,display=Bob B,qualified=MicrosoftAccount\bob@example.com,online,sid=S-1-12-1-5)",
                            u"DESK7", 0, user, error))
      << error;
  EXPECT_EQ(user.name, u"bob");
  EXPECT_EQ(user.displayName, u"Bob B");
  EXPECT_EQ(user.qualifiedName, u"MicrosoftAccount\\bob@example.com");
  EXPECT_TRUE(user.online);
  EXPECT_EQ(user.sid, u"S-1-12-1-5");
}

TEST(UserSpec, MalformedSpecsAreRefusedWithAReason) {
  const char* const cases[] = {
      "",                   // no name
      ",online",            // no name
      "display=Bob",        // a key where the name belongs
      "bob,colour=red",     // unknown key
      "bob,online,online",  // repeated
      "bob,display=",       // empty value
      "bob,display",        // key without value
      "bob,online=yes",     // a flag with a value
      "bob,",               // empty part
      "b\xff",              // not UTF-8
  };
  for (const char* spec : cases) {
    WindowsUserSpec user;
    std::string error;
    EXPECT_FALSE(ParseUserSpec(spec, u"DESK7", 0, user, error)) << spec;
    EXPECT_FALSE(error.empty()) << spec;
  }
}

TEST(UserSpec, TheDefaultUserIsTheLoginNameOnThisComputer) {
  const WindowsUserSpec user = DefaultUser(u"carol", u"DESK7");
  EXPECT_EQ(user.name, u"carol");
  EXPECT_EQ(user.qualifiedName, u"DESK7\\carol");
  EXPECT_FALSE(user.online);
}

}  // namespace
}  // namespace tavrin::logonui
