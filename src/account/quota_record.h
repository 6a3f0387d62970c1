#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "service/download_service_types.h"
#include "service/http_client.h"
#include "service/session_types.h"

namespace kelda {

// Positions of the quota integers: four client limits, eleven maxima per content kind, eleven counters in the
// same kind order.
enum QuotaIndex : int {
  kMaxThreadPerClient = 0,
  kMaxOrderPerClient = 1,
  kMaxSrchPerDay = 2,
  kMaxNumPerPackage = 3,
  kMaxCntOnBIB = 4,
  kMaxCntOnPDF,
  kMaxCntOnXML,
  kMaxCntOnPRS,
  kMaxCntOnCIT,
  kMaxCntOnFAM,
  kMaxCntOnTransfer,
  kMaxCntOnExploit,
  kMaxCntOnPreserve,
  kMaxCntOnFee,
  kMaxCntOnZipFile = 14,
  kCntOnBIB = 15,
  kCntOnPDF,
  kCntOnXML,
  kCntOnPRS,
  kCntOnCIT,
  kCntOnFAM,
  kCntOnTransfer,
  kCntOnExploit,
  kCntOnPreserve,
  kCntOnFee,
  kCntOnZipFile = 25,
  kQuotaCount = 26
};

// The page's names of the maxima and of the counters, in the order the sign-in answer lists them when the
// service sent none.
inline constexpr std::array<const char*, 16> kMaximaNames = {
    "MaxCntOnBIB",       "MaxCntOnPDF",   "MaxCntOnXML",      "MaxCntOnPRS",
    "MaxCntOnCIT",       "MaxCntOnFAM",   "MaxCntOnTransfer", "MaxCntOnExploit",
    "MaxCntOnPreserve",  "MaxCntOnFee",   "MaxCntOnZipFile",  "MaxThreadPerClient",
    "MaxOrderPerClient", "MaxSrchPerDay", "MaxNumPerPackage", "CurrentDate"};
inline constexpr std::array<const char*, 12> kCountNames = {
    "CntOnBIB",      "CntOnPDF",     "CntOnXML",      "CntOnPRS", "CntOnCIT",     "CntOnFAM",
    "CntOnTransfer", "CntOnExploit", "CntOnPreserve", "CntOnFee", "CntOnZipFile", "CntOnSubscription"};

// The signed-in user's download quotas and what has been used of them. Filled by the sign-in on the command
// thread, refreshed by a command, read by the engine's threads, which also raise the counters. Every integer
// is an atomic of its own: the refresh writes maxima only and the engine raises counters only, so no update
// can be lost between them.
class QuotaRecord {
 public:
  QuotaRecord();
  QuotaRecord(const QuotaRecord&) = delete;
  QuotaRecord& operator=(const QuotaRecord&) = delete;

  // One of the 26 integers by QuotaIndex; 0 for an index out of range.
  int value(int index) const;
  void setValue(int index, int value);
  // The service's current date as it sent it.
  std::string CurrentDate() const;

  // The sign-in's user-configuration items: known names (exact case) set their integer with the atoi rule,
  // "CurrentDate" sets the date; other names are ignored.
  void ApplyUserConfig(const std::vector<_userconfig_tag>& configs);
  // The sign-in's current counts: "CntOnBIB" ... "CntOnZipFile" set their counter from the value's leading
  // number (0 when it has none); other keys are ignored. Always true.
  bool ApplyDownCounts(const std::vector<_downkey_tag>& counts);

  // Maximum minus counter for a content-kind bit of the task model: 1 BIB, 2 PDF, 4 XML, 8 PRS, 16 CIT,
  // 32 FAM, 128 Exploit, 512 Fee; 64 and 256 both the Preserve pair; any other bit 0.
  int RemainingQuota(int kindBit) const;
  // Counts numbers the service has accepted as downloaded; only the kind bits 1 to 32 have a local counter
  // to raise, other bits change nothing.
  void AddDownloaded(int kindBit, int count);

  int MaxOrderPerClient() const { return value(kMaxOrderPerClient); }
  int MaxCntOnZipFile() const { return value(kMaxCntOnZipFile); }
  int CntOnZipFile() const { return value(kCntOnZipFile); }
  // What the weekly-package executor may still fetch: MaxCntOnZipFile - CntOnZipFile.
  int RemainingZipFiles() const { return MaxCntOnZipFile() - CntOnZipFile(); }

  // The getRealTimeDownCnt answer: the eleven counters, then the eleven maxima, as integers, indented by 3.
  std::string RealTimeDownCntJson() const;

  // Re-reads the eleven maxima from the service's user-information page of the user in `downSvcParam`. False,
  // with nothing changed, when the request fails or the answer has no "config" object.
  bool RefreshUserConfig(HttpTransport& transport, const _baseparam_tag& downSvcParam);
  // The answer handling of RefreshUserConfig: members that hold integers set their maximum, others leave it.
  bool ApplyUserInformation(const std::string& body);

 private:
  std::array<std::atomic<int>, kQuotaCount> m_values;
  mutable std::mutex m_dateMutex;
  std::string m_currentDate;
};

}  // namespace kelda
