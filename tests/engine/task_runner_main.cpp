// Runs one expression task to its end in a process of its own, so that a test can kill it at any moment.
// Usage: kelda_engine_task_runner SERVICE_URL ROOT_FOLDER TASK_ID DOCUMENTS CONTENT
// Exit code 0 when the task completed.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/task_manager.h"
#include "executor_fixture.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s SERVICE_URL ROOT_FOLDER TASK_ID DOCUMENTS CONTENT\n", argv[0]);
    return 2;
  }
  const int documents = std::atoi(argv[4]);
  kelda::test::ExecutorWorld world(argv[2], argv[1]);
  auto task =
      world.makeTask(1, argv[3], "sample=" + std::to_string(documents), documents, std::atoi(argv[5]));
  // Listed like a task the page created, so that a manager loading this data folder after a kill finds it.
  world.databases.SaveTaskInfo(task->Snapshot());
  // As the manager does when it starts a task: what a killed run left half-written goes first.
  kelda::RemoveTaskTemporaries({task});
  world.run(task);
  return task->iDownStatus == kelda::kTaskCompleted ? 0 : 1;
}
