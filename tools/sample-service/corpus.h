#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sample {

struct LegalEvent {
  std::string prsId, appId, codeExpl, prsCode, prsDate, prsNumber;
};

struct FeeEntry {
  std::string fee, feeType, receiptNo, payer, payDate;
};

// One synthetic patent document. Built on demand from (seed, index); nothing of the corpus is stored.
struct Document {
  uint64_t index = 0;
  std::string pid, sysid, appNumber, pubNumber, appDate, pubDate, dbName;
  std::string title, mainIpc, abstractText, agencyName, addrProvince, addrCity, address, patType, lprs;
  std::string statusCode, familyNo;
  std::vector<std::string> ipc, applicants, inventors, agents, priority, citations, family;
  std::vector<LegalEvent> legal;
  std::vector<FeeEntry> fees;
  int pages = 0;
  // The gazette of the publication day and database, relative to the gazette image server, and the page of
  // it that shows this document.
  std::string gazettePath;
  int gazettePage = 0;
  bool hasPdf = true;
  bool hasXml = true;
};

// Searchable attributes repeat with this period, so that counting a search is arithmetic over at most this
// many residue classes instead of a scan of the corpus.
constexpr uint64_t kClassPeriod = 997;

struct ClassInfo {
  std::string dbName, title, mainIpc;
  std::vector<std::string> ipc, applicants;
};

extern const char* const kDatabases[];
extern const size_t kDatabaseCount;

class Corpus {
 public:
  Corpus(uint64_t docs, uint64_t seed, int64_t todayDays);

  uint64_t size() const { return m_docs; }
  uint64_t seed() const { return m_seed; }
  int64_t firstDay() const { return m_firstDay; }
  int64_t lastDay() const { return m_firstDay + m_days - 1; }

  Document document(uint64_t index) const;
  const ClassInfo& classOf(uint64_t index) const { return m_classes[index % kClassPeriod]; }
  const std::vector<ClassInfo>& classes() const { return m_classes; }

  // Publication days never decrease with the index, so a date bound is one index bound.
  int64_t pubDay(uint64_t index) const;
  uint64_t firstIndexOnOrAfter(int64_t day) const;

  std::optional<uint64_t> findByPubNumber(const std::string& number) const;
  std::optional<uint64_t> findByAppNumber(const std::string& number) const;
  std::optional<uint64_t> findByPid(const std::string& pid) const;

  std::string pdf(const Document& doc) const;
  // The page image named by a path under the gazette image server, "<gazettePath>/<page as %06d>.jpg" for
  // designs and ".tif" for the other kinds; false when no document is shown on such a page.
  bool gazetteImage(const std::string& path, std::string& content, std::string& contentType) const;
  std::string claimsXml(const Document& doc) const;
  std::string descriptionXml(const Document& doc) const;
  std::string drawingsXml(const Document& doc) const;

 private:
  uint64_t m_docs;
  uint64_t m_seed;
  int64_t m_firstDay;
  int64_t m_days;
  std::vector<ClassInfo> m_classes;
};

std::string dateText(int64_t days, char sep);  // "2024.06.12" with sep '.'; "20240612" with sep 0

}  // namespace sample
