#pragma once

#include <string>
#include <vector>

namespace kelda {

// One pending document of a task as the batch queries return it.
struct NumberRecord {
  std::string pid;
  std::string publication_number;
  std::string application_number;
  std::string appDate;
  std::string pubDate;
  std::string dbName;
};

// One document of a number list as it arrives from a search, before any content is fetched.
struct StoredNumber {
  std::string pid;
  std::string sysid;
  std::string application_number;
  std::string publication_number;
  std::string appDate;
  std::string pubDate;
  std::string dbName;
  int sum_pages = 0;
};

// The bibliographic record of one document, one field per column of the patent table. The list fields are
// stored joined with ";".
struct BibliographicRecord {
  std::string pid;
  std::string application_number;
  std::string publication_number;
  std::string application_date;
  std::string publication_date;
  std::string title;
  std::string mainIpc;
  std::vector<std::string> ipc;
  std::vector<std::string> applicant;
  std::vector<std::string> inventor;
  std::vector<std::string> priority;
  std::string agency;
  std::vector<std::string> agent;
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
  // Carried for completeness of the row; the stored value is always empty.
  std::string relevance;
  std::string proCode;
  std::string appCoun;
  std::string gazettePath;
  std::string gazettePage;
  std::string gazetteCount;
  std::string statusCode;
  std::vector<std::string> familyNo;
  std::vector<std::string> citePubNo;
  std::string appResource;
  std::string categoryType;
  std::string eupMainIpc;
  std::vector<std::string> eupIpc;
};

// One legal-status event.
struct LegalStatusEntry {
  std::string prs_id;
  std::string app_id;
  std::string code_expl;
  std::string prs_code;
  std::string prs_pubdate;
  std::string prs_appnum;
};

// The legal-status events fetched for one document.
struct LegalStatusRecord {
  std::string pid;
  std::vector<LegalStatusEntry> entries;
};

}  // namespace kelda
