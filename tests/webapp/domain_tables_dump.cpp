// Prints the engine's domain tables as JSON, so the page's test can compare its own copy with them.
#include <iostream>

#include "engine/task_tables.h"

int main() {
  std::cout << kelda::DomainTablesJson() << '\n';
  return 0;
}
