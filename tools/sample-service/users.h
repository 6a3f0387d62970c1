#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sample {

// The sixteen quota items a user-configuration answer carries, in the order the client lists them.
extern const char* const kMaximaNames[16];
// The eleven counters a count answer carries (the client also knows "CntOnSubscription", which has no
// counter).
extern const char* const kCountNames[11];

struct User {
  std::string name;
  std::string password;
  std::string openId;
  std::string openKey;
  std::map<std::string, int64_t> maxima;  // the fifteen numeric maxima
  std::map<std::string, int64_t> counts;
};

enum class TokenState { Valid, Unknown, Expired, WrongUser };

struct SubscriptionMessage {
  std::string id;
  std::string range;  // the condition the client appends to the subscription's expression
  std::string beginTime, endTime;
};

struct Subscription {
  std::string id, name, expr, dbs, prsInfo;
  int pubType = 1;
  std::vector<SubscriptionMessage> messages;
};

// Accounts, their tokens, quotas, counters and subscriptions. Called from every server thread; one mutex
// guards all of it and every accessor returns copies.
class Users {
 public:
  Users(uint64_t seed, int64_t todayDays);

  // Lines "name password [Key=Value ...]"; '#' starts a comment. Keys are the maxima and count names.
  bool load(const std::string& path, std::string& error);

  std::optional<User> byName(const std::string& name) const;
  std::optional<User> byOpenId(const std::string& openId) const;

  std::string issueToken(const std::string& userName);
  // `countUse` records one open-API request against the token; `life` > 0 expires it after that many
  // requests.
  TokenState checkToken(const std::string& openId, const std::string& token, bool countUse, int64_t life);

  // Adds `delta` to a counter unless that would exceed its maximum; false with a message otherwise.
  bool addCount(const std::string& openId, const std::string& key, int64_t delta, std::string& error);

  const std::vector<Subscription>& subscriptions() const { return m_subscriptions; }
  const Subscription* subscription(const std::string& id) const;
  int messageStatus(const std::string& openId, const std::string& msgId) const;
  void setMessageStatus(const std::string& openId, const std::string& msgId, int status);
  std::string currentDate() const { return m_currentDate; }

 private:
  User makeUser(const std::string& name, const std::string& password) const;

  mutable std::mutex m_mutex;
  uint64_t m_seed;
  std::string m_currentDate;
  std::map<std::string, User> m_users;  // by name
  struct Token {
    std::string userName;
    int64_t uses = 0;
  };
  std::map<std::string, Token> m_tokens;
  uint64_t m_tokenCounter = 0;
  std::map<std::pair<std::string, std::string>, int> m_messageStatus;
  std::vector<Subscription> m_subscriptions;
};

}  // namespace sample
