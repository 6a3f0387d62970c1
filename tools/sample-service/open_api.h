#pragma once

#include <json/json.h>

#include <string>

#include "corpus.h"
#include "service.h"
#include "text.h"

namespace sample {

// Status values of the open API's answers.
enum OpenApiStatus {
  kNoHits = 10,
  kBadClient = 10001,
  kBadGrant = 10002,
  kBadCredentials = 10003,
  kMissingParameter = 11401,
  kNotEncoded = 11402,
  kBadParameter = 11403,
  kBadExpression = 11404,
  kBadClientId = 11410,
  kTokenExpired = 11421,
  kTokenOfOtherUser = 11422,
  kBadClientHeaders = 11430,
  kNoSuchDocument = 11440,
  kNoFullText = 11441,
};

Reply apiError(int status, const std::string& message);
Json::Value textList(const std::vector<std::string>& items);
Json::Value searchRecordJson(const Document& doc);
Json::Value sectionInfosJson(const std::map<std::string, uint64_t>& sections);
// Reads an integer parameter; false with an error reply when it is missing or not a number.
bool intParameter(const Form& form, const std::string& name, int64_t& out, Reply& error);

// Operations of the family beyond the four the download engine uses (open_api_more.cpp).
Reply topicsByKey(App& app, const Form& form);
Reply topicsByRoot(App& app, const Form& form);
Reply topicsByParent(App& app, const Form& form);
Reply recordByPid(App& app, const Form& form);
Reply legalBySearch(App& app, const Form& form);
Reply legalByAppNumber(App& app, const Form& form);
Reply allClassifications(App& app, const Form& form);
Reply classificationsByKey(App& app, const Form& form);
Reply issues(App& app, const Exchange& ex, const Form& form);
Json::Value issueListJson(App& app, const Exchange& ex);
Json::Value topicJson(int index);
int topicCount();

}  // namespace sample
