/*
 * Builds task records, fresh or from a stored row, and turns one back into a row. Loading copies
 * the row's changing values into the atomic and locked fields that hide the base's copies;
 * Snapshot copies them back, with the current run's progress as rDlHave and the status passed
 * through StoredStatus.
 */
#include "engine/task_info.h"

#include "platform/debug_output.h"

namespace kelda {

TaskInfoNew::TaskInfoNew() {
  strDownID = "000";
  DebugOutput("TaskInfoNew alloc");
}

TaskInfoNew::TaskInfoNew(const DownTaskRecord& stored) : DownTaskRecord(stored) {
  // Copying the base leaves these hiding fields at their defaults, so each is set from the row
  // here.
  iDownStatus = stored.iDownStatus;
  iSumPat = stored.iSumPat;
  iByteCheck = stored.iByteCheck;
  iSubByteCheck = stored.iSubByteCheck;
  rDlTotal = stored.rDlTotal;
  rDlHave = stored.rDlHave;
  strDownOKTime.set(stored.strDownOKTime);
  // Once loaded, a kept failure lives in strMsg; a row saved from this record starts without one.
  strFailMsg.clear();
  DebugOutput("TaskInfoNew alloc");
}

TaskInfoNew::~TaskInfoNew() {
  DebugOutput("~TaskInfoNew dealloc:" + strId + "," + strDownID);
}

DownTaskRecord TaskInfoNew::Snapshot() const {
  DownTaskRecord row = *this;
  row.iDownStatus = StoredStatus(iDownStatus);
  row.iSumPat = iSumPat;
  row.iByteCheck = iByteCheck;
  row.iSubByteCheck = iSubByteCheck;
  row.rDlTotal = rDlTotal;
  row.rDlHave = dblHaveRun;
  row.strDownOKTime = strDownOKTime.get();
  return row;
}

}  // namespace kelda
