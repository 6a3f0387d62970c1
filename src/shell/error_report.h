#pragma once

#include <string>

namespace kelda {

// Where failures of background work go when nobody is there to tell: the service's error log. Layers below
// the service client (storage, shell) receive this interface from the application object instead of including
// the service layer. Implementations must be safe to call from any thread.
class ErrorReporter {
 public:
  virtual ~ErrorReporter() = default;
  virtual void ReportErrorLog(const std::string& text, int code) = 0;
};

// For callers and tests that have no service to report to.
class NullErrorReporter final : public ErrorReporter {
 public:
  void ReportErrorLog(const std::string&, int) override {}
};

}  // namespace kelda
