/*
 * Generates a deterministic synthetic patent corpus of m_docs documents from a seed without
 * storing them: each field of a document is derived on demand from hashes of the seed and its
 * index. The constructor precomputes kClassPeriod class records (database, title, classification
 * codes, applicants), which documents share through classOf. Publication days spread the indices
 * evenly from m_firstDay through todayDays, so index order is publication order. The find
 * functions turn a number back into an index and confirm it by regenerating the document.
 */
#include "corpus.h"

#include "text.h"

namespace sample {

const char* const kDatabases[] = {"FMZL", "SYXX", "FMSQ", "WGZL", "TWZL"};
const size_t kDatabaseCount = sizeof kDatabases / sizeof kDatabases[0];

namespace {

const char* const kTopics[] = {"锂离子电池", "电动汽车", "图像识别", "无线通信", "传感器",   "中药组合物",
                               "半导体器件", "机器人",   "数据加密", "光伏组件", "显示面板", "污水处理",
                               "电机控制",   "基因检测", "路由协议", "储能系统"};
const char* const kObjects[] = {"方法", "装置", "系统", "设备", "组件"};
const char* const kApplicants[] = {"华为技术有限公司",
                                   "清华大学",
                                   "比亚迪股份有限公司",
                                   "中兴通讯股份有限公司",
                                   "浙江大学",
                                   "京东方科技集团股份有限公司",
                                   "宁德时代新能源科技股份有限公司",
                                   "腾讯科技（深圳）有限公司",
                                   "上海交通大学",
                                   "格力电器股份有限公司"};
const char* const kIpcs[] = {"H01M 10/0525", "B60L 53/00",   "G06V 10/82", "H04W 72/04",
                             "G01D 5/353",   "A61K 36/9068", "H01L 29/78", "B25J 9/16",
                             "H04L 9/08",    "H02S 40/34",   "G09G 3/32",  "C02F 9/00",
                             "H02P 21/00",   "C12Q 1/68",    "H04L 45/02", "H02J 7/00"};
const char* const kSurnames[] = {"王", "李", "张", "刘", "陈", "杨", "赵", "黄", "周", "吴"};
const char* const kGiven[] = {"伟", "芳", "娜", "敏", "静", "磊", "洋", "勇", "军", "杰", "涛", "明"};
const char* const kProvinces[] = {"广东", "北京", "浙江", "上海", "江苏", "四川"};
const char* const kCities[] = {"深圳", "北京", "杭州", "上海", "南京", "成都"};
const char* const kLegal[][2] = {{"公开", "发明专利申请公布"},
                                 {"实质审查的生效", "实质审查的生效"},
                                 {"授权", "授权"},
                                 {"专利权的终止", "未缴年费专利权终止"},
                                 {"专利申请权、专利权的转移", "专利权的转移"}};

// The hash is reduced modulo the array length, so the same hash bits always choose the same entry.
template <size_t N>
const char* pick(const char* const (&list)[N], uint64_t h) {
  return list[h % N];
}

// TWZL and any unknown name fall back to kind "A".
const char* kindOf(const std::string& db) {
  if (db == "FMZL") return "A";
  if (db == "SYXX") return "U";
  if (db == "FMSQ") return "B";
  if (db == "WGZL") return "S";
  return "A";
}

const char* typeDigitOf(const std::string& db) {
  if (db == "SYXX") return "2";
  if (db == "WGZL") return "3";
  return "1";
}

}  // namespace

// A sep of 0 gives the compact form YYYYMMDD used in gazette paths; otherwise the parts are joined
// by sep, as in YYYY.MM.DD.
std::string dateText(int64_t days, char sep) {
  int y, m, d;
  civilFromDays(days, y, m, d);
  if (sep == 0) return format("%04d%02d%02d", y, m, d);
  return format("%04d%c%02d%c%02d", y, sep, m, sep, d);
}

Corpus::Corpus(uint64_t docs, uint64_t seed, int64_t todayDays)
    : m_docs(docs), m_seed(seed), m_firstDay(daysFromCivil(1985, 1, 1)) {
  // m_days counts the days from m_firstDay through todayDays inclusive; firstIndexOnOrAfter
  // divides by it, so it must be positive.
  m_days = todayDays - m_firstDay + 1;
  m_classes.resize(kClassPeriod);
  for (uint64_t c = 0; c < kClassPeriod; ++c) {
    ClassInfo& info = m_classes[c];
    uint64_t h = mix(seed, c, 1);
    uint64_t r = h % 100;
    // Hash percentiles pick the database: 0-39 FMZL, 40-69 SYXX, 70-84 FMSQ, 85-94 WGZL, 95-99
    // TWZL, that is 40, 30, 15, 10 and 5 percent.
    info.dbName = r < 40 ? "FMZL" : r < 70 ? "SYXX" : r < 85 ? "FMSQ" : r < 95 ? "WGZL" : "TWZL";
    // Separate bit ranges of one hash choose topic, second topic, object and applicants, so they
    // vary independently; the topic index also selects the main code, which relies on kTopics and
    // kIpcs both holding 16 entries in step.
    size_t topic = (h >> 8) % (sizeof kTopics / sizeof kTopics[0]);
    size_t other = (h >> 16) % (sizeof kTopics / sizeof kTopics[0]);
    info.title = std::string("一种基于") + kTopics[other] + "的" + kTopics[topic] + pick(kObjects, h >> 24);
    info.mainIpc = kIpcs[topic];
    info.ipc = {info.mainIpc};
    // When both picks land on the same topic the class has a single code.
    if (other != topic) info.ipc.push_back(kIpcs[other]);
    info.applicants = {pick(kApplicants, h >> 32)};
    if ((h >> 40) % 4 == 0) info.applicants.push_back(pick(kApplicants, h >> 44));
  }
}

int64_t Corpus::pubDay(uint64_t index) const {
  // pubDay(i) is m_firstDay plus floor(i * m_days / m_docs), multiplied in 128 bits to avoid
  // overflow; 10 documents over 5 days put indices 0-1 on the first day, 2-3 on the second, and so
  // on.
  return m_firstDay + static_cast<int64_t>((static_cast<unsigned __int128>(index) * m_days) / m_docs);
}

// Inverse of pubDay: the smallest i reaching day offset k is ceil(k * m_docs / m_days); in the
// example above offset 1 gives ceil(10 / 5) = 2, and offsets at or past m_days give m_docs.
uint64_t Corpus::firstIndexOnOrAfter(int64_t day) const {
  int64_t k = day - m_firstDay;
  if (k <= 0) return 0;
  if (k >= m_days) return m_docs;
  unsigned __int128 num = static_cast<unsigned __int128>(k) * m_docs;
  return static_cast<uint64_t>((num + m_days - 1) / m_days);
}

Document Corpus::document(uint64_t i) const {
  const ClassInfo& info = classOf(i);
  // Salt 2 keeps the per-document hash apart from the class hash (1), sysid (3), PDF (5) and XML
  // (6).
  uint64_t h = mix(m_seed, i, 2);
  Document doc;
  doc.index = i;
  doc.dbName = info.dbName;
  doc.title = info.title;
  doc.mainIpc = info.mainIpc;
  doc.ipc = info.ipc;
  doc.applicants = info.applicants;

  int64_t pub = pubDay(i);
  // The application day lies 180 to 1079 days before publication.
  int64_t app = pub - 180 - static_cast<int64_t>(h % 900);
  int appYear, m, d;
  civilFromDays(app, appYear, m, d);
  doc.pubDate = dateText(pub, '.');
  doc.appDate = dateText(app, '.');
  std::string prefix = doc.dbName == "TWZL" ? "TW" : "CN";
  // The serial part is 100000000 plus the index, nine digits while the index stays below
  // 900000000, which findByPubNumber relies on.
  doc.pubNumber = prefix + std::to_string(100000000 + i) + kindOf(doc.dbName);
  // For index 42 in SYXX the serial is the four-digit year, then 2, then 0000042; the check digit
  // is the sum of all twelve digits mod 10.
  std::string serial =
      format("%04d%s%07llu", appYear, typeDigitOf(doc.dbName), static_cast<unsigned long long>(i));
  int digitSum = 0;
  for (char ch : serial) digitSum += ch - '0';
  doc.appNumber = prefix + serial + "." + std::to_string(digitSum % 10);
  doc.pid = format("PID%09llu", static_cast<unsigned long long>(i));
  doc.sysid = format("%016llx", static_cast<unsigned long long>(mix(m_seed, i, 3)));
  doc.pages = 5 + static_cast<int>((h >> 10) % 40);
  doc.patType = typeDigitOf(doc.dbName);
  doc.gazettePath = dateText(pub, 0) + "/" + doc.dbName;
  // gazettePage numbers documents within their publication day from 1, since
  // firstIndexOnOrAfter(pub) is that day's first index.
  doc.gazettePage = static_cast<int>(i - firstIndexOnOrAfter(pub)) + 1;

  const char* topic = doc.title.c_str();
  doc.abstractText = "本发明公开了" + std::string(topic) +
                     "，包括壳体、控制单元和检测模块。所述控制单元根据检测模块采集的信号调整工作参数，" +
                     "提高了效率并降低了成本。";
  int inventors = 1 + static_cast<int>((h >> 20) % 3);
  for (int k = 0; k < inventors; ++k) {
    // Each inventor gets its own hash, so names do not repeat a single pick.
    uint64_t hk = mix(h, k);
    doc.inventors.push_back(std::string(pick(kSurnames, hk)) + pick(kGiven, hk >> 8) +
                            pick(kGiven, hk >> 16));
  }
  doc.agencyName = "北京集佳知识产权代理有限公司";
  doc.agents = {std::string(pick(kSurnames, h >> 28)) + pick(kGiven, h >> 32)};
  size_t place = (h >> 36) % 6;
  doc.addrProvince = kProvinces[place];
  doc.addrCity = kCities[place];
  doc.address =
      doc.addrProvince + "省" + doc.addrCity + "市科技园路" + std::to_string(1 + (h >> 40) % 200) + "号";
  // One document in three gets a priority claim on the filing month and day of the year before
  // filing.
  if ((h >> 44) % 3 == 0)
    doc.priority = {format("CN%04d1%07llu.%d %04d.%02d.%02d", appYear - 1,
                           static_cast<unsigned long long>(h % 10000000), int(h % 10), appYear - 1, m, d)};

  // Up to three legal events: the first falls on the publication day and each later one 90 to 489
  // days after the previous; the starting kLegal entry rotates with h >> 52.
  int events = static_cast<int>((h >> 48) % 4);
  int64_t eventDay = pub;
  for (int k = 0; k < events; ++k) {
    const char* const* legal = kLegal[(k + (h >> 52)) % 5];
    LegalEvent e;
    e.prsId = format("%llu%02d", static_cast<unsigned long long>(i), k);
    e.appId = doc.appNumber;
    e.prsCode = legal[0];
    e.codeExpl = legal[1];
    e.prsDate = dateText(eventDay, '.');
    e.prsNumber = doc.pubNumber;
    doc.legal.push_back(e);
    eventDay += 90 + static_cast<int64_t>(mix(h, k, 7) % 400);
  }
  // Without events lprs is 审中 and statusCode 0; otherwise bit 52 of h chooses 有效 (1) or 失效 (2).
  doc.lprs = events == 0 ? "审中" : (h >> 52) % 2 ? "有效" : "失效";
  doc.statusCode = doc.lprs == "有效" ? "1" : doc.lprs == "失效" ? "2" : "0";
  if (events > 0) {
    FeeEntry fee;
    // The annual fee is 900 to 2100 in steps of 300, paid a year after publication.
    fee.fee = std::to_string(900 + (h % 5) * 300);
    fee.feeType = "年费";
    fee.receiptNo = format("%llu", static_cast<unsigned long long>(mix(h, 9) % 1000000000));
    fee.payer = doc.applicants.front();
    fee.payDate = dateText(pub + 365, '.');
    doc.fees.push_back(fee);
  }

  // Citations point only to lower indices, so document 0 cites nothing and no document cites
  // itself or a later one; targets may repeat.
  if (i > 0) {
    int cites = static_cast<int>((h >> 56) % 5);
    for (int k = 0; k < cites; ++k) {
      uint64_t target = mix(h, k, 11) % i;
      const ClassInfo& tc = classOf(target);
      doc.citations.push_back((tc.dbName == "TWZL" ? "TW" : "CN") + std::to_string(100000000 + target) +
                              kindOf(tc.dbName));
    }
  }
  int families = static_cast<int>((h >> 60) % 4);
  for (int k = 0; k < families; ++k) {
    uint64_t hk = mix(h, k, 13);
    // Member k always takes the k-th format and kind, so a document has at most one member per
    // office and at most three members.
    static const char* const kFamilyForms[] = {"US%llu%s", "EP%llu%s", "WO%llu%s", "JP%llu%s"};
    static const char* const kFamilyKinds[] = {"B2", "A1", "A1", "A"};
    doc.family.push_back(
        format(kFamilyForms[k], static_cast<unsigned long long>(10000000 + hk % 89999999), kFamilyKinds[k]));
  }
  doc.familyNo = doc.family.empty() ? "" : std::to_string(100000 + i);

  // About one document in twenty lacks a PDF; in the three full-text databases about one in ten
  // lacks XML, and other databases never have it.
  doc.hasPdf = mix(m_seed, i, 5) % 20 != 7;
  bool fullText = doc.dbName == "FMZL" || doc.dbName == "SYXX" || doc.dbName == "FMSQ";
  doc.hasXml = fullText && mix(m_seed, i, 6) % 10 != 3;
  return doc;
}

// Reads count decimal digits starting at from; too short a text or any non-digit gives nothing.
static std::optional<uint64_t> serialOf(const std::string& text, size_t from, size_t count) {
  if (text.size() < from + count) return std::nullopt;
  uint64_t value = 0;
  for (size_t k = from; k < from + count; ++k) {
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(text[k] - '0');
  }
  return value;
}

std::optional<uint64_t> Corpus::findByPubNumber(const std::string& number) const {
  auto n = serialOf(number, 2, 9);
  // The nine digits after the two-letter prefix are 100000000 plus the index; comparing against
  // the regenerated number also checks the prefix and kind letter.
  if (!n || *n < 100000000 || *n - 100000000 >= m_docs) return std::nullopt;
  uint64_t i = *n - 100000000;
  if (document(i).pubNumber != number) return std::nullopt;
  return i;
}

std::optional<uint64_t> Corpus::findByAppNumber(const std::string& number) const {
  // "CN" + year (4) + type (1) + serial (7) + "." + check digit
  auto n = serialOf(number, 7, 7);
  if (!n || *n >= m_docs) return std::nullopt;
  if (document(*n).appNumber != number) return std::nullopt;
  return *n;
}

std::optional<uint64_t> Corpus::findByPid(const std::string& pid) const {
  // Only the shape, PID followed by nine digits, is checked; any index below m_docs is accepted
  // without regenerating the document.
  if (pid.size() != 12 || pid.compare(0, 3, "PID") != 0) return std::nullopt;
  auto n = serialOf(pid, 3, 9);
  if (!n || *n >= m_docs) return std::nullopt;
  return *n;
}

}  // namespace sample
