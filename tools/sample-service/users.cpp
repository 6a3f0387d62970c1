/*
 * Keeps the accounts, their tokens, quotas, counters and message states, plus a fixed set of
 * subscriptions. The constructor seeds one "demo" user and three subscriptions, each with messages
 * for the last three whole weeks. load can replace the accounts later. Everything that can change
 * sits behind one mutex, and accessors return copies. Ids and keys come from the seed, so a given
 * seed and name always give the same openId and openKey.
 */
#include "users.h"

#include <fstream>
#include <random>
#include <sstream>

#include "corpus.h"
#include "text.h"

namespace sample {

const char* const kMaximaNames[16] = {
    "MaxCntOnBIB",       "MaxCntOnPDF",   "MaxCntOnXML",      "MaxCntOnPRS",
    "MaxCntOnCIT",       "MaxCntOnFAM",   "MaxCntOnTransfer", "MaxCntOnExploit",
    "MaxCntOnPreserve",  "MaxCntOnFee",   "MaxCntOnZipFile",  "MaxThreadPerClient",
    "MaxOrderPerClient", "MaxSrchPerDay", "MaxNumPerPackage", "CurrentDate"};
const char* const kCountNames[11] = {"CntOnBIB",      "CntOnPDF", "CntOnXML",      "CntOnPRS",
                                     "CntOnCIT",      "CntOnFAM", "CntOnTransfer", "CntOnExploit",
                                     "CntOnPreserve", "CntOnFee", "CntOnZipFile"};

Users::Users(uint64_t seed, int64_t todayDays) : m_seed(seed) {
  int y, m, d;
  civilFromDays(todayDays, y, m, d);
  m_currentDate = format("%04d-%02d-%02d", y, m, d);
  m_users["demo"] = makeUser("demo", "demo");

  // Weekly messages for the last three whole weeks (Monday to Monday); the newest comes first.
  int64_t weekStart = todayDays - ((todayDays + 3) % 7);  // 1970-01-01 was a Thursday
  struct Definition {
    const char* id;
    const char* name;
    const char* expr;
    int pubType;
  };
  const Definition definitions[] = {{"SUB0001", "锂离子电池周订阅", "名称=锂离子电池", 1},
                                    {"SUB0002", "电动汽车专题", "分类号=B60L", 3},
                                    {"SUB0003", "华为技术有限公司", "申请（专利权）人=华为", 5}};
  for (const auto& def : definitions) {
    Subscription s;
    s.id = def.id;
    s.name = def.name;
    s.expr = def.expr;
    s.pubType = def.pubType;
    s.dbs = "FMZL,SYXX,FMSQ,WGZL";
    s.prsInfo = "";
    for (int k = 0; k < 3; ++k) {
      // For k = 0 the window is from weekStart - 7 up to weekStart, with weekStart excluded. That
      // is why endTime uses to - 1 at 23:59:59.
      int64_t to = weekStart - 7 * k, from = to - 7;
      SubscriptionMessage msg;
      msg.id = format("%s-%s", def.id, dateText(from, 0).c_str());
      msg.range = " 公开（公告）日>=" + dateText(from, 0) + " and  公开（公告）日<" + dateText(to, 0);
      msg.beginTime = dateText(from, '-') + " 00:00:00";
      msg.endTime = dateText(to - 1, '-') + " 23:59:59";
      s.messages.push_back(msg);
    }
    m_subscriptions.push_back(std::move(s));
  }
}

User Users::makeUser(const std::string& name, const std::string& password) const {
  User u;
  u.name = name;
  u.password = password;
  // The openId is 32 hex digits from two hashes of the name; the openKey is 16 more from a third
  // hash.
  u.openId = format("%016llx%016llx", static_cast<unsigned long long>(hashText(name, m_seed)),
                    static_cast<unsigned long long>(hashText(name, m_seed + 1)));
  u.openKey = format("%016llx", static_cast<unsigned long long>(hashText(name, m_seed + 2)));
  // The first eleven maxima get a default of one million. The next lines override MaxCntOnZipFile
  // and set four more. CurrentDate is never stored, which leaves fifteen numeric maxima.
  for (size_t k = 0; k < 11; ++k) u.maxima[kMaximaNames[k]] = 1000000;
  u.maxima["MaxCntOnZipFile"] = 1000;
  u.maxima["MaxThreadPerClient"] = 3;
  u.maxima["MaxOrderPerClient"] = 20;
  u.maxima["MaxSrchPerDay"] = 10000;
  u.maxima["MaxNumPerPackage"] = 300000;
  for (const char* c : kCountNames) u.counts[c] = 0;
  return u;
}

// The file is parsed into a local map, and m_users is swapped under the lock only when every line
// is valid. A failed load therefore keeps the old users, while a successful one replaces all of
// them, demo included. A repeated name keeps its last line.
bool Users::load(const std::string& path, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read users file " + path;
    return false;
  }
  std::map<std::string, User> users;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    auto hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string name, password, item;
    if (!(words >> name)) continue;
    if (!(words >> password)) {
      error = format("%s:%d: a user needs a name and a password", path.c_str(), number);
      return false;
    }
    User u = makeUser(name, password);
    while (words >> item) {
      auto eq = item.find('=');
      std::string key = item.substr(0, eq);
      int64_t value = 0;
      try {
        // A missing '=' or unparsable number becomes -1 and is rejected below, as is any negative
        // value. A key must already be a maxima or count name, so CurrentDate is refused.
        value = eq == std::string::npos ? -1 : std::stoll(item.substr(eq + 1));
      } catch (...) {
        value = -1;
      }
      if (value < 0 || (!u.maxima.count(key) && !u.counts.count(key))) {
        error = format("%s:%d: bad item %s", path.c_str(), number, item.c_str());
        return false;
      }
      (u.maxima.count(key) ? u.maxima : u.counts)[key] = value;
    }
    users[name] = std::move(u);
  }
  if (users.empty()) {
    error = "users file " + path + " names no user";
    return false;
  }
  std::lock_guard lock(m_mutex);
  m_users = std::move(users);
  return true;
}

std::optional<User> Users::byName(const std::string& name) const {
  std::lock_guard lock(m_mutex);
  auto it = m_users.find(name);
  if (it == m_users.end()) return std::nullopt;
  return it->second;
}

std::optional<User> Users::byOpenId(const std::string& openId) const {
  std::lock_guard lock(m_mutex);
  for (const auto& [name, user] : m_users)
    if (user.openId == openId) return user;
  return std::nullopt;
}

std::string Users::issueToken(const std::string& userName) {
  std::random_device random;
  std::lock_guard lock(m_mutex);
  // The random part makes tokens hard to guess. The serial, also appended as 8 hex digits, keeps
  // each token distinct.
  uint64_t a = (static_cast<uint64_t>(random()) << 32) ^ random();
  uint64_t serial = ++m_tokenCounter;
  std::string token = format("%016llx%08llx", static_cast<unsigned long long>(mix(a, serial)),
                             static_cast<unsigned long long>(serial));
  m_tokens[token] = Token{userName, 0};
  return token;
}

// Checks run in this order: an unknown token, then a token whose user is gone after a reload (both
// Unknown), then an openId mismatch. The use is counted before expiry is judged. With life = 3,
// counted uses 1 to 3 are valid and the fourth is Expired.
TokenState Users::checkToken(const std::string& openId, const std::string& token, bool countUse,
                             int64_t life) {
  std::lock_guard lock(m_mutex);
  auto it = m_tokens.find(token);
  if (it == m_tokens.end()) return TokenState::Unknown;
  auto user = m_users.find(it->second.userName);
  if (user == m_users.end()) return TokenState::Unknown;
  if (user->second.openId != openId) return TokenState::WrongUser;
  if (countUse) ++it->second.uses;
  if (life > 0 && it->second.uses > life) return TokenState::Expired;
  return TokenState::Valid;
}

bool Users::addCount(const std::string& openId, const std::string& key, int64_t delta, std::string& error) {
  std::lock_guard lock(m_mutex);
  for (auto& [name, user] : m_users) {
    if (user.openId != openId) continue;
    std::string maxKey = "Max" + key;
    // operator[] creates a missing counter at 0. Reaching the maximum exactly is allowed: at 999
    // of 1000 a delta of 1 passes and the next is refused. A key with no "Max" entry has no limit.
    int64_t& count = user.counts[key];
    if (user.maxima.count(maxKey) && count + delta > user.maxima[maxKey]) {
      error = format("%s超出上限:%lld", key.c_str(), static_cast<long long>(user.maxima[maxKey]));
      return false;
    }
    count += delta;
    return true;
  }
  error = "用户不存在";
  return false;
}

// Takes no lock, because m_subscriptions is filled only by the constructor.
const Subscription* Users::subscription(const std::string& id) const {
  for (const auto& s : m_subscriptions)
    if (s.id == id) return &s;
  return nullptr;
}

// A message with no recorded state reads as 0.
int Users::messageStatus(const std::string& openId, const std::string& msgId) const {
  std::lock_guard lock(m_mutex);
  auto it = m_messageStatus.find({openId, msgId});
  return it == m_messageStatus.end() ? 0 : it->second;
}

void Users::setMessageStatus(const std::string& openId, const std::string& msgId, int status) {
  std::lock_guard lock(m_mutex);
  m_messageStatus[{openId, msgId}] = status;
}

}  // namespace sample
