#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/session_types.h"

namespace kelda {

// Parameter and answer records of the download service's members that the system calls. Texts are UTF-8 byte
// strings. Answer lists are appended to; callers hand in fresh records.

// Report of a batch of downloaded numbers.
struct _pubnolist_tat {
  int32_t iDownType = 0;
  std::string strTaskID;
  std::string strDownID;
  std::string strTimeStamp;
  int32_t iRetStat = 0;
  std::string strQueryPubNums;
  int32_t iQueryPubNums = 0;
  std::string strSuccNumbers;
  int32_t iSuccNumbers = 0;
  int32_t iContentCheck = 0;
  _baseparam_tag base;
};

// Report of a task's state for an expression or topic.
struct _pubnolistaction_tat {
  int32_t iDownType = 0;
  std::string strTaskID;
  std::string strDownID;
  std::string strTimeStamp;
  int32_t iActionMark = 0;
  int32_t iContentCheck = 0;
  int32_t iHitNum = 0;
  int32_t iAutoCreate = 0;
  std::string topicId;
  _baseparam_tag base;
};

struct _weekupdatedown_tag {
  _baseparam_tag base;
  std::string id;
  std::string name;
  std::string dtime;
  int32_t status = 0;
};

struct _getpubparam_tag {
  int32_t begin = 0;
  int32_t end = 0;
  int32_t pubType = 0;
  _baseparam_tag base;
};

struct _getpubmsg_byid_tag {
  std::string id;
  int32_t pubType = 0;
  int32_t status = 0;
  _baseparam_tag base;
};

struct _getexprbyid_param_tag {
  std::string exprId;
  _baseparam_tag base;
};

struct _sendlog_tag {
  int32_t type = 0;
  int32_t level = 0;
  std::string msg;
  int32_t code = 0;
  std::string mark;
};

// One subscribed package of a package list.
struct _pubinfo_tag {
  int32_t MsgCount = 0;
  int32_t MsgNDCount = 0;
  std::string Id;
  std::string Name;
  int32_t PubType = 0;
  int32_t Status = 0;
  std::string Range;
  std::string BTime;
  std::string ETime;
  std::string PrsInfo;
};

struct _backPublist_tag {
  uint32_t Total = 0;
  std::vector<_pubinfo_tag> PubInfo;
};

// One package message read by id.
struct _public_msg_tag {
  std::string Id;
  std::string Name;
  int32_t PubType = 0;
  int32_t Status = 0;
  std::string Range;
  std::string BTime;
  std::string ETime;
  uint32_t KdCount = 0;
  std::string VerParams;
  int32_t DataType = 0;
};

// One record of a subscribed topic, read by its record id.
struct TopicRecord {
  std::string TopicRecdId;
  std::string Name;
  std::string DDate;
  std::string DataRange;
  std::string DateRange;
  std::string Expr;
  std::string TopicId;
  std::string PrsStatus;
};

struct _back_expr_tag {
  std::string strExprId;
  std::string Expr;
  std::string Name;
  std::string FTime;
  int32_t RecordCount = 0;
  std::string Range;
  int32_t PStatus = 0;
  int32_t DStatus = 0;
  std::string ExprNumber;
  std::string PrsStatus;
};

struct _downkey_tag {
  std::string Key;
  std::string Value;
};

struct _userconfig_tag {
  std::string ItemName;
  std::string Value;
};

}  // namespace kelda
