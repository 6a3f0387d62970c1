/*
 * Builds a one-line identification of the machine's first usable network interface from getifaddrs
 * and sysfs. AdaptersOf folds getifaddrs' per-address entries into one record per interface name
 * and reads each interface's hardware address once. AdapterTextOf then picks the first record that
 * has a real IPv4 address.
 */
#include "platform/adapter.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cctype>
#include <fstream>
#include <memory>

namespace kelda {

namespace {

struct IfaddrsDeleter {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

// getifaddrs lists an interface once per address, so records are looked up by name to merge them.
AdapterRecord* findRecord(std::vector<AdapterRecord>& records, const std::string& name) {
  for (auto& record : records)
    if (record.name == name) return &record;
  return nullptr;
}

}  // namespace

std::string MacTextOf(const std::string& sysfsAddress) {
  std::string result;
  size_t position = 0;
  // sysfs ends the address with a newline, which the loop below strips so it does not fail the hex
  // check.
  std::string text = sysfsAddress;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  if (text.empty()) return {};
  while (position < text.size()) {
    // Each part must be exactly two hex digits, so "a:bb" and "aab:cc" both give empty.
    if (position + 2 > text.size() || !std::isxdigit(static_cast<unsigned char>(text[position])) ||
        !std::isxdigit(static_cast<unsigned char>(text[position + 1])))
      return {};
    if (!result.empty()) result.push_back('-');
    result.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(text[position]))));
    result.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(text[position + 1]))));
    position += 2;
    if (position < text.size()) {
      if (text[position] != ':') return {};
      ++position;
      // A trailing colon, as in "aa:", is malformed too.
      if (position == text.size()) return {};
    }
  }
  return result;
}

std::vector<AdapterRecord> ListAdapters(const std::string& sysClassNet) {
  ifaddrs* raw = nullptr;
  // A failed getifaddrs yields no adapters rather than an error.
  if (getifaddrs(&raw) != 0) return {};
  std::unique_ptr<ifaddrs, IfaddrsDeleter> list(raw);
  return AdaptersOf(list.get(), sysClassNet);
}

std::vector<AdapterRecord> AdaptersOf(const ifaddrs* list, const std::string& sysClassNet) {
  std::vector<AdapterRecord> records;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_name || (entry->ifa_flags & IFF_LOOPBACK)) continue;
    AdapterRecord* record = findRecord(records, entry->ifa_name);
    if (!record) {
      AdapterRecord fresh;
      fresh.name = entry->ifa_name;
      fresh.ipv4Text = "0.0.0.0";
      std::ifstream address(sysClassNet + fresh.name + "/address");
      std::string line;
      if (address && std::getline(address, line)) fresh.macText = MacTextOf(line);
      records.push_back(fresh);
      record = &records.back();
    }
    // Only the first IPv4 address is kept; the placeholder marks that none has been seen yet.
    if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET && record->ipv4Text == "0.0.0.0") {
      char text[INET_ADDRSTRLEN] = {};
      auto* ipv4 = reinterpret_cast<sockaddr_in*>(entry->ifa_addr);
      if (inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text)) record->ipv4Text = text;
    }
  }
  return records;
}

std::string AdapterTextOf(const std::vector<AdapterRecord>& adapters) {
  for (const auto& adapter : adapters)
    if (!adapter.ipv4Text.empty() && adapter.ipv4Text[0] != '0')
      return adapter.name + "@" + adapter.macText + "@" + adapter.ipv4Text;
  return {};
}

std::string GetAdapterText() {
  return AdapterTextOf(ListAdapters());
}

}  // namespace kelda
