/*
 * Keeps the user's quota maxima and download counters in one array of atomic slots, filled from
 * the service's configuration and count answers, and shares what is left of each quota among
 * concurrent holders. A content-kind bit maps to a counter index, and the kind's maximum sits
 * kKindCount places below it, so what remains is maximum minus counter. Holders claim through
 * Reserve or ReservePackage, which subtract what the other holders hold. AddDownloaded and
 * AddPackageDownloaded raise the counter and shrink or drop the caller's hold, while Settle,
 * Release and ReleaseAll drop holds. m_holdMutex guards the holds and m_dateMutex the date.
 */
#include "account/quota_record.h"

#include <Poco/JSON/Object.h>

#include <algorithm>
#include <sstream>

#include "service/answer_frame.h"
#include "storage/content_types.h"

namespace kelda {
namespace {

// The user-configuration names that set an integer, and where.
struct NamedIndex {
  const char* name;
  int index;
};
// Fifteen names. A configuration item whose name is not here, other than CurrentDate, is ignored.
constexpr NamedIndex kConfigIndexes[] = {
    {"MaxCntOnBIB", kMaxCntOnBIB},
    {"MaxCntOnPDF", kMaxCntOnPDF},
    {"MaxCntOnXML", kMaxCntOnXML},
    {"MaxCntOnPRS", kMaxCntOnPRS},
    {"MaxCntOnCIT", kMaxCntOnCIT},
    {"MaxCntOnFAM", kMaxCntOnFAM},
    {"MaxCntOnTransfer", kMaxCntOnTransfer},
    {"MaxCntOnExploit", kMaxCntOnExploit},
    {"MaxCntOnPreserve", kMaxCntOnPreserve},
    {"MaxCntOnFee", kMaxCntOnFee},
    {"MaxCntOnZipFile", kMaxCntOnZipFile},
    {"MaxThreadPerClient", kMaxThreadPerClient},
    {"MaxOrderPerClient", kMaxOrderPerClient},
    {"MaxSrchPerDay", kMaxSrchPerDay},
    {"MaxNumPerPackage", kMaxNumPerPackage},
};

// The counters in kind order; the maxima are eleven places before them.
constexpr const char* kCounterNames[] = {"CntOnBIB",      "CntOnPDF", "CntOnXML",      "CntOnPRS",
                                         "CntOnCIT",      "CntOnFAM", "CntOnTransfer", "CntOnExploit",
                                         "CntOnPreserve", "CntOnFee", "CntOnZipFile"};
constexpr int kKindCount = 11;
// value(counter - kKindCount) reads a maximum only because of this offset, so reordering the
// indexes fails to compile instead of mixing them up.
static_assert(kCntOnBIB - kMaxCntOnBIB == kKindCount);

// The user-information page's names of the maxima, in kind order.
constexpr const char* kInformationNames[] = {
    "maxCntOnBIB",      "maxCntOnPDF",     "maxCntOnXML",      "maxCntOnPRS", "maxCntOnCIT",    "maxCntOnFAM",
    "maxCntOnTransfer", "maxCntOnExploit", "maxCntOnPreserve", "maxCntOnFee", "maxCntOnZipFile"};

// The counter of a content-kind bit, or -1. Bits 64 and 256 share the Preserve pair and no bit reaches the
// Transfer pair, as the service's kind list and the task model's bits do not line up one to one.
int CounterIndexOfKind(int kindBit) {
  // Bits that ContentTypeOfBit knows map through their quotaKind offset from kCntOnBIB. Only the
  // unknown ones reach the switch.
  if (const auto* content = ContentTypeOfBit(kindBit)) return kCntOnBIB + content->quotaKind;
  switch (kindBit) {
    case 64:
      return kCntOnPreserve;
    case 128:
      return kCntOnExploit;
    case 256:
      return kCntOnPreserve;
    case 512:
      return kCntOnFee;
  }
  return -1;
}

// The leading decimal number of a stream extraction: 0 when there is none, saturated at the int range.
int StreamInt(const std::string& text) {
  int value = 0;
  // For example, "12abc" gives 12 and "abc" leaves 0.
  std::istringstream in(text);
  in >> value;
  return value;
}

}  // namespace

QuotaRecord::QuotaRecord() {
  // Each slot is zeroed explicitly, because a default-constructed std::atomic before C++20 holds
  // no defined value.
  for (auto& value : m_values) value.store(0);
}

int QuotaRecord::value(int index) const {
  // An index out of range reads 0 and setValue ignores it, so neither throws.
  if (index < 0 || index >= kQuotaCount) return 0;
  return m_values[static_cast<size_t>(index)].load();
}

void QuotaRecord::setValue(int index, int value) {
  if (index < 0 || index >= kQuotaCount) return;
  m_values[static_cast<size_t>(index)].store(value);
}

std::string QuotaRecord::CurrentDate() const {
  std::lock_guard lock(m_dateMutex);
  return m_currentDate;
}

// CurrentDate is kept as text under its own mutex. A name repeated in the list takes its last
// value.
void QuotaRecord::ApplyUserConfig(const std::vector<_userconfig_tag>& configs) {
  for (const auto& item : configs) {
    if (item.ItemName == "CurrentDate") {
      std::lock_guard lock(m_dateMutex);
      m_currentDate = item.Value;
      continue;
    }
    for (const auto& [name, index] : kConfigIndexes) {
      if (item.ItemName == name) {
        setValue(index, AtoiText(item.Value));
        break;
      }
    }
  }
}

// Keys that are not counter names are skipped. The result is true in every case.
bool QuotaRecord::ApplyDownCounts(const std::vector<_downkey_tag>& counts) {
  for (const auto& item : counts) {
    const int number = StreamInt(item.Value);
    for (int kind = 0; kind < kKindCount; ++kind) {
      if (item.Key == kCounterNames[kind]) {
        setValue(kCntOnBIB + kind, number);
        break;
      }
    }
  }
  return true;
}

int QuotaRecord::RemainingQuota(int kindBit) const {
  const int counter = CounterIndexOfKind(kindBit);
  if (counter < 0) return 0;
  // For example, maximum 1000 and counter 250 give 750. The result goes negative when the counter
  // passes its maximum.
  return value(counter - kKindCount) - value(counter);
}

void QuotaRecord::AddDownloaded(int kindBit, int count, const void* holder) {
  // Only bits 1 to 32 are counted, so 64, 128, 256 and 512, though the switch maps them, never add
  // here.
  if (kindBit < 1 || kindBit > 32) return;
  const int counter = CounterIndexOfKind(kindBit);
  if (counter < 0) return;
  // The counter is raised under the hold mutex, so a concurrent ReserveCounter never sees the new
  // count together with the old hold.
  std::lock_guard lock(m_holdMutex);
  m_values[static_cast<size_t>(counter)].fetch_add(count);
  if (!holder) return;
  const auto mine = m_holds.find(holder);
  if (mine == m_holds.end()) return;
  const auto hold = mine->second.find(counter);
  // The hold shrinks by the count and stops at 0. For example, held 5 and count 3 give 2, and
  // count 7 gives 0.
  if (hold != mine->second.end()) hold->second.held = std::max(0, hold->second.held - count);
}

QuotaRecord::Grant QuotaRecord::ReserveCounter(const void* holder, int counter, int uncounted, int wanted) {
  std::lock_guard lock(m_holdMutex);
  Grant grant;
  int others = 0;
  for (const auto& [other, holds] : m_holds) {
    if (other == holder) continue;
    const auto hold = holds.find(counter);
    if (hold == holds.end()) continue;
    others += hold->second.held;
    grant.othersFetching = grant.othersFetching || hold->second.fetching;
  }
  // Other holders' holds include their uncounted parts. For example, maximum 100, counter 60,
  // others 15 and uncounted 5 leave 20, so wanting 30 grants 20 and sets this holder's hold to 25.
  const int left = value(counter - kKindCount) - value(counter) - others - std::max(0, uncounted);
  grant.granted = std::max(0, std::min(wanted, left));
  // This replaces the holder's earlier hold on the counter instead of adding to it.
  Hold& mine = m_holds[holder][counter];
  mine.held = std::max(0, uncounted) + grant.granted;
  mine.fetching = grant.granted > 0;
  return grant;
}

void QuotaRecord::SettleCounter(const void* holder, int counter, int uncounted) {
  std::lock_guard lock(m_holdMutex);
  // A positive remainder stays held but not fetching. Otherwise the entry goes, and so does the
  // holder when it has none left.
  if (uncounted > 0) {
    m_holds[holder][counter] = Hold{uncounted, false};
    return;
  }
  const auto mine = m_holds.find(holder);
  if (mine == m_holds.end()) return;
  mine->second.erase(counter);
  if (mine->second.empty()) m_holds.erase(mine);
}

QuotaRecord::Grant QuotaRecord::Reserve(const void* holder, int kindBit, int uncounted, int wanted) {
  const int counter = CounterIndexOfKind(kindBit);
  // An unknown kind returns Grant{} and leaves every hold untouched.
  if (counter < 0) return {};
  return ReserveCounter(holder, counter, uncounted, wanted);
}

void QuotaRecord::Settle(const void* holder, int kindBit, int uncounted) {
  const int counter = CounterIndexOfKind(kindBit);
  if (counter >= 0) SettleCounter(holder, counter, uncounted);
}

void QuotaRecord::Release(const void* holder) {
  std::lock_guard lock(m_holdMutex);
  m_holds.erase(holder);
}

void QuotaRecord::HoldAtLeast(const void* holder, int kindBit, int uncounted) {
  const int counter = CounterIndexOfKind(kindBit);
  if (counter < 0 || uncounted <= 0) return;
  std::lock_guard lock(m_holdMutex);
  Hold& hold = m_holds[holder][counter];
  // The hold is raised, never lowered, and a non-positive amount is ignored.
  hold.held = std::max(hold.held, uncounted);
}

void QuotaRecord::ReleaseAll() {
  std::lock_guard lock(m_holdMutex);
  // Drops every holder's holds and leaves the counters unchanged.
  m_holds.clear();
}

QuotaRecord::Grant QuotaRecord::ReservePackage(const void* holder) {
  // One package at a time with nothing uncounted, so the grant is 0 or 1.
  return ReserveCounter(holder, kCntOnZipFile, 0, 1);
}

void QuotaRecord::AddPackageDownloaded(const void* holder) {
  std::lock_guard lock(m_holdMutex);
  m_values[kCntOnZipFile].fetch_add(1);
  const auto mine = m_holds.find(holder);
  // The package hold is erased whole rather than decremented.
  if (mine != m_holds.end()) mine->second.erase(kCntOnZipFile);
}

std::string QuotaRecord::RealTimeDownCntJson() const {
  Poco::JSON::Object answer(Poco::JSON_PRESERVE_KEY_ORDER);
  // Counters first, then maxima, each in kind order, with an indent of 3.
  for (int kind = 0; kind < kKindCount; ++kind) answer.set(kCounterNames[kind], value(kCntOnBIB + kind));
  for (int kind = 0; kind < kKindCount; ++kind) answer.set(kMaximaNames[kind], value(kMaxCntOnBIB + kind));
  std::ostringstream out;
  answer.stringify(out, 3);
  return out.str();
}

bool QuotaRecord::RefreshUserConfig(HttpTransport& transport, const _baseparam_tag& downSvcParam) {
  const std::string url = downSvcParam.strUrl + "/plugin/user-info/information/" + downSvcParam.strUserId;
  std::string body;
  std::string err;
  // A failed request returns false and changes nothing.
  if (transport.Pub_Get(url, body, err) != 0) return false;
  return ApplyUserInformation(body);
}

bool QuotaRecord::ApplyUserInformation(const std::string& body) {
  JsonValue root;
  // A body that is not an object, or a config member that is not an object, returns false with no
  // change.
  if (!ParseAnswerObject(body, root)) return false;
  const JsonValue config = Member(root, "config");
  if (config.type() != typeid(Poco::JSON::Object::Ptr)) return false;
  for (int kind = 0; kind < kKindCount; ++kind) {
    int32_t maximum = value(kMaxCntOnBIB + kind);
    const int32_t before = maximum;
    // A member that is missing or not an integer leaves the maximum as it was, and only a changed
    // value is written back.
    IntMemberIfInteger(config, kInformationNames[kind], maximum);
    if (maximum != before) setValue(kMaxCntOnBIB + kind, maximum);
  }
  return true;
}

}  // namespace kelda
