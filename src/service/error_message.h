#pragma once

#include <functional>
#include <string>

#include "shell/error_report.h"

namespace kelda {

// Turns a failed call of the download engine into the text shown to the user. Token renewal and the error-log
// sender come in from the account and service layers, so this layer includes neither. Called from engine
// threads; thread safety is that of the injected renewal and reporter.
class ErrorMessageMaker {
 public:
  using RenewToken = std::function<bool()>;

  ErrorMessageMaker(RenewToken renewToken, ErrorReporter& reporter);

  // kind 1-4: PDF by publication number, hit-list page, records by publication numbers, records of an
  // expression. code is the failed call's result; errText its UTF-8 error text.
  std::string MakeErrorMessage(int kind, int code, const std::string& errText, bool report) const;

 private:
  RenewToken m_renewToken;
  ErrorReporter& m_reporter;
};

}  // namespace kelda
