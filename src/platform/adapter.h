#pragma once

#include <string>
#include <vector>

struct ifaddrs;

namespace kelda {

// One network interface as the adapter identification sees it.
struct AdapterRecord {
  std::string name;
  std::string macText;   // upper-case hex pairs joined by "-", e.g. "0A-1B-2C-3D-4E-5F"; empty when none
  std::string ipv4Text;  // first IPv4 address, dotted; "0.0.0.0" when the interface has none
};

// The interfaces in the system's order, loopback interfaces left out. Hardware addresses come from
// sysClassNet + name + "/address".
std::vector<AdapterRecord> ListAdapters(const std::string& sysClassNet = "/sys/class/net/");
// The same over a given interface list (getifaddrs' form), so that a machine can be described by a test.
std::vector<AdapterRecord> AdaptersOf(const ifaddrs* list, const std::string& sysClassNet);

// "aa:bb:cc:dd:ee:ff" (the sysfs form) → "AA-BB-CC-DD-EE-FF"; empty for an empty or malformed text.
std::string MacTextOf(const std::string& sysfsAddress);

// name@MAC@IPv4 of the first record whose IPv4 text does not begin with "0"; empty when none qualifies.
std::string AdapterTextOf(const std::vector<AdapterRecord>& adapters);

// AdapterTextOf(ListAdapters()).
std::string GetAdapterText();

}  // namespace kelda
