/*
 * Covers three desktop helpers: the autostart entry, the network-adapter record and its one-line
 * text, and GUID text. The AutoRun fixture gives each test a config home inside a sandbox, with
 * the entry under config/autostart/kelda.desktop. The adapter tests run in stages: sysfs MAC text
 * alone, then a hand-built interface chain turned into records, then the choice among those
 * records.
 */
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <filesystem>
#include <set>

#include "platform/adapter.h"
#include "platform/autostart.h"
#include "platform/guid.h"
#include "support/sandbox.h"

namespace kelda {
namespace {

class AutoRun : public ::testing::Test {
 protected:
  std::string configHome() const { return m_sandbox.folderText() + "config"; }
  std::filesystem::path entry() const { return m_sandbox.path("config/autostart/kelda.desktop"); }

  test::Sandbox m_sandbox;
};

TEST_F(AutoRun, SetHasRemove) {
  const std::string exe = "/opt/kelda/bin/kelda";
  EXPECT_FALSE(HasAutoRunEntry(configHome(), exe));
  EXPECT_TRUE(SetAutoRunEntry(configHome(), exe));
  EXPECT_TRUE(HasAutoRunEntry(configHome(), exe));
  // The Exec line is matched with a newline on each side, so a plain path is written unquoted and
  // on its own line.
  EXPECT_NE(test::readFile(entry()).find("\nExec=/opt/kelda/bin/kelda\n"), std::string::npos);
  EXPECT_TRUE(SetAutoRunEntry(configHome(), exe)) << "setting it again is fine";
  EXPECT_TRUE(RemoveAutoRunEntry(configHome()));
  EXPECT_FALSE(HasAutoRunEntry(configHome(), exe));
  EXPECT_FALSE(std::filesystem::exists(entry()));
  EXPECT_TRUE(RemoveAutoRunEntry(configHome())) << "nothing left to remove is still success";
}

// Paths are compared case-sensitively: an entry for another letter case does not count and is
// replaced by the new one.
TEST_F(AutoRun, EntryForAPathInOtherLetterCaseIsRewritten) {
  ASSERT_TRUE(SetAutoRunEntry(configHome(), "/Opt/Kelda/kelda"));
  EXPECT_FALSE(HasAutoRunEntry(configHome(), "/opt/kelda/kelda"));
  EXPECT_TRUE(SetAutoRunEntry(configHome(), "/opt/kelda/kelda"));
  EXPECT_TRUE(HasAutoRunEntry(configHome(), "/opt/kelda/kelda"));
  EXPECT_FALSE(HasAutoRunEntry(configHome(), "/Opt/Kelda/kelda"));
}

// "/opt/" grows by 11-character pieces until it reaches at least 194, is cut to exactly 194, and
// "/kelda" (6) brings it to 200.
TEST_F(AutoRun, LongPathReadsBackEqual) {
  std::string exe = "/opt/";
  while (exe.size() < 194) exe += "abcdefghij/";
  exe.resize(194);
  exe += "/kelda";
  ASSERT_EQ(exe.size(), 200u);
  EXPECT_TRUE(SetAutoRunEntry(configHome(), exe));
  EXPECT_TRUE(HasAutoRunEntry(configHome(), exe));
}

// A space forces double quotes. Inside quotes, $ and " get a backslash that appears doubled in the
// file. A % is doubled with no quotes.
TEST_F(AutoRun, PathsWithReservedCharactersAreQuotedAndReadBackEqual) {
  struct Case {
    std::string path;
    std::string execValue;
  };
  const Case cases[] = {
      {"/opt/my apps/kelda", "\"/opt/my apps/kelda\""},
      {"/opt/a$b/kelda", "\"/opt/a\\\\$b/kelda\""},
      {"/opt/100%/kelda", "/opt/100%%/kelda"},
      {"/opt/a\"b/kelda", "\"/opt/a\\\\\"b/kelda\""},
  };
  for (const auto& [path, execValue] : cases) {
    EXPECT_EQ(AutoRunExecValue(path), execValue) << path;
    EXPECT_TRUE(SetAutoRunEntry(configHome(), path)) << path;
    EXPECT_TRUE(HasAutoRunEntry(configHome(), path)) << path;
  }
}

// An Exec key counts only inside the [Desktop Entry] group, never in an action group that comes
// before it.
TEST_F(AutoRun, ExecOutsideTheMainGroupDoesNotCount) {
  test::writeFile(entry(), "[Desktop Action other]\nExec=/opt/kelda\n[Desktop Entry]\nName=Kelda\n");
  EXPECT_FALSE(HasAutoRunEntry(configHome(), "/opt/kelda"));
}

// A file where the config folder should be makes Set fail and Has answer false instead of
// throwing.
TEST_F(AutoRun, UnwritableConfigHomeFails) {
  test::writeFile(m_sandbox.path("config"), "a file, not a folder");
  EXPECT_FALSE(SetAutoRunEntry(configHome(), "/opt/kelda"));
  EXPECT_FALSE(HasAutoRunEntry(configHome(), "/opt/kelda"));
}

// The text is name@MAC@IPv4 of the first record whose address is not 0.0.0.0. With none, as in the
// first two cases, it is empty. In the last case both records qualify and eth0 wins by order.
TEST(Adapter, FirstAdapterWithAUsableAddressIsChosen) {
  struct Case {
    std::vector<AdapterRecord> adapters;
    std::string expected;
  };
  const Case cases[] = {
      {{}, ""},
      {{{"eth0", "00-00-00-00-00-00", "0.0.0.0"}}, ""},
      {{{"eth0", "0A-1B-2C-3D-4E-5F", "0.0.0.0"}, {"wlan0", "AA-BB-CC-DD-EE-FF", "192.168.1.7"}},
       "wlan0@AA-BB-CC-DD-EE-FF@192.168.1.7"},
      {{{"eth0", "0A-1B-2C-3D-4E-5F", "10.0.0.2"}, {"eth1", "AA-BB-CC-DD-EE-FF", "172.16.0.1"}},
       "eth0@0A-1B-2C-3D-4E-5F@10.0.0.2"},
  };
  for (const auto& [adapters, expected] : cases) EXPECT_EQ(AdapterTextOf(adapters), expected);
}

// Valid text is uppercased and joined with dashes, and a trailing newline is dropped. Anything
// short, cut off or non-hex gives an empty string.
TEST(Adapter, MacTextFromSysfsForm) {
  struct Case {
    std::string sysfs;
    std::string expected;
  };
  const Case cases[] = {
      {"0a:1b:2c:3d:4e:5f\n", "0A-1B-2C-3D-4E-5F"},
      {"00:00:00:00:00:00", "00-00-00-00-00-00"},
      {"", ""},
      {"0a:1", ""},
      {"zz:11", ""},
      {"0a:", ""},
  };
  for (const auto& [sysfs, expected] : cases) EXPECT_EQ(MacTextOf(sysfs), expected) << sysfs;
}

// A machine described by its interface list and its sysfs folder: loopback left out, one record per
// interface in the system's order, the first IPv4 address of each, the hardware address from sysfs.
TEST(Adapter, AFixtureMachineAnswersInTheAgreedForm) {
  // The sysfs fixture holds one address file per interface, under net/<name>/address.
  test::Sandbox box;
  test::writeFile(box.path("net/eth0/address"), "0a:1b:2c:3d:4e:5f\n");
  test::writeFile(box.path("net/wlan0/address"), "aa:bb:cc:dd:ee:ff\n");
  test::writeFile(box.path("net/lo/address"), "00:00:00:00:00:00\n");

  const auto ipv4 = [](const char* text) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, text, &address.sin_addr);
    return address;
  };
  sockaddr_in loopback = ipv4("127.0.0.1"), wlanFirst = ipv4("192.168.1.7"), wlanSecond = ipv4("10.9.9.9");
  sockaddr link{};
  link.sa_family = AF_PACKET;
  char lo[] = "lo", eth0[] = "eth0", wlan0[] = "wlan0", tun0[] = "tun0";
  // The describe calls link the entries by ifa_next. The last entry's next stays null from the
  // value-initialisation, which ends the chain.
  ifaddrs entries[6] = {};
  const auto describe = [&](int i, char* name, unsigned flags, sockaddr* address) {
    entries[i].ifa_name = name;
    entries[i].ifa_flags = flags;
    entries[i].ifa_addr = address;
    if (i > 0) entries[i - 1].ifa_next = &entries[i];
  };
  // lo is dropped by its loopback flag. eth0 has only a link-layer address, so it gets 0.0.0.0. Of
  // wlan0's two IPv4 addresses the first is kept. tun0 has no address and no sysfs file, so its
  // MAC is empty.
  describe(0, lo, IFF_UP | IFF_LOOPBACK, reinterpret_cast<sockaddr*>(&loopback));
  describe(1, eth0, IFF_UP, &link);
  describe(2, wlan0, IFF_UP, &link);
  describe(3, wlan0, IFF_UP, reinterpret_cast<sockaddr*>(&wlanFirst));
  describe(4, wlan0, IFF_UP, reinterpret_cast<sockaddr*>(&wlanSecond));
  describe(5, tun0, IFF_UP, nullptr);

  const auto adapters = AdaptersOf(entries, box.folderText() + "net/");
  ASSERT_EQ(adapters.size(), 3u);
  const AdapterRecord expected[] = {
      {"eth0", "0A-1B-2C-3D-4E-5F", "0.0.0.0"},
      {"wlan0", "AA-BB-CC-DD-EE-FF", "192.168.1.7"},
      {"tun0", "", "0.0.0.0"},
  };
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    EXPECT_EQ(adapters[i].name, expected[i].name);
    EXPECT_EQ(adapters[i].macText, expected[i].macText);
    EXPECT_EQ(adapters[i].ipv4Text, expected[i].ipv4Text);
  }
  // eth0 comes first but has no usable address, so wlan0 is chosen.
  EXPECT_EQ(AdapterTextOf(adapters), "wlan0@AA-BB-CC-DD-EE-FF@192.168.1.7");
}

// Runs against the real machine's interfaces, whatever they are.
TEST(Adapter, ThisMachineListsNoLoopback) {
  for (const auto& adapter : ListAdapters()) EXPECT_NE(adapter.name, "lo");
}

// Bytes are printed in order as uppercase hex in 8-4-4-4-12 groups. New GUIDs must carry a 4 as
// the version digit and 8 to B as the variant digit, and all 2000 must differ.
TEST(Guid, FormatAndUniqueness) {
  EXPECT_EQ(GuidTextOf({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55,
                        0x66, 0x77}),
            "01234567-89AB-CDEF-0011-223344556677");
  const auto form =
      ::testing::MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    std::string guid = NewGuidText();
    ASSERT_THAT(guid, form);
    seen.insert(guid);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

}  // namespace
}  // namespace kelda
