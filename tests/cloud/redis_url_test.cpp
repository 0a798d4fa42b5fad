// Redis locations taken apart by libcurl's URL parser: servers, Sentinels,
// credentials and accounts, what is refused, and no password in any message.
#include "platform/cloud/redis_url.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/cloud/cloud.h"

namespace vz::test {
namespace {

bool mapped(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(library) != std::string::npos) return true;
  return false;
}

TEST(RedisURL, ServersSentinelsAndCredentials) {
  struct Case {
    const char* text;
    std::string host;
    int port;
    std::vector<std::pair<std::string, int>> sentinels;
    std::string master, user, password, account;
  } cases[] = {
      {"redis://127.0.0.1:6379/player", "127.0.0.1", 6379, {}, "", "", "", "player"},
      {"redis://:secret@host:6391/player", "host", 6391, {}, "", "", "secret", "player"},
      {"redis://alice:p%40ss%3Aw@db.example:7000/a.b-c_d", "db.example", 7000, {}, "", "alice", "p@ss:w", "a.b-c_d"},
      {"redis://[::1]:6379/player", "::1", 6379, {}, "", "", "", "player"},
      {"redis+sentinel://127.0.0.1:26379,127.0.0.2:26380/mymaster/player",
       "",
       0,
       {{"127.0.0.1", 26379}, {"127.0.0.2", 26380}},
       "mymaster",
       "",
       "",
       "player"},
      {"redis+sentinel://:pw@s1:1,[::1]:2/m/acc", "", 0, {{"s1", 1}, {"::1", 2}}, "m", "", "pw", "acc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    std::optional<vz::cloud::Location> loc = vz::cloud::parseLocation(c.text, &error);
    ASSERT_TRUE(loc) << error;
    EXPECT_EQ(loc->kind, vz::cloud::Location::Kind::Redis);
    EXPECT_EQ(loc->host, c.host);
    EXPECT_EQ(loc->port, c.port);
    std::vector<std::pair<std::string, int>> sentinels;
    for (const auto& s : loc->sentinels) sentinels.emplace_back(s.host, s.port);
    EXPECT_EQ(sentinels, c.sentinels);
    EXPECT_EQ(loc->master, c.master);
    EXPECT_EQ(loc->user, c.user);
    EXPECT_EQ(loc->password, c.password);
    EXPECT_EQ(loc->account, c.account);
  }
}

TEST(RedisURL, MalformedLocationsAreRefusedWithoutThePassword) {
  struct Case {
    const char* text;
    const char* says;
  } cases[] = {
      {"redis://:hunter2@127.0.0.1/player", "needs redis://HOST:PORT/ACCOUNT"},
      {"redis://:hunter2@127.0.0.1:99999/player", "needs redis://HOST:PORT/ACCOUNT"},
      {"redis://:hunter2@h:6379/a/b", "the account of"},
      {"redis://:hunter2@h:6379/", "the account of"},
      {"redis://:hunter2@h:6379/player?db=1", "a query or fragment"},
      {"redis+sentinel://:hunter2@h:1/m", "the account of"},
      {"redis+sentinel://:hunter2@h:1/m%20x/acc", "the primary's name"},
      {"redis+sentinel://:hunter2@h:1,h2/m/acc", "the Sentinel h2"},
      {"redis+sentinel://:hunter2@h:1,/m/acc", "the Sentinel"},
      {"ftp://me:hunter2@host/x", "takes a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(vz::cloud::parseLocation(c.text, &error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
  }
  EXPECT_EQ(vz::cloud::redactedLocation("redis://u:pw@h:1/a"), "redis://u:***@h:1/a");
  EXPECT_EQ(vz::cloud::redactedLocation("redis://:pa/ss@h:1/a"), "redis://:***@h:1/a");
  EXPECT_EQ(vz::cloud::redactedLocation("redis://h:1/a"), "redis://h:1/a");
  EXPECT_EQ(vz::cloud::redactedLocation("/home/me/saves@2"), "/home/me/saves@2");
}

// Folders and "none" never need the URL parser: libcurl stays out of a
// process (vuvaziv play's first frame) that is given no URL. Checked in a
// process of its own (re-run by the threadsafe death-test style), since other
// tests of this program parse URLs.
TEST(RedisURL, TheParserIsLoadedOnlyForAURL) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string error;
        int status = 0;
        if (!vz::cloud::parseLocation("/tmp/cloud", &error) || !vz::cloud::parseLocation("none", &error)) status |= 1;
        if (mapped("libcurl") || mapped("libvzcloud_url.so")) status |= 2;
        if (!vz::cloud::parseLocation("redis://127.0.0.1:6379/player", &error)) status |= 4;
        if (!mapped("libvzcloud_url.so")) status |= 8;
        std::fprintf(stderr, "status %d %s\n", status, error.c_str());
        std::exit(status);
      },
      ::testing::ExitedWithCode(0), "status 0");
}

}  // namespace
}  // namespace vz::test
