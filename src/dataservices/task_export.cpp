#include "dataservices/task_export.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "dataservices/export_columns.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "storage/cpp_sqlite3.h"
#include "storage/task_database.h"

namespace kelda {

namespace {

namespace fs = std::filesystem;

// One CSV record in GBK. Converted fields are gathered as UTF-8 and go through the converter together, once
// per run of them, because a converter per field costs more than the rest of the export. Quotes and commas
// are ASCII, and no GBK trail byte is one of them, so quoting before the conversion gives the same bytes.
class GbkRecord {
 public:
  void converted(std::string_view utf8) {
    separate(m_pending);
    m_pending += CsvField(utf8);
  }
  void asStored(std::string_view bytes) {
    flush();
    separate(m_done);
    m_done += CsvField(bytes);
  }
  std::string finish(std::string_view lineEnd) {
    flush();
    m_done += lineEnd;
    return std::move(m_done);
  }

 private:
  void separate(std::string& part) {
    if (m_fields++ > 0) part += ',';
  }
  void flush() {
    if (m_pending.empty()) return;
    m_done += Utf8ToGbk(m_pending);
    m_pending.clear();
  }

  int m_fields = 0;
  std::string m_pending;
  std::string m_done;
};

class CsvFile {
 public:
  CsvFile(const std::string& path, std::string_view lineEnd)
      : m_out(path, std::ios::binary | std::ios::trunc), m_lineEnd(lineEnd) {}
  bool isOpen() const { return m_out.is_open(); }
  void write(GbkRecord& record) {
    const auto bytes = record.finish(m_lineEnd);
    m_out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // True when every record reached the file.
  bool close() {
    m_out.close();
    return !m_out.fail();
  }

 private:
  std::ofstream m_out;
  std::string_view m_lineEnd;
};

// Statements of the legal-status CSV and the copies, which walk the number list rather than the records. The
// list's order is the order its rows were stored in; it is asked for explicitly because the status indexes
// on (down_id, bok_...) let SQLite answer the download's rows grouped by one of those statuses instead.
constexpr const char* kEveryNumberSql =
    "select pid,application_number,publication_number,xml_path,pdf_path,sum_pages from down_task order by "
    "rowid";
constexpr const char* kOneDownloadNumberSql =
    "select pid,application_number,publication_number,xml_path,pdf_path,sum_pages from down_task where "
    "down_id=? order by rowid";
// The outputs an export can make: bibliographic CSV, PDF copies, XML copies, legal-status CSV.
constexpr int kExportContent = kContentAbs | kContentPdf | kContentXml | kContentPrs;

constexpr int kNumberApplication = 1;
constexpr int kNumberXmlPath = 3;
constexpr int kNumberPdfPath = 4;

// One export over an open task database.
// Of the files one path column names: how many were copied and how many could not be.
struct CopyCount {
  int copied = 0;
  int missing = 0;
  // The first destination folder that could not be made, when that was why.
  std::string unmadeFolder;
};

class ExportRun {
 public:
  ExportRun(CppSQLite3DB& db, const ExportSettings& settings, const StopSignal& stop, std::string folder,
            std::string downid, std::string stamp, std::string& errorText)
      : m_db(db),
        m_settings(settings),
        m_stop(stop),
        m_folder(std::move(folder)),
        m_downid(std::move(downid)),
        m_every(IsEveryDownload(m_downid)),
        m_stamp(std::move(stamp)),
        m_errorText(errorText) {}

  int countDocuments() {
    if (m_every) return m_db.runScalar("select count(*) from patent");
    auto statement = m_db.prepare("select count(*) from down_task where down_id = ?");
    statement.bindText(1, m_downid);
    return statement.runQuery().intAt(0);
  }

  bool bibliographicCsv(uint32_t columns) {
    CsvFile file(m_folder + "/著录项_" + m_stamp + ".csv", "\r\n");
    if (!file.isOpen()) return fail("csv_write.error");
    GbkRecord heading;
    for (const auto& column : kExportColumns) {
      if (columns & column.bit) heading.converted(column.heading);
    }
    file.write(heading);

    // Over every download a document may be listed by several of them; distinct keeps one record each.
    auto statement =
        m_db.prepare(m_every ? "select distinct " + std::string(kExportSelectList) +
                                   " from down_task a, patent b where a.pid = b.pid"
                             : "select " + std::string(kExportSelectList) +
                                   " from down_task a, patent b where a.pid = b.pid and a.down_id = ?");
    if (!m_every) statement.bindText(1, m_downid);
    for (auto row = statement.runQuery(); !row.atEnd() && !stopped(); row.next()) {
      GbkRecord record;
      for (const auto& column : kExportColumns) {
        if (columns & column.bit) addValue(record, column, row);
      }
      file.write(record);
    }
    return file.close() || fail("csv_write.error");
  }

  bool legalStatusCsv() {
    CsvFile file(m_folder + "/法律状态_" + m_stamp + ".csv", "\n");
    if (!file.isOpen()) return fail("csv_write.error");
    GbkRecord heading;
    heading.converted("申请号");
    heading.converted("法律状态信息");
    file.write(heading);

    auto events = m_db.prepare("select code_expl, prs_code, prs_pubdate from patent_prs where app_id= ? ");
    // One record per row of the number list: over every download a document listed by two downloads is
    // written twice, unlike in the bibliographic CSV.
    auto numbers = numberRows();
    for (auto row = numbers.runQuery(); !row.atEnd() && !stopped(); row.next()) {
      const auto application = row.textAt(kNumberApplication);
      std::string text;
      events.reset();
      events.bindText(1, application);
      for (auto event = events.runQuery(); !event.atEnd(); event.next()) {
        if (!text.empty()) text += '\n';
        text += event.textAt(2) + " -- " + event.textAt(1) + " -- " + event.textAt(0) + ";";
      }
      GbkRecord record;
      record.asStored(application);
      record.converted(text);
      file.write(record);
    }
    return file.close() || fail("csv_write.error");
  }

  // Copies the files named in one path column, keeping the part of each path from its last marker ("PDF/"
  // or "XML/") on, so the copies keep the folder layout under the destination. A named file that is not
  // copied (gone from disk, outside such a folder, or not writable at the destination) is counted as missing.
  CopyCount copyFiles(int pathColumn, std::string_view marker) {
    CopyCount count;
    // Over every download a file listed by several rows would only be copied onto itself again.
    auto numbers = numberRows();
    std::unordered_set<std::string> copied;
    for (auto row = numbers.runQuery(); !row.atEnd() && !stopped(); row.next()) {
      const auto source = NormalizePath(row.textAt(pathColumn));
      if (source.empty() || (m_every && !copied.insert(source).second)) continue;
      const auto at = source.rfind(marker);
      std::error_code error;
      if (at == std::string::npos || !fs::is_regular_file(source, error)) {
        ++count.missing;
        continue;
      }
      const auto target = m_folder + "/" + source.substr(at);
      const auto folder = FolderOfPath(target);
      if (!CreateFolderTree(folder)) {
        if (count.unmadeFolder.empty()) count.unmadeFolder = folder;
        ++count.missing;
        continue;
      }
      if (!fs::copy_file(source, target, fs::copy_options::overwrite_existing, error)) {
        ++count.missing;
        continue;
      }
      ++count.copied;
    }
    return count;
  }

  // The DTDs and stylesheets the exported XML files refer to, beside them.
  void copyXmlSupport() {
    for (const char* name : {"dtd", "xsl"}) {
      const auto target = m_folder + "/XML/" + name;
      CreateFolderTree(target);
      std::error_code ignored;
      fs::copy(fs::path(m_settings.programFolder) / name, target,
               fs::copy_options::recursive | fs::copy_options::overwrite_existing, ignored);
    }
  }

 private:
  bool stopped() const { return m_stop && m_stop(); }

  bool fail(const std::string& text) {
    m_errorText = text;
    return false;
  }

  CppSQLite3Statement numberRows() {
    auto statement = m_db.prepare(m_every ? kEveryNumberSql : kOneDownloadNumberSql);
    if (!m_every) statement.bindText(1, m_downid);
    return statement;
  }

  void addValue(GbkRecord& record, const ExportColumn& column, const CppSQLite3Query& row) const {
    const auto stored = row.textAt(column.source);
    switch (column.value) {
      case ExportValue::kConverted:
        record.converted(stored);
        break;
      case ExportValue::kAsStored:
        record.asStored(stored);
        break;
      case ExportValue::kPatentType:
        if (const auto name = PatentTypeName(stored)) {
          record.converted(*name);
        } else {
          record.asStored(stored);
        }
        break;
      case ExportValue::kRightsStatus:
        if (const auto name = RightsStatusName(stored)) {
          record.converted(*name);
        } else {
          record.asStored(stored);
        }
        break;
      case ExportValue::kGazetteUrl:
        record.converted(GazetteImageUrl(m_settings.gazetteServerUrl, stored, row.textAt(kSrcGazettePage),
                                         row.textAt(kSrcPatType)));
        break;
    }
  }

  CppSQLite3DB& m_db;
  const ExportSettings& m_settings;
  const StopSignal& m_stop;
  const std::string m_folder;
  const std::string m_downid;
  const bool m_every;
  const std::string m_stamp;
  std::string& m_errorText;
};

// The destination without the trailing separators and blanks a folder picker or a page may leave on it.
std::string DestinationFolder(const std::string& desPath) {
  std::string folder = NormalizePath(desPath);
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == ' ')) folder.pop_back();
  return folder;
}

}  // namespace

TaskDataExporter::TaskDataExporter(TaskDbPathLookup lookup, ExportSettings settings, StopSignal stop,
                                   Clock clock)
    : m_lookup(std::move(lookup)),
      m_settings(std::move(settings)),
      m_stop(std::move(stop)),
      m_clock(std::move(clock)) {}

bool TaskDataExporter::ExportTaskData(const std::string& id, const std::string& downid, int cntType,
                                      int expCol, const std::string& desPath, std::string& errorText) const {
  // Anything beyond the four kinds of output would answer success having written nothing.
  if (cntType <= 0 || (cntType & ~kExportContent) != 0) {
    errorText = "cntType is invalid: " + std::to_string(cntType) + " (an integer of the bits 1, 2, 4 and 8)";
    return false;
  }
  const auto folder = DestinationFolder(desPath);
  std::error_code error;
  if (folder.empty() || !fs::is_directory(folder, error)) {
    errorText = "Path not exist: " + folder;
    return false;
  }
  const auto dbPath = m_lookup ? m_lookup(id, downid) : std::nullopt;
  if (!dbPath) {
    errorText = "task not found: " + id + "/" + downid;
    return false;
  }
  if (const auto fault = TaskDatabaseFault(*dbPath, m_settings.databaseKey)) {
    errorText = "task " + id + ": " + DamagedTaskDbText(*dbPath) + " (" + *fault + ")";
    return false;
  }

  try {
    CppSQLite3DB db(m_settings.databaseKey);
    db.open(*dbPath);
    ExportRun run(db, m_settings, m_stop, folder, downid, NowCompactText(m_clock()), errorText);
    if (run.countDocuments() == 0) {
      errorText = "patents is 0";
      return false;
    }
    if ((cntType & kContentAbs) && !run.bibliographicCsv(static_cast<uint32_t>(expCol))) return false;
    if ((cntType & kContentPrs) && !run.legalStatusCsv()) return false;
    std::string shortfall;
    const auto account = [&shortfall](const char* kind, const CopyCount& count) {
      if (count.missing == 0) return;
      if (!shortfall.empty()) shortfall += "；";
      shortfall += std::string(kind) + " 导出 " + std::to_string(count.copied) + " 个，缺少 " +
                   std::to_string(count.missing) + " 个";
      if (!count.unmadeFolder.empty()) shortfall += "（创建导出路径失败:" + count.unmadeFolder + "）";
    };
    if (cntType & kContentPdf) account("PDF", run.copyFiles(kNumberPdfPath, "PDF/"));
    if (cntType & kContentXml) {
      account("XML", run.copyFiles(kNumberXmlPath, "XML/"));
      run.copyXmlSupport();
    }
    // A success carries text only when files named by the task were not copied.
    errorText = shortfall;
    return true;
  } catch (const CppSQLite3Exception& e) {
    errorText = e.message();
    return false;
  } catch (const std::exception& e) {
    // Only resource exhaustion gets here; the worker must still answer.
    errorText = e.what();
    return false;
  }
}

ExportAnswer RunExportWorker(const TaskDataExporter& exporter, const std::string& id,
                             const std::string& downid, int cntType, int expCol, const std::string& desPath) {
  ExportAnswer answer;
  answer.success = exporter.ExportTaskData(id, downid, cntType, expCol, desPath, answer.text);
  return answer;
}

}  // namespace kelda
