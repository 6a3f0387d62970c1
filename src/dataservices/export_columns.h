#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelda {

// How a value of the bibliographic CSV is written.
enum class ExportValue {
  kConverted,     // the stored UTF-8 text in GBK
  kAsStored,      // the stored bytes unchanged
  kPatentType,    // patType through the fixed type names
  kRightsStatus,  // statusCode through the fixed status names
  kGazetteUrl,    // the gazette image address built from gazettePath, gazettePage and patType
};

// The columns the export reads, in the order of its select list; ExportColumn::source indexes this list.
enum ExportSource : int {
  kSrcPid,
  kSrcApplicationNumber,
  kSrcPublicationNumber,
  kSrcApplicationDate,
  kSrcPublicationDate,
  kSrcTitle,
  kSrcMainIpc,
  kSrcIpc,
  kSrcApplicant,
  kSrcInventor,
  kSrcPriority,
  kSrcAgency,
  kSrcAgent,
  kSrcAddrProvince,
  kSrcAddrCity,
  kSrcAddrCounty,
  kSrcAddress,
  kSrcPatType,
  kSrcIapp,
  kSrcIpub,
  kSrcDen,
  kSrcAbs,
  kSrcLprs,
  kSrcDraws,
  kSrcDbName,
  kSrcTifDistributePath,
  kSrcPages,
  kSrcRelevance,
  kSrcProCode,
  kSrcAppCoun,
  kSrcGazettePath,
  kSrcGazettePage,
  kSrcGazetteCount,
  kSrcStatusCode,
  kSrcFamilyNo,
  kSrcCitePubNo,
};

// The select list behind ExportSource, for the statements of the bibliographic CSV.
inline constexpr std::string_view kExportSelectList =
    "b.pid, b.application_number, b.publication_number, application_date, publication_date, title, mainIpc, "
    "ipc, applicant, inventor, priority, agency, agent, addrProvince, addrCity, addrCounty, address, "
    "patType, "
    "iapp, ipub, den, abs, lprs, draws, b.dbName, tifDistributePath, pages, relevance, proCode, appCoun, "
    "gazettePath, gazettePage, gazetteCount, statusCode, familyNo, citePubNo";

// The bit that switches the whole group of less used columns at once.
constexpr uint32_t kExportGroupBit = 0x80000000u;

// One column of the bibliographic CSV. Headings are UTF-8 here and written in GBK.
struct ExportColumn {
  std::string_view heading;
  uint32_t bit;
  int source;
  ExportValue value;
};

// Every column the CSV can have, in the order it has them.
inline constexpr std::array<ExportColumn, 33> kExportColumns = {{
    {"申请号", 0x1, kSrcApplicationNumber, ExportValue::kConverted},
    {"公开（公告）号", 0x2, kSrcPublicationNumber, ExportValue::kConverted},
    {"申请日", 0x4, kSrcApplicationDate, ExportValue::kConverted},
    {"公开（公告）日", 0x8, kSrcPublicationDate, ExportValue::kConverted},
    {"名称", 0x10, kSrcTitle, ExportValue::kConverted},
    {"主分类号", 0x40, kSrcMainIpc, ExportValue::kConverted},
    {"分类号", 0x80, kSrcIpc, ExportValue::kConverted},
    {"申请（专利权）人", 0x100, kSrcApplicant, ExportValue::kConverted},
    {"发明（设计）人", 0x200, kSrcInventor, ExportValue::kConverted},
    {"优先权", kExportGroupBit, kSrcPriority, ExportValue::kConverted},
    {"专利代理机构", 0x800, kSrcAgency, ExportValue::kConverted},
    {"代理人", 0x400, kSrcAgent, ExportValue::kConverted},
    {"省", kExportGroupBit, kSrcAddrProvince, ExportValue::kConverted},
    {"市", kExportGroupBit, kSrcAddrCity, ExportValue::kConverted},
    {"区", kExportGroupBit, kSrcAddrCounty, ExportValue::kConverted},
    {"地址", kExportGroupBit, kSrcAddress, ExportValue::kConverted},
    {"专利类型", 0x1000, kSrcPatType, ExportValue::kPatentType},
    {"国际申请", kExportGroupBit, kSrcIapp, ExportValue::kConverted},
    {"国际公布", kExportGroupBit, kSrcIpub, ExportValue::kConverted},
    {"进入国家日期", kExportGroupBit, kSrcDen, ExportValue::kConverted},
    {"摘要", 0x20, kSrcAbs, ExportValue::kConverted},
    {"最新法律状态", 0x4000, kSrcLprs, ExportValue::kConverted},
    {"摘要附图存储路径", kExportGroupBit, kSrcDraws, ExportValue::kAsStored},
    {"发布路径", kExportGroupBit, kSrcTifDistributePath, ExportValue::kAsStored},
    {"页数", kExportGroupBit, kSrcPages, ExportValue::kAsStored},
    {"国省代码", kExportGroupBit, kSrcProCode, ExportValue::kConverted},
    {"申请国代码", kExportGroupBit, kSrcAppCoun, ExportValue::kConverted},
    {"公报发布路径", kExportGroupBit, kSrcGazettePath, ExportValue::kGazetteUrl},
    {"公报所在页", kExportGroupBit, kSrcGazettePage, ExportValue::kConverted},
    {"公报翻页信息", kExportGroupBit, kSrcGazetteCount, ExportValue::kConverted},
    {"专利权状态", 0x2000, kSrcStatusCode, ExportValue::kRightsStatus},
    {"同族专利", 0x10000, kSrcFamilyNo, ExportValue::kConverted},
    {"引证专利", 0x8000, kSrcCitePubNo, ExportValue::kConverted},
}};

// The name of a stored patent type ("1" → "发明专利"), in UTF-8; nothing for other values, which are written
// as stored.
std::optional<std::string_view> PatentTypeName(std::string_view patType);
// The name of a stored rights status ("10" → "有效"), in UTF-8; nothing for other values.
std::optional<std::string_view> RightsStatusName(std::string_view statusCode);
// The gazette image address of a document: serverBase + gazettePath + "/" + the page as six digits + ".jpg"
// for designs (type 3) or ".tif" for the other known types; empty for unknown types.
std::string GazetteImageUrl(const std::string& serverBase, const std::string& gazettePath,
                            const std::string& gazettePage, const std::string& patType);

// One CSV field: quoted, with each quote inside doubled.
std::string CsvField(std::string_view value);

}  // namespace kelda
