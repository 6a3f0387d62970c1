/*
 * Turns a numeric show command into a window action; any value not listed, negatives included,
 * falls to a plain show.
 */
#include "desktop/show_command.h"

namespace kelda {

WindowShow MapShowCommand(int32_t showCommand) {
  switch (showCommand) {
    case 0:
      return WindowShow::Hide;
    case 1:
    case 5:
    case 9:
      return WindowShow::Restore;
    case 2:
    case 6:
    case 7:
      return WindowShow::Minimize;
    case 3:
      return WindowShow::Maximize;
    default:
      return WindowShow::Show;
  }
}

}  // namespace kelda
