/*
 * Holds plain records for the download service's uncalled members. Each parameter record carries
 * the session in its `base` member; the matching member takes the user id from it and passes it on
 * to the exchange. Answer records are filled from answer members of the same name, and every
 * number defaults to 0, so a field the answer never set reads 0.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/download_service_types.h"
#include "service/session_types.h"

namespace kelda {

// Parameter and answer records of the download service's members that the system does not call
// (download_service_uncalled.cpp beside this file).

struct _zipdowncount_tag {
  std::string Id;
  int32_t DCount = 0;
};

struct _getstatus_tag {
  int32_t DStatus = 0;
  int32_t PStatus = 0;
};

struct _topicitemsexpr_tag {
  std::string id;
  std::string name;
  std::string dataRange;
  std::string expr;
  std::string topicId;
  std::string prsStatus;
  _baseparam_tag base;
};

struct _downstatus_tag {
  std::string Id;
  int32_t Status = 0;
  std::string LastTime;
};

struct _publicstatus_tag {
  std::string id;
  std::string name;
  std::string range;
  std::string bTime;
  std::string eTime;
  std::string prsInfo;
  int32_t status = 0;
  int32_t pubType = 0;
  _baseparam_tag base;
};

struct _onemessage_tag {
  std::string MsgId;
  std::string MsgTitle;
  std::string MsgUrl;
  std::string SrcPubId;
  int32_t MType = 0;
};

struct _getmessages_param_tag {
  int32_t begin = 0;
  int32_t end = 0;
  int32_t type = 0;
  _baseparam_tag base;
};

struct _messageinfo_tag {
  std::string Id;
  std::string SrcId;
  int32_t MsgType = 0;
  std::string Message;
  std::string CTime;
  int32_t DStatus = 0;
  int32_t RStatus = 0;
};

// Total is overwritten on each successful call while MessagesInfo is appended to.
struct _messagesinfo_tag {
  uint32_t Total = 0;
  std::vector<_messageinfo_tag> MessagesInfo;
};

struct _sendexpr_param_tag {
  int32_t option = 0;
  std::string id;
  int32_t recordCount = 0;
  std::string expr;
  std::string name;
  std::string range;
  std::string fTime;
  std::string prsStatus;
  _baseparam_tag base;
};

struct _sendexpr_back_tag {
  std::string Id;
  std::string ExprNumber;
};

struct _syncexpr_param_tag {
  int32_t begin = 0;
  int32_t offset = 0;
  _baseparam_tag base;
};

// Each element's "Id" lands in strExprId.
struct _exprlist_tag {
  uint32_t Total = 0;
  std::vector<_back_expr_tag> ExprInfo;
};

struct _version_tag {
  std::string Ver;
  std::string ZipUrl;
  std::string MD5;
};

struct _feedback_tag {
  std::string feedBack;
  std::string eMail;
  std::string name;
  std::string tel;
  int32_t feedBackType = 0;
  _baseparam_tag base;
};

struct _exprbynumber_tag {
  std::string ExprNumber;
  std::string Expr;
};

// Two answers share this record. The score-and-count answer fills DownCount, Score and TopicId,
// and the score answer fills Score, TopicId and DoTime, so the field a call does not fill keeps
// its earlier value.
struct _topicscore_tag {
  int32_t DownCount = 0;
  std::string Score;
  std::string TopicId;
  std::string DoTime;
};

}  // namespace kelda
