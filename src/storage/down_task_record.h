#pragma once

#include <string>

namespace kelda {

// The stored part of a download task: one field per column of downtaskinfo in DownTask.db (bContinueDown
// aside, which nothing reads or writes). The engine's task record extends it with its run-time state.
// The column of downtaskinfo that keeps strFailMsg; files made before it existed gain it when opened.
inline constexpr const char* kFailureMessageColumn = "strFailMsg";

struct DownTaskRecord {
  std::string strId;
  std::string strDownID;
  std::string strTopicID;
  std::string strSrchExpr;
  int iDownStatus = 0;
  int iDownType = 0;
  int iOrderStatus = 0;
  std::string strDownUrl;
  std::string strDbs;
  std::string strPrsValue;
  std::string strFileDes;
  std::string strDesFullPath;
  std::string strDownOKTime;
  std::string strBeginTime;
  std::string strEndTime;
  int iSumPat = 0;
  int iByteCheck = 0;
  int iSubByteCheck = 0;
  double rDlTotal = 0.0;
  double rDlHave = 0.0;
  int iDbsValue = 0;
  // Why the task's last run failed; empty once it runs again.
  std::string strFailMsg;

  friend bool operator==(const DownTaskRecord&, const DownTaskRecord&) = default;
};

}  // namespace kelda
