#pragma once

#include <string>

#include "service/network_failure.h"

namespace kelda::test {

// The texts people read when a request finds nothing at `url`, or nobody listening there.
inline std::string NotFoundText(const std::string& url) {
  return HostPortOf(url) + " 回答 HTTP 404：没有所请求的内容";
}
inline std::string RefusedText(const std::string& url) {
  return "无法连接 " + HostPortOf(url) + "：连接被拒绝";
}

}  // namespace kelda::test
