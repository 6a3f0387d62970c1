#pragma once

#include <array>
#include <atomic>
#include <map>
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
  // to raise, other bits change nothing. What `holder` holds of the kind (below) goes down by as much, in the
  // same step, so that no other run ever sees those documents both counted and held.
  void AddDownloaded(int kindBit, int count, const void* holder = nullptr);

  // ---- Shares of the allowances, for runs going on at once ----
  // A run takes documents of a content kind before it fetches them and holds them until the service has
  // counted them, so that runs side by side never fetch more between them than the allowance: each is
  // granted only what the maximum leaves after the counter and after what every other holder holds.
  // A holder is any address unique among the runs (the task record).
  struct Grant {
    int granted = 0;
    // Another holder has documents of the kind out for fetching; some may come back unused.
    bool othersFetching = false;
  };
  // Grants up to `wanted` documents of the kind to `holder`, which has `uncounted` documents of it delivered
  // and not yet counted by the service (its queued usage reports). The holder then holds both.
  Grant Reserve(const void* holder, int kindBit, int uncounted, int wanted);
  // The holder's fetching of the kind is over: it holds only its `uncounted` documents now (also for a
  // holder that held nothing: a task whose reports wait while no run of it goes on).
  void Settle(const void* holder, int kindBit, int uncounted);
  // The holder holds at least `uncounted` documents of the kind; what it holds beyond them (a run's documents
  // out for fetching) stays held.
  void HoldAtLeast(const void* holder, int kindBit, int uncounted);
  // The holder holds nothing any more.
  void Release(const void* holder);
  // No holder holds anything (another user's tasks are loaded).
  void ReleaseAll();
  // One weekly-update package for `holder`, when the package allowance, less the packages other holders
  // are downloading, leaves one. `othersFetching` says whether another holder is downloading one.
  Grant ReservePackage(const void* holder);
  // A package the service has counted: CntOnZipFile goes up by one and the holder's package is no longer
  // held.
  void AddPackageDownloaded(const void* holder);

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
  Grant ReserveCounter(const void* holder, int counter, int uncounted, int wanted);
  void SettleCounter(const void* holder, int counter, int uncounted);

  std::array<std::atomic<int>, kQuotaCount> m_values;
  // Guards the holds, and every raise of a counter, so that a count and the hold it replaces change together.
  struct Hold {
    int held = 0;
    bool fetching = false;
  };
  mutable std::mutex m_holdMutex;
  std::map<const void*, std::map<int, Hold>> m_holds;
  mutable std::mutex m_dateMutex;
  std::string m_currentDate;
};

}  // namespace kelda
