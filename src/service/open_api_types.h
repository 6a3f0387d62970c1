#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/session_types.h"

namespace kelda {

// Parameter and answer records of the open API; the client service answers its topic and package lookups in
// the same records. Texts are UTF-8 byte strings. Answer lists are appended to; callers hand in fresh
// records.

struct _exprpatinfo_tag {
  std::string exp;
  std::string dbs;
  std::string order;
  std::string option;
  int32_t from = 0;  // first hit, 0-based
  int32_t to = 0;    // end of the page, exclusive
  std::string displayCols;
  _baseparam_tag base;
  // Hit list: passed through. Records: 0 searches, anything else evaluates an expression.
  int32_t flag = 0;
  std::string type;  // language or kind code, "cn" or "en"
};

struct _patinfobypubs_tag {
  std::vector<std::string> pubNumbers;
  std::string displayCols;  // column group: "Basic", "CitePubNo", "Family", ...
  _baseparam_tag base;
};

// Hits per database section.
struct _sectioninfo_tag {
  std::string sectionName;
  uint32_t recordNum = 0;
};

// One hit of a hit-list page.
struct _hitinfo_tag {
  std::string pid;
  std::string sysid;
  std::string appNumber;
  std::string pubNumber;
  std::string appDate;
  std::string pubDate;
  std::string dbName;
  int32_t pages = 0;
};

struct _blobpatsinfo_tag {
  uint32_t total = 0;
  uint32_t from = 0;
  uint32_t to = 0;
  std::vector<_hitinfo_tag> hits;
  std::vector<_sectioninfo_tag> sections;
};

// One bibliographic record of a search or an expression.
struct _patabsinfo_tag {
  std::string pid;
  std::string sysid;
  std::string appNumber;
  std::string pubNumber;
  std::string appDate;
  std::string pubDate;
  std::string title;
  std::string mainIpc;
  std::vector<std::string> ipc;
  std::vector<std::string> applicantName;
  std::vector<std::string> priority;
  std::vector<std::string> inventroName;
  std::string agencyName;
  std::vector<std::string> agentName;
  std::string addrProvince;
  std::string addrCity;
  std::string addrCounty;
  std::string address;
  std::string patType;
  std::string iapp;
  std::string ipub;
  std::string den;
  std::string abs;
  std::string lprs;
  std::string draws;
  std::string dbName;
  std::string tifDistributePath;
  std::string pages;
  std::string relevance;
  std::string proCode;
  std::string appCoun;
  std::string gazettePath;
  std::string gazettePage;
  std::string gazetteCount;
  std::string statusCode;
  std::string familyNo;
};

struct _patsinfo_tag {
  uint32_t total = 0;
  std::vector<_patabsinfo_tag> records;
  std::vector<_sectioninfo_tag> sections;
};

struct _legalinfo_tag {
  std::string prsId;
  std::string appId;
  std::string codeExpl;
  std::string prsCode;
  std::string prsDate;
  std::string prsNumber;
};

struct _transferinfo_tag {
  std::string an;
  std::string strLegalStatusDay;
  std::string ti;
  std::string ab;
  std::string cl;
  std::string ipc;
  std::string type;
  std::string beforeTransAp;
  std::string afterTransAp;
  std::string currentAp;
  std::string beforeTransAddr;
  std::string afterTransAddr;
  std::string effectiveDate;
  std::string currentAddr;
  std::string areaCode;
};

struct _preservationinfo_tag {
  std::string an;
  std::string strLegalStatusDay;
  std::string ti;
  std::string ab;
  std::string cl;
  std::string ipc;
  std::string type;
  std::string pledgor;
  std::string pledgee;
  std::string curPledgee;
  std::string contractStatus;
  std::string contractRegistration;
  std::string effectiveDate;
  std::string changeDate;
  std::string cancelDate;
};

struct _exploitationinfo_tag {
  std::string an;
  std::string strLegalStatusDay;
  std::string ti;
  std::string ab;
  std::string cl;
  std::string ipc;
  std::string type;
  std::string assignor;
  std::string assignee;
  std::string curAssignee;
  std::string licenseType;
  std::string contractRecordNo;
  std::string contractRecordDate;
  std::string changeDate;
  std::string cancelDate;
};

struct _feeinfo_tag {
  std::string appNumber;
  std::string fee;
  std::string feeType;
  std::string receiptNo;
  std::string payer;
  std::string payDate;
};

// One full record with its legal events, by publication number: the search record's fields (sysid,
// relevance and familyNo stay empty) and the rest.
struct _patallinfo_tag : _patabsinfo_tag {
  std::vector<std::string> family;
  std::string cl;
  std::string patentWords;
  std::string autoAbs;
  std::string claimsPath;
  std::string instrPath;
  std::string instrTif;
  std::string censor;
  std::string refDoc;
  std::string issueDate;
  std::string initMainIpc;
  std::string initIpc;
  std::string divideInitAppNo;
  std::string appResource;
  std::string categoryType;
  std::string eupMainIpc;
  std::vector<std::string> eupIpc;
  std::vector<std::string> citationList;
  std::vector<_legalinfo_tag> legalList;
  std::vector<_transferinfo_tag> transferList;
  std::vector<_preservationinfo_tag> preservationList;
  std::vector<_exploitationinfo_tag> exploitationList;
  std::vector<_feeinfo_tag> feeList;
};

struct _topicparambykey_tag {
  std::string key;
  _baseparam_tag base;
};

struct _topicparambyid_tag {
  int32_t id = 0;
  _baseparam_tag base;
};

// A node of the subject (topic) tree. Only the open API's topic operations send nodeLevel.
struct _topic_tag {
  std::string id;
  std::string parentId;
  std::string title;
  std::string expl;
  std::string rootId;
  std::string nodeLevel;
};

struct _patdetailparam_tag {
  std::string pid;
  _baseparam_tag base;
};

// The search record with the details of a single-record lookup.
struct _patdetailrecord_tag : _patabsinfo_tag {
  std::vector<std::string> citePubNo;
  std::vector<std::string> citedPubNo;
  std::string cl;
  std::string patentWords;
  std::string autoAbs;
  std::string claimsPath;
  std::string cipPath;
  std::string instrPath;
  std::string instrTif;
  std::string censor;
  std::string refDoc;
  std::string priorityDate;
  std::string issueDate;
  std::string initMainIpc;
  std::string initIpc;
  std::string divideInitAppNo;
};

struct _patdetailinfo_tag {
  std::vector<_patdetailrecord_tag> records;
  std::vector<_sectioninfo_tag> sections;
};

struct _getprsabs_tag {
  std::string exp;
  int32_t from = 0;
  int32_t to = 0;
  _baseparam_tag base;
};

struct _getprsbyapp_tag {
  std::string appNumber;
  _baseparam_tag base;
};

struct _prsinfo_tag {
  std::string prsId;
  std::string appId;
  std::string prsCode;
  std::string prsDate;
  std::string prsNumber;
};

struct _pat_prs_info_tag {
  uint32_t total = 0;
  std::vector<_prsinfo_tag> records;
  std::vector<_sectioninfo_tag> sections;
};

struct _classify_tag {
  std::string ipc;
  std::string note;
  std::string hasChild;
  std::string parentIpc;
};

struct _getclassify_tag {
  std::string key;
  int32_t from = 0;
  int32_t to = 0;
  _baseparam_tag base;
};

// One file of an update package.
struct _zipinfo_tag {
  int32_t dataType = 0;
  int32_t textType = 0;
  int32_t fileSize = 0;
  std::string zipName;
  std::string zipId;
  std::string url;
};

struct _issue_tag {
  std::string issueId;
  std::string issueName;
  std::vector<_zipinfo_tag> zipInfoList;
};

}  // namespace kelda
