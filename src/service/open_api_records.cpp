// Reading the open API's answer records. Every key is read by name; a missing text key gives the empty text.
#include <initializer_list>
#include <utility>

#include "service/answer_frame.h"
#include "service/open_api.h"

namespace kelda {

namespace {

// A table pairing each JSON key with a pointer to a std::string member of Record. One brace list
// can then drive all the reads for a record type.
template <typename Record>
using TextKeys = std::initializer_list<std::pair<const char*, std::string Record::*>>;
// The same kind of table for std::vector<std::string> members, which TextListMember fills.
template <typename Record>
using ListKeys = std::initializer_list<std::pair<const char*, std::vector<std::string> Record::*>>;

// Assigns every listed field from its key, overwriting whatever the field held before. If two
// entries name the same field, the later one wins.
template <typename Record>
void ReadTexts(const JsonValue& element, Record& record, TextKeys<Record> keys) {
  for (const auto& [key, field] : keys) record.*field = TextMember(element, key);
}

// Fills every listed list field from its key by assignment, so any earlier contents of the field
// are replaced.
template <typename Record>
void ReadLists(const JsonValue& element, Record& record, ListKeys<Record> keys) {
  for (const auto& [key, field] : keys) record.*field = TextListMember(element, key);
}

// Builds a new vector with one Record for each element under `key`, reading only text fields. The
// caller assigns the result, so the target list is replaced rather than appended to; with no
// elements it becomes empty.
template <typename Record>
std::vector<Record> ReadRecordList(const JsonValue& element, const char* key, TextKeys<Record> keys) {
  std::vector<Record> records;
  for (const auto& e : Elements(element, key)) {
    Record r;
    ReadTexts(e, r, keys);
    records.push_back(std::move(r));
  }
  return records;
}

// The record of a search or an expression, which the single-record lookup extends.
void ReadAbsRecord(const JsonValue& e, _patabsinfo_tag& r) {
  using R = _patabsinfo_tag;
  // The text fields of a search record. Here "pages" stays text, unlike the numeric pages of a
  // hit. Keys such as "inventroName" are matched exactly as spelled.
  ReadTexts<R>(e, r,
               {{"pid", &R::pid},
                {"sysid", &R::sysid},
                {"appNumber", &R::appNumber},
                {"pubNumber", &R::pubNumber},
                {"appDate", &R::appDate},
                {"pubDate", &R::pubDate},
                {"title", &R::title},
                {"mainIpc", &R::mainIpc},
                {"agencyName", &R::agencyName},
                {"addrProvince", &R::addrProvince},
                {"addrCity", &R::addrCity},
                {"addrCounty", &R::addrCounty},
                {"address", &R::address},
                {"patType", &R::patType},
                {"iapp", &R::iapp},
                {"ipub", &R::ipub},
                {"den", &R::den},
                {"abs", &R::abs},
                {"lprs", &R::lprs},
                {"draws", &R::draws},
                {"dbName", &R::dbName},
                {"tifDistributePath", &R::tifDistributePath},
                {"pages", &R::pages},
                {"relevance", &R::relevance},
                {"proCode", &R::proCode},
                {"appCoun", &R::appCoun},
                {"gazettePath", &R::gazettePath},
                {"gazettePage", &R::gazettePage},
                {"gazetteCount", &R::gazetteCount},
                {"statusCode", &R::statusCode},
                {"familyNo", &R::familyNo}});
  // The fields that come as lists of texts.
  ReadLists<R>(e, r,
               {{"ipc", &R::ipc},
                {"applicantName", &R::applicantName},
                {"priority", &R::priority},
                {"inventroName", &R::inventroName},
                {"agentName", &R::agentName}});
}

// A page count sent as a number or as its text; anything else counts as no pages.
int32_t PagesOf(const JsonValue& value) {
  // An integer counts only within [0, UINT32_MAX]; otherwise it gives 0. For example, 12 gives 12
  // and -3 gives 0. A string value goes through AtoiText instead.
  if (const auto number = IntegerOf(value))
    return *number >= 0 && *number <= UINT32_MAX ? static_cast<int32_t>(*number) : 0;
  if (value.type() == typeid(std::string)) return AtoiText(value.extract<std::string>());
  return 0;
}

}  // namespace

// Appends one section, with its name and record count, for each element of "sectionInfos". The hit
// list, search records and detail readers here, and the legal-status lookups, all call it after
// their records.
void ReadSections(const JsonValue& root, std::vector<_sectioninfo_tag>& sections) {
  for (const auto& e : Elements(root, "sectionInfos"))
    sections.push_back({TextMember(e, "sectionName"), UIntMember(e, "recordNum")});
}

// The root's total, from and to overwrite the fields in `info`. The hits and sections are appended
// to its lists.
void ReadHitList(const JsonValue& root, _blobpatsinfo_tag& info) {
  info.total = UIntMember(root, "total");
  info.from = UIntMember(root, "from");
  info.to = UIntMember(root, "to");
  using H = _hitinfo_tag;
  for (const auto& e : Elements(root, "results")) {
    H hit;
    ReadTexts<H>(e, hit,
                 {{"pid", &H::pid},
                  {"sysid", &H::sysid},
                  {"appNumber", &H::appNumber},
                  {"pubNumber", &H::pubNumber},
                  {"appDate", &H::appDate},
                  {"pubDate", &H::pubDate},
                  {"dbName", &H::dbName}});
    // Member hands over the raw value, so PagesOf can accept the page count either as a number or
    // as text.
    hit.pages = PagesOf(Member(e, "pages"));
    info.hits.push_back(std::move(hit));
  }
  ReadSections(root, info.sections);
}

// Overwrites `total`, then appends one full search record per "results" element, followed by the
// sections.
void ReadPatsInfo(const JsonValue& root, _patsinfo_tag& info) {
  info.total = UIntMember(root, "total");
  for (const auto& e : Elements(root, "results")) {
    _patabsinfo_tag record;
    ReadAbsRecord(e, record);
    info.records.push_back(std::move(record));
  }
  ReadSections(root, info.sections);
}

// Each element is first read as a search record, which fills the inherited part of
// _patdetailrecord_tag. Then the citation lists and the detail texts follow, and the sections are
// appended after all records.
void ReadPatDetailInfo(const JsonValue& root, _patdetailinfo_tag& info) {
  using D = _patdetailrecord_tag;
  for (const auto& e : Elements(root, "results")) {
    D record;
    ReadAbsRecord(e, record);
    ReadLists<D>(e, record, {{"citePubNo", &D::citePubNo}, {"citedPubNo", &D::citedPubNo}});
    ReadTexts<D>(e, record,
                 {{"cl", &D::cl},
                  {"patentWords", &D::patentWords},
                  {"autoAbs", &D::autoAbs},
                  {"claimsPath", &D::claimsPath},
                  {"cipPath", &D::cipPath},
                  {"instrPath", &D::instrPath},
                  {"instrTif", &D::instrTif},
                  {"censor", &D::censor},
                  {"refDoc", &D::refDoc},
                  {"priorityDate", &D::priorityDate},
                  {"issueDate", &D::issueDate},
                  {"initMainIpc", &D::initMainIpc},
                  {"initIpc", &D::initIpc},
                  {"divideInitAppNo", &D::divideInitAppNo}});
    info.records.push_back(std::move(record));
  }
  ReadSections(root, info.sections);
}

// Reads the base fields through its own table instead of ReadAbsRecord. Its table has no "sysid",
// "relevance" or "familyNo", and it also skips "cipPath" and "priorityDate". No sections are read
// for this answer.
void ReadPatAllInfos(const JsonValue& root, std::vector<_patallinfo_tag>& infos) {
  using P = _patallinfo_tag;
  for (const auto& e : Elements(root, "results")) {
    P r;
    ReadTexts<P>(e, r,
                 {{"pid", &P::pid},
                  {"appNumber", &P::appNumber},
                  {"pubNumber", &P::pubNumber},
                  {"appDate", &P::appDate},
                  {"pubDate", &P::pubDate},
                  {"title", &P::title},
                  {"mainIpc", &P::mainIpc},
                  {"agencyName", &P::agencyName},
                  {"addrProvince", &P::addrProvince},
                  {"addrCity", &P::addrCity},
                  {"addrCounty", &P::addrCounty},
                  {"address", &P::address},
                  {"patType", &P::patType},
                  {"iapp", &P::iapp},
                  {"ipub", &P::ipub},
                  {"den", &P::den},
                  {"abs", &P::abs},
                  {"lprs", &P::lprs},
                  {"draws", &P::draws},
                  {"dbName", &P::dbName},
                  {"tifDistributePath", &P::tifDistributePath},
                  {"pages", &P::pages},
                  {"proCode", &P::proCode},
                  {"appCoun", &P::appCoun},
                  {"gazettePath", &P::gazettePath},
                  {"gazettePage", &P::gazettePage},
                  {"gazetteCount", &P::gazetteCount},
                  {"statusCode", &P::statusCode},
                  {"cl", &P::cl},
                  {"patentWords", &P::patentWords},
                  {"autoAbs", &P::autoAbs},
                  {"claimsPath", &P::claimsPath},
                  {"instrPath", &P::instrPath},
                  {"instrTif", &P::instrTif},
                  {"censor", &P::censor},
                  {"refDoc", &P::refDoc},
                  {"issueDate", &P::issueDate},
                  {"initMainIpc", &P::initMainIpc},
                  {"initIpc", &P::initIpc},
                  {"divideInitAppNo", &P::divideInitAppNo},
                  {"appResource", &P::appResource},
                  {"categoryType", &P::categoryType},
                  {"eupMainIpc", &P::eupMainIpc}});
    // Lists beyond the search record's are "family", "eupIpc" and "citationList".
    ReadLists<P>(e, r,
                 {{"ipc", &P::ipc},
                  {"applicantName", &P::applicantName},
                  {"priority", &P::priority},
                  {"inventroName", &P::inventroName},
                  {"agentName", &P::agentName},
                  {"family", &P::family},
                  {"eupIpc", &P::eupIpc},
                  {"citationList", &P::citationList}});

    using L = _legalinfo_tag;
    // Each nested event list comes from its own key inside the same element, and all its fields
    // are read as text.
    r.legalList = ReadRecordList<L>(e, "legalList",
                                    {{"prsId", &L::prsId},
                                     {"appId", &L::appId},
                                     {"codeExpl", &L::codeExpl},
                                     {"prsCode", &L::prsCode},
                                     {"prsDate", &L::prsDate},
                                     {"prsNumber", &L::prsNumber}});
    using T = _transferinfo_tag;
    // Transfer events, with the holders and addresses before and after the transfer.
    r.transferList = ReadRecordList<T>(e, "transferList",
                                       {{"an", &T::an},
                                        {"strLegalStatusDay", &T::strLegalStatusDay},
                                        {"ti", &T::ti},
                                        {"ab", &T::ab},
                                        {"cl", &T::cl},
                                        {"ipc", &T::ipc},
                                        {"type", &T::type},
                                        {"beforeTransAp", &T::beforeTransAp},
                                        {"afterTransAp", &T::afterTransAp},
                                        {"currentAp", &T::currentAp},
                                        {"beforeTransAddr", &T::beforeTransAddr},
                                        {"afterTransAddr", &T::afterTransAddr},
                                        {"effectiveDate", &T::effectiveDate},
                                        {"currentAddr", &T::currentAddr},
                                        {"areaCode", &T::areaCode}});
    using S = _preservationinfo_tag;
    // Pledge events, with their contract and date fields.
    r.preservationList = ReadRecordList<S>(e, "preservationList",
                                           {{"an", &S::an},
                                            {"strLegalStatusDay", &S::strLegalStatusDay},
                                            {"ti", &S::ti},
                                            {"ab", &S::ab},
                                            {"cl", &S::cl},
                                            {"ipc", &S::ipc},
                                            {"type", &S::type},
                                            {"pledgor", &S::pledgor},
                                            {"pledgee", &S::pledgee},
                                            {"curPledgee", &S::curPledgee},
                                            {"contractStatus", &S::contractStatus},
                                            {"contractRegistration", &S::contractRegistration},
                                            {"effectiveDate", &S::effectiveDate},
                                            {"changeDate", &S::changeDate},
                                            {"cancelDate", &S::cancelDate}});
    using X = _exploitationinfo_tag;
    // Licence events, with their contract record fields.
    r.exploitationList = ReadRecordList<X>(e, "exploitationList",
                                           {{"an", &X::an},
                                            {"strLegalStatusDay", &X::strLegalStatusDay},
                                            {"ti", &X::ti},
                                            {"ab", &X::ab},
                                            {"cl", &X::cl},
                                            {"ipc", &X::ipc},
                                            {"type", &X::type},
                                            {"assignor", &X::assignor},
                                            {"assignee", &X::assignee},
                                            {"curAssignee", &X::curAssignee},
                                            {"licenseType", &X::licenseType},
                                            {"contractRecordNo", &X::contractRecordNo},
                                            {"contractRecordDate", &X::contractRecordDate},
                                            {"changeDate", &X::changeDate},
                                            {"cancelDate", &X::cancelDate}});
    using F = _feeinfo_tag;
    // Fee payments, read with the same text-only reader as the other lists.
    r.feeList = ReadRecordList<F>(e, "feeList",
                                  {{"appNumber", &F::appNumber},
                                   {"fee", &F::fee},
                                   {"feeType", &F::feeType},
                                   {"receiptNo", &F::receiptNo},
                                   {"payer", &F::payer},
                                   {"payDate", &F::payDate}});
    infos.push_back(std::move(r));
  }
}

// Reads the five keys every topic answer shares. nodeLevel is left empty here for Topics to fill.
_topic_tag ReadTopic(const JsonValue& e) {
  _topic_tag topic;
  using T = _topic_tag;
  ReadTexts<T>(e, topic,
               {{"id", &T::id},
                {"parentId", &T::parentId},
                {"title", &T::title},
                {"expl", &T::expl},
                {"rootId", &T::rootId}});
  return topic;
}

// The caller names the key of the issue list, for example "patIssueList". Each issue carries its
// own list of package files.
void ReadIssues(const JsonValue& root, const char* listKey, std::vector<_issue_tag>& issues) {
  for (const auto& e : Elements(root, listKey)) {
    _issue_tag issue;
    issue.issueId = TextMember(e, "issueId");
    issue.issueName = TextMember(e, "issueName");
    for (const auto& z : Elements(e, "zipInfoList")) {
      _zipinfo_tag zip;
      // The three numbers go through IntMemberIfInteger, so each starts from the field's default
      // of 0.
      IntMemberIfInteger(z, "dataType", zip.dataType);
      IntMemberIfInteger(z, "textType", zip.textType);
      IntMemberIfInteger(z, "fileSize", zip.fileSize);
      zip.zipName = TextMember(z, "zipName");
      zip.zipId = TextMember(z, "zipId");
      zip.url = TextMember(z, "url");
      issue.zipInfoList.push_back(std::move(zip));
    }
    issues.push_back(std::move(issue));
  }
}

}  // namespace kelda
