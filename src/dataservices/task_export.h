#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "dataservices/task_lookup.h"
#include "platform/time_text.h"
#include "storage/stop_signal.h"

namespace kelda {

// What an export needs besides the task: the database key, the gazette image server of the bibliographic CSV
// (Settings::gazetteServerUrl) and the program's own folder, which holds the "dtd" and "xsl" folders that
// exported XML full texts refer to.
struct ExportSettings {
  std::string databaseKey;
  std::string gazetteServerUrl;
  std::string programFolder;
};

// The answer pair of an export for the page: the success flag and the export's error text, or on success
// what it could not copy.
struct ExportAnswer {
  bool success = false;
  std::string text;
};

// Copies what a task has downloaded into a folder the user chose: the bibliographic CSV with a chosen set of
// columns (export_columns.h), the legal-status CSV, and copies of the PDF and XML full texts.
//
// Runs on the dispatcher's export workers, several at a time; the object holds only its edges and every
// export opens its own connection to the task database. The stop signal (the engine's exit) ends the row
// loops early; the files then end where the loops stopped.
class TaskDataExporter {
 public:
  using Clock = std::function<TimePoint()>;

  TaskDataExporter(
      TaskDbPathLookup lookup, ExportSettings settings, StopSignal stop,
      Clock clock = [] { return std::chrono::system_clock::now(); });

  // cntType: 1 bibliographic CSV, 8 legal-status CSV, 2 PDF copies, 4 XML copies, run in that order.
  // expCol: the bits of the CSV's columns, bit 31 for the whole group of less used ones. downid: empty or
  // "all" (any case) for every download in the task database, each document then exported once. False with
  // errorText when cntType asks for nothing or for something else, the destination is missing, the task is
  // not known, its database is missing or cannot be read (the text names the task and the file), the task
  // has no documents, or a step fails. A success leaves errorText empty when every file the task names was
  // copied, and otherwise says how many of each kind were copied and how many are missing
  // ("PDF 导出 288 个，缺少 12 个").
  bool ExportTaskData(const std::string& id, const std::string& downid, int cntType, int expCol,
                      const std::string& desPath, std::string& errorText) const;

 private:
  TaskDbPathLookup m_lookup;
  ExportSettings m_settings;
  StopSignal m_stop;
  Clock m_clock;
};

// The export worker's body: runs the export and gives the pair the dispatcher answers "exportTaskData" with.
ExportAnswer RunExportWorker(const TaskDataExporter& exporter, const std::string& id,
                             const std::string& downid, int cntType, int expCol, const std::string& desPath);

}  // namespace kelda
