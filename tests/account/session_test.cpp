/*
 * Tests Session against a real endpoint peer: a sign-in fills both parameter sets, an expired
 * token is renewed by a single grant call however many threads ask, and a failed renewal or one
 * before any sign-in changes nothing. A sign-in made while a renewal runs keeps its own token.
 * CountingGrant wraps the real password grant so tests can count grant calls and hold them at
 * their start, letting other callers arrive while a renewal is still running.
 */
#include "account/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "service/endpoint_peer.h"
#include "service/open_api.h"
#include "support/sandbox.h"

namespace kelda {
namespace {

using test::EndpointPeer;
using test::waitFor;

// The real password grant against the peer, counted, and held at its start while `hold` is set, so that a
// test can make other callers arrive while a renewal is running.
class CountingGrant {
 public:
  explicit CountingGrant(EndpointPeer& peer) : m_grant(peer.transport, peer.settings) {}

  Session::GrantFunction function() {
    // The count and the notification happen before the wait, so waitFor on started() sees a held
    // grant as already running.
    return [this](const _login_param_tag& param, _userinfo_tag& user, std::string& err) {
      {
        std::unique_lock lock(m_mutex);
        ++m_started;
        m_changed.notify_all();
        // The lock is dropped after this wait, so the real grant runs without blocking started()
        // or release().
        m_changed.wait(lock, [&] { return !m_hold; });
      }
      return m_grant.Pub_LoginHttps(param, user, err);
    };
  }

  void hold() {
    std::lock_guard lock(m_mutex);
    m_hold = true;
  }
  void release() {
    std::lock_guard lock(m_mutex);
    m_hold = false;
    m_changed.notify_all();
  }
  int started() {
    std::lock_guard lock(m_mutex);
    return m_started;
  }

 private:
  LoginGrant m_grant;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_hold = false;
  int m_started = 0;
};

// Open-API requests until the peer refuses the token; true when it did within `limit` requests.
bool UseUntilRejected(EndpointPeer& peer, const _baseparam_tag& base, int limit) {
  OpenApi api(peer.transport, peer.settings);
  for (int i = 0; i < limit; ++i) {
    std::vector<_issue_tag> issues;
    std::string err;
    if (api.Pub_GetIssuesInfo(base, issues, err) == 11421) return true;
  }
  return false;
}

class SessionTest : public ::testing::Test {
 protected:
  void SignIn(const std::string& password = "demo") {
    // The peer always signs in with the right password, while the session keeps `password`, which
    // RenewToken uses later.
    ASSERT_TRUE(peer.SignIn("demo", "demo"));
    session.SignIn("demo", password, peer.user);
  }

  EndpointPeer peer;
  CountingGrant grant{peer};
  Session session{peer.svc.openApiUrl(), peer.svc.downloadServiceUrl(), grant.function()};
};

TEST_F(SessionTest, SignInFillsBothParametersAndKeepsTheirUrls) {
  EXPECT_FALSE(session.signedIn());
  EXPECT_EQ(session.openApiParam().strToken, "");
  SignIn();
  for (const _baseparam_tag& param : {session.openApiParam(), session.downSvcParam()}) {
    EXPECT_EQ(param.strUserId, peer.user.strOpenId);
    EXPECT_EQ(param.strToken, peer.user.strAccessToken);
    EXPECT_EQ(param.strName, "demo");
  }
  EXPECT_EQ(session.openApiParam().strUrl, peer.svc.openApiUrl());
  EXPECT_EQ(session.downSvcParam().strUrl, peer.svc.downloadServiceUrl());
  EXPECT_TRUE(session.signedIn());
}

TEST_F(SessionTest, ExpiredTokenIsRenewedOnceForAllThreadsThatHitIt) {
  // A short token life lets UseUntilRejected see the token refused within its 10 requests.
  peer.SetFaults(R"({"tokenLife":3})");
  SignIn();
  const std::string expired = session.openApiParam().strToken;
  ASSERT_TRUE(UseUntilRejected(peer, session.openApiParam(), 10));

  // The first caller's grant waits until every other caller has started, so they arrive while it runs or
  // just after it replaced the token; either way none of them may sign in again.
  grant.hold();
  constexpr int kThreads = 6;
  std::vector<std::string> results(kThreads);
  std::atomic<int> launched{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] { results[0] = session.RenewToken(expired); });
  // The first caller must already be inside the held grant before the others start.
  ASSERT_TRUE(waitFor([&] { return grant.started() == 1; }));
  for (int i = 1; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ++launched;
      results[static_cast<size_t>(i)] = session.RenewToken(expired);
    });
  }
  ASSERT_TRUE(waitFor([&] { return launched == kThreads - 1; }));
  grant.release();
  for (auto& thread : threads) thread.join();

  // Six callers but only one grant call, so no other caller signed in again.
  EXPECT_EQ(grant.started(), 1);
  const std::string renewed = session.openApiParam().strToken;
  EXPECT_FALSE(renewed.empty());
  EXPECT_NE(renewed, expired);
  for (const auto& result : results) EXPECT_EQ(result, renewed);
  // A renewal replaces the token in both parameter sets and leaves the user id unchanged.
  EXPECT_EQ(session.downSvcParam().strToken, renewed);
  EXPECT_EQ(session.openApiParam().strUserId, peer.user.strOpenId);

  // The service takes the renewed token.
  OpenApi api(peer.transport, peer.settings);
  std::vector<_issue_tag> issues;
  std::string err;
  EXPECT_EQ(api.Pub_GetIssuesInfo(session.openApiParam(), issues, err), 0) << err;
}

TEST_F(SessionTest, FailedRenewalChangesNothing) {
  SignIn("not-the-password");
  const _baseparam_tag before = session.openApiParam();
  // The session's password is wrong, so the single grant attempt fails and RenewToken returns an
  // empty string.
  EXPECT_EQ(session.RenewToken(before.strToken), "");
  EXPECT_EQ(grant.started(), 1);
  EXPECT_EQ(session.openApiParam().strToken, before.strToken);
  EXPECT_EQ(session.downSvcParam().strToken, before.strToken);
}

TEST_F(SessionTest, NothingToRenewBeforeTheFirstSignIn) {
  // With no sign-in there is no password to use, so neither call reaches the grant.
  EXPECT_EQ(session.RenewToken(), "");
  EXPECT_EQ(session.RenewToken("old"), "");
  EXPECT_EQ(grant.started(), 0);
}

TEST_F(SessionTest, SignInDuringARenewalKeepsTheNewSessionsToken) {
  SignIn();
  grant.hold();
  std::string renewed;
  std::thread renewer([&] { renewed = session.RenewToken(); });
  ASSERT_TRUE(waitFor([&] { return grant.started() == 1; }));

  _userinfo_tag other = peer.user;
  other.strAccessToken = "token-of-the-new-sign-in";
  // This new sign-in happens while the renewal's grant is held; once released, the renewal must
  // not overwrite the new token and returns it instead.
  session.SignIn("demo", "demo", other);
  grant.release();
  renewer.join();

  EXPECT_EQ(session.openApiParam().strToken, "token-of-the-new-sign-in");
  EXPECT_EQ(session.downSvcParam().strToken, "token-of-the-new-sign-in");
  EXPECT_EQ(renewed, "token-of-the-new-sign-in");
}

}  // namespace
}  // namespace kelda
